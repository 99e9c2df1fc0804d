// The step text field and a framed box at 150 %, where a widget may sit on
// a half pixel: the edge shows on every side (not only where it happens to
// fall on a whole pixel).
#include "ui/widgets/app_style.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QTest>

class TestScaledFieldEdges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void edgesShowOnEverySide_data();
    void edgesShowOnEverySide();
    void framedBoxesShowEveryEdge_data();
    void framedBoxesShowEveryEdge();
};

namespace {

// What is missing of the edge of w as shown in the window's picture: "" when
// every side shows some pixel near the border darker than the white around.
QString missingEdges(const QImage &shown, const QRect &f)
{
    const qreal dpr = shown.devicePixelRatio();
    const auto inked = [&](const QPoint &from, const QPoint &step) {
        for (int i = -4; i <= 3; ++i) {
            const QPoint p = from + step * i;
            if (shown.rect().contains(p) && qGray(shown.pixel(p)) < 235)
                return true;
        }
        return false;
    };
    const int midX = int((f.left() + f.width() / 2) * dpr);
    const int midY = int((f.top() + f.height() / 2) * dpr);
    QStringList missing;
    if (!inked(QPoint(int(f.left() * dpr), midY), QPoint(1, 0)))
        missing << QStringLiteral("left");
    if (!inked(QPoint(int((f.right() + 1) * dpr) - 1, midY), QPoint(1, 0)))
        missing << QStringLiteral("right");
    if (!inked(QPoint(midX, int(f.top() * dpr)), QPoint(0, 1)))
        missing << QStringLiteral("top");
    if (!inked(QPoint(midX, int((f.bottom() + 1) * dpr) - 1), QPoint(0, 1)))
        missing << QStringLiteral("bottom");
    return missing.join(u' ');
}

} // namespace

void TestScaledFieldEdges::edgesShowOnEverySide_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addRow("whole pixels") << QPoint(84, 8);
    QTest::addRow("half pixels") << QPoint(85, 7);
    QTest::addRow("half pixel across") << QPoint(85, 8);
}

void TestScaledFieldEdges::edgesShowOnEverySide()
{
    QFETCH(QPoint, at);
    QCOMPARE(qApp->devicePixelRatio(), 1.5);
    QWidget window;
    QPalette light = window.palette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Base, Qt::white);
    window.setPalette(light);
    window.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(at.x(), at.y(), 13, 13);
    auto *field = new StepTextEdit(1, 4, &window);
    row->addWidget(field);
    window.resize(500, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(missingEdges(window.grab().toImage(), field->geometry()), QString());
}

void TestScaledFieldEdges::framedBoxesShowEveryEdge_data() { edgesShowOnEverySide_data(); }

// A plain styled panel, as the model dialog's switch and filtering box are
// (and a sunken one, as the framed lists and texts are), with a label filling
// it the way its content does.
void TestScaledFieldEdges::framedBoxesShowEveryEdge()
{
    QFETCH(QPoint, at);
    for (const int shadow : { int(QFrame::Plain), int(QFrame::Sunken) }) {
        QWidget window;
        QPalette light = window.palette();
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::Base, Qt::white);
        window.setPalette(light);
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(at.x(), at.y(), 13, 13);
        auto *box = new QFrame(&window);
        box->setFrameShape(QFrame::StyledPanel);
        box->setFrameShadow(QFrame::Shadow(shadow));
        auto *inside = new QVBoxLayout(box);
        inside->setContentsMargins(0, 0, 0, 0);
        auto *content = new QLabel(QStringLiteral("content"), box);
        content->setAutoFillBackground(true);
        inside->addWidget(content);
        column->addWidget(box);
        window.resize(500, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(missingEdges(window.grab().toImage(), box->geometry()), QString());
    }
}

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    QApplication::setStyle(new AppStyle);
    TestScaledFieldEdges test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaled_field_edges.moc"
