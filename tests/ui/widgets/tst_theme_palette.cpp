// A theme's palette reaches every widget, style sheets or not, and fields
// keep an edge on the dark ground.
#include "core/material_colors.h"
#include "desktop/app_theme.h"
#include "icons/app_icons.h"
#include "ui/widgets/app_style.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/theme_palette.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QSpinBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPalette themePalette(bool dark)
{
    return AppTheme::palette(dark ? AppTheme::dark() : AppTheme::light(), dark);
}

// How far apart two colours are, as the larger of their grey-level and
// channel differences.
int distance(QColor a, QColor b)
{
    return std::max({ std::abs(qGray(a.rgb()) - qGray(b.rgb())), std::abs(a.red() - b.red()),
        std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

} // namespace

class TestThemePalette : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QApplication::setStyle(new AppStyle); }
    void cleanup() { ThemePalette::apply(themePalette(false)); }
    void everyWidgetTakesTheNewPalette();
    void aThemePaletteKeepsNothingOfThePlatform();
    void followRunsAgainOnEachChange();
    void fieldsHaveAnEdgeInBothThemes_data();
    void fieldsHaveAnEdgeInBothThemes();
    void linesTakeTheSchemesRoles_data();
    void linesTakeTheSchemesRoles();
    void dialogButtonsTakeTheProgramsIcons();
    void everyDialogKeepsTheOneMargin();
    void controlsTakeTheOneFlatLook_data();
    void controlsTakeTheOneFlatLook();
    void aFocusedButtonDrawsNoFrameInside();
};

void TestThemePalette::everyWidgetTakesTheNewPalette()
{
    // A window with a style sheet of its own, as the main window has: the
    // toolkit hands a new palette down to none of its widgets.
    QWidget window;
    window.setStyleSheet(QStringLiteral("#appBar { background: white; }"));
    auto *column = new QVBoxLayout(&window);
    auto *page = new QWidget;
    auto *pageColumn = new QVBoxLayout(page);
    auto *label = new QLabel(QStringLiteral("Deep inside"));
    pageColumn->addWidget(label);
    column->addWidget(page);
    ThemePalette::apply(themePalette(false));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (bool dark : { true, false, true }) {
        ThemePalette::apply(themePalette(dark));
        const QPalette expected = themePalette(dark);
        for (QWidget *w : QList<QWidget *> { &window, page, label }) {
            QCOMPARE(w->palette().color(QPalette::Window), expected.color(QPalette::Window));
            QCOMPARE(w->palette().color(QPalette::WindowText), expected.color(QPalette::WindowText));
        }
    }
}

void TestThemePalette::aThemePaletteKeepsNothingOfThePlatform()
{
    // Whatever palette the desktop gave the program (a dark desktop's, a
    // high-contrast one), a theme's palette is the same.
    QPalette odd(QColor(Qt::red), QColor(Qt::green));
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        if (QPalette::ColorRole(role) != QPalette::NoRole)
            odd.setColor(QPalette::ColorRole(role), QColor(0xFF, 0x00, 0xFF));
    }
    for (bool dark : { false, true }) {
        QApplication::setPalette(QPalette());
        const QPalette plain = themePalette(dark);
        QApplication::setPalette(odd);
        const QPalette afterOdd = themePalette(dark);
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                if (r == QPalette::NoRole)
                    continue;
                QVERIFY2(afterOdd.color(g, r) == plain.color(g, r),
                    qPrintable(QStringLiteral("group %1 role %2").arg(group).arg(role)));
            }
        }
        // Edges stand out from the theme's window colour.
        QVERIFY(distance(plain.color(QPalette::Mid), plain.color(QPalette::Window)) > 60);
    }
}

void TestThemePalette::followRunsAgainOnEachChange()
{
    QWidget window;
    auto *label = new QLabel(&window);
    QStringList seen;
    ThemePalette::follow(label, [&] { seen << label->palette().color(QPalette::WindowText).name(); });
    QCOMPARE(seen.size(), 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ThemePalette::apply(themePalette(true));
    QCOMPARE(seen.last(), themePalette(true).color(QPalette::WindowText).name());
    // A second rule of the same name replaces the first.
    int second = 0;
    ThemePalette::follow(label, [&] { ++second; });
    const qsizetype before = seen.size();
    ThemePalette::apply(themePalette(false));
    QCOMPARE(seen.size(), before);
    QCOMPARE(second, 2);
}

void TestThemePalette::fieldsHaveAnEdgeInBothThemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("lineEdit");
    QTest::addRow("light line edit") << false << true;
    QTest::addRow("dark line edit") << true << true;
    QTest::addRow("dark text editor") << true << false;
}

