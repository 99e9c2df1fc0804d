// The step text field at 150 %, where a widget may sit on a half pixel: its
// edge shows on every side (not only where it happens to fall on a whole
// pixel).
#include "ui/widgets/app_style.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

class TestScaledFieldEdges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void edgesShowOnEverySide_data();
    void edgesShowOnEverySide();
};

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
    const QImage shown = window.grab().toImage();
    const qreal dpr = shown.devicePixelRatio();
    const QRect f = field->geometry();
    // Some pixel near the border, across it, darker than the white around.
    const auto inked = [&](const QPoint &from, const QPoint &step) {
        for (int i = -2; i <= 3; ++i) {
            const QPoint p = from + step * i;
            if (shown.rect().contains(p) && qGray(shown.pixel(p)) < 235)
                return true;
        }
        return false;
    };
    const int midX = int((f.left() + f.width() / 2) * dpr);
    const int midY = int((f.top() + f.height() / 2) * dpr);
    QVERIFY2(inked(QPoint(int(f.left() * dpr), midY), QPoint(1, 0)), "no left edge");
    QVERIFY2(inked(QPoint(int((f.right() + 1) * dpr) - 1, midY), QPoint(1, 0)), "no right edge");
    QVERIFY2(inked(QPoint(midX, int(f.top() * dpr)), QPoint(0, 1)), "no top edge");
    QVERIFY2(inked(QPoint(midX, int((f.bottom() + 1) * dpr) - 1), QPoint(0, 1)), "no bottom edge");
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