void TestThemePalette::fieldsHaveAnEdgeInBothThemes()
{
    QFETCH(bool, dark);
    QFETCH(bool, lineEdit);
    ThemePalette::apply(themePalette(dark));
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    QWidget *field = lineEdit ? static_cast<QWidget *>(new QLineEdit) : new QPlainTextEdit;
    field->setFixedSize(200, lineEdit ? 30 : 80);
    // Not focused: a focused field is edged in the accent anyway.
    field->setFocusPolicy(Qt::NoFocus);
    column->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage picture = window.grab().toImage();
    // Across the field's left edge, from the window's ground inwards: some
    // pixel stands out from both the ground and the field's inside.
    const int y = field->y() + field->height() / 2;
    const QColor ground = picture.pixelColor(field->x() - 6, y);
    const QColor inside = picture.pixelColor(field->x() + 8, y);
    int edge = 0;
    for (int x = field->x() - 1; x <= field->x() + 2; ++x) {
        const QColor c = picture.pixelColor(x, y);
        edge = std::max(edge, std::min(distance(c, ground), distance(c, inside)));
    }
    QVERIFY2(edge >= 40,
        qPrintable(QStringLiteral("edge %1 between ground %2 and inside %3")
                       .arg(edge)
                       .arg(ground.name(), inside.name())));
}

void TestThemePalette::linesTakeTheSchemesRoles_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("kind");
    for (const bool dark : { false, true }) {
        for (const char *kind : { "line edit", "text editor", "spin box", "push button", "divider" })
            QTest::addRow("%s %s", dark ? "dark" : "light", kind) << dark << QString::fromLatin1(kind);
    }
}

// A control's edge stands 3:1 off the ground around it (the outline); a
// divider stays quieter than that but shows (the outline variant).
void TestThemePalette::linesTakeTheSchemesRoles()
{
    QFETCH(bool, dark);
    QFETCH(QString, kind);
    ThemePalette::apply(themePalette(dark));
    QWidget window;
    window.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    QWidget *shown = nullptr;
    if (kind == QLatin1String("line edit"))
        shown = new QLineEdit;
    else if (kind == QLatin1String("text editor"))
        shown = new QPlainTextEdit;
    else if (kind == QLatin1String("spin box"))
        shown = new QSpinBox;
    else if (kind == QLatin1String("push button"))
        shown = new QPushButton(QStringLiteral("Cancel"));
    else {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        shown = line;
    }
    const bool divider = kind == QLatin1String("divider");
    shown->setFixedSize(200, divider ? 3 : 30);
    shown->setFocusPolicy(Qt::NoFocus);
    column->addWidget(shown);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage picture = window.grab().toImage();
    // The strongest pixel across the line against the ground beside it.
    double strongest = 1;
    QColor ground;
    if (divider) {
        const int x = shown->x() + shown->width() / 2;
        ground = picture.pixelColor(x, shown->y() - 3);
        for (int y = shown->y(); y < shown->y() + shown->height(); ++y)
            strongest = std::max(strongest, ColourContrast::ratio(picture.pixelColor(x, y), ground));
    } else {
        const int y = shown->y() + shown->height() / 2;
        ground = picture.pixelColor(shown->x() - 3, y);
        for (int x = shown->x(); x <= shown->x() + 2; ++x)
            strongest = std::max(strongest, ColourContrast::ratio(picture.pixelColor(x, y), ground));
    }
    const QString measured = QStringLiteral("%1:1 on %2").arg(strongest, 0, 'f', 2).arg(ground.name());
    if (divider)
        QVERIFY2(strongest > 1.2 && strongest < 3.0, qPrintable(measured));
    else
        QVERIFY2(strongest >= 3.0, qPrintable(measured));
}

// A dialog's OK and Close and a message box's sign come from the program's
// icon set (one look with the rest), not from the toolkit's bitmaps.
void TestThemePalette::dialogButtonsTakeTheProgramsIcons()
{
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Close);
    const QColor ink = box.palette().color(QPalette::ButtonText);
    const auto same = [](const QIcon &a, const QIcon &b) {
        return a.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32)
            == b.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QVERIFY(same(box.button(QDialogButtonBox::Ok)->icon(),
                AppIcons::namedIcon(QStringLiteral("filled/check"), ink))
        || box.button(QDialogButtonBox::Ok)->icon().isNull());
    QVERIFY(same(box.button(QDialogButtonBox::Close)->icon(),
                AppIcons::namedIcon(QStringLiteral("filled/close"), ink))
        || box.button(QDialogButtonBox::Close)->icon().isNull());
    QStyle *style = QApplication::style();
    QVERIFY(same(style->standardIcon(QStyle::SP_DialogOkButton, nullptr, &box),
        AppIcons::namedIcon(QStringLiteral("filled/check"), ink)));
    QVERIFY(same(style->standardIcon(QStyle::SP_DialogCloseButton, nullptr, &box),
        AppIcons::namedIcon(QStringLiteral("filled/close"), ink)));
    QVERIFY(same(style->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &box),
        AppIcons::namedIcon(QStringLiteral("filled/warning"), MaterialColors::orange800)));
}

// The confirmation the skill list asks with, and any dialog that leaves its
// layout's margins to the style, keep the program's one dialog margin; a
// panel inside a window keeps the toolkit's own.
void TestThemePalette::everyDialogKeepsTheOneMargin()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageDialogs::confirm(&window, QStringLiteral("Delete Skill"),
        QStringLiteral("Delete skill \"Daily weather report\" from server?"), QStringLiteral("Cancel"),
        QStringLiteral("Delete"), true);
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = window.findChild<QDialog *>(QStringLiteral("confirmDialog"))));
    const QMargins margins = SmallWidgets::dialogMargins();
    QCOMPARE(confirm->layout()->contentsMargins(), margins);
    for (QLabel *label : confirm->findChildren<QLabel *>()) {
        QCOMPARE(label->mapTo(confirm, QPoint(0, 0)).x(), margins.left());
        QVERIFY(confirm->width() - label->mapTo(confirm, QPoint(label->width(), 0)).x() >= margins.right());
    }
    confirm->reject();

    QWidget panel;
    auto *column = new QVBoxLayout(&panel);
    QCOMPARE(column->contentsMargins().left(),
        QApplication::style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &panel));
    QVERIFY(column->contentsMargins() != margins);
}

void TestThemePalette::controlsTakeTheOneFlatLook_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Every filled control (a dialog's default button, a button marked filled,
// the checked segment of a switch) is filled in the primary colour itself,
// and a tool button's face is one colour, not the stock gradient.
void TestThemePalette::controlsTakeTheOneFlatLook()
{
    QFETCH(bool, dark);
    ThemePalette::apply(themePalette(dark));
    QDialog dialog;
    auto *column = new QVBoxLayout(&dialog);
    auto *byDefault = new QPushButton(QStringLiteral("Save"));
    auto *marked = new QPushButton(QStringLiteral("Apply"));
    marked->setProperty("filled", true);
    auto *segment = new QPushButton(QStringLiteral("LLM 1"));
    segment->setCheckable(true);
    segment->setFlat(true);
    segment->setChecked(true);
    segment->setProperty("filled", true);
    auto *tool = new QToolButton;
    tool->setFixedSize(32, 32);
    for (QWidget *w : std::initializer_list<QWidget *> { marked, segment, tool, byDefault })
        column->addWidget(w);
    byDefault->setDefault(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage picture = dialog.grab().toImage();
    const qreal dpr = picture.devicePixelRatio();
    const QColor primary = AppTheme::light().primary;
    const auto at = [&](const QWidget *w, qreal x, qreal y) {
        return picture.pixelColor(
            ((QPointF(w->mapTo(&dialog, QPoint(0, 0))) + QPointF(x, y)) * dpr).toPoint());
    };
    for (const QPushButton *button : { byDefault, marked, segment })
        QCOMPARE(at(button, 4, button->height() / 2.0).name(), primary.name());
    const QColor top = at(tool, 2.5, 4);
    for (int y = 5; y < tool->height() - 4; ++y)
        QCOMPARE(at(tool, 2.5, y).name(), top.name());
}

// A button that the keyboard focused is ringed by the program (around its
// edge, KeyboardUse); the style draws no frame of its own inside it, which
// sat on the padding a style sheet gives (a drawer's item) and so was never
// concentric with the ring.
void TestThemePalette::aFocusedButtonDrawsNoFrameInside()
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *field = new QLineEdit;
    auto *item = new QPushButton(QStringLiteral("Settings"));
    item->setFlat(true);
    item->setMinimumHeight(48);
    item->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding-left: 12px; border: none; }"));
    column->addWidget(field);
    column->addWidget(item);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), item);
    const QImage picture = item->grab().toImage();
    const int hue = window.palette().color(QPalette::Highlight).hsvHue();
    int tinted = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int apart = std::abs(c.hsvHue() - hue);
            tinted += c.hsvSaturationF() > 0.1 && std::min(apart, 360 - apart) <= 20 ? 1 : 0;
        }
    }
    QVERIFY2(tinted == 0,
        qPrintable(QStringLiteral("%1 pixels in the focus colour inside the button").arg(tinted)));
}

QTEST_MAIN(TestThemePalette)
#include "tst_theme_palette.moc"
