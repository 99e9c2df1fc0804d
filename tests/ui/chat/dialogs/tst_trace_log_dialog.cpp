// The trace log dialog: its scroll bar reads as every other one, the thumb
// at the bottom while the last lines show and at the top at the first, and
// drawn so that it stands out from its track (a thumb lighter than its track
// read as the track, the bar upside down).
#include "core/logger.h"
#include "core/material_colors.h"
#include "desktop/app_theme.h"
#include "ui/chat/dialogs/chat_dialogs.h"
#include "ui/widgets/app_style.h"
#include "ui/widgets/theme_palette.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

QStyleOptionSlider optionOf(const QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return option;
}

QRect partOf(const QScrollBar *bar, QStyle::SubControl part)
{
    const QStyleOptionSlider option = optionOf(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// Where the thumb is in its bar, 0 at the top of its run, 1 at the bottom:
// from the style, as it is painted and hit.
double thumbPlace(const QScrollBar *bar)
{
    const QRect groove = partOf(bar, QStyle::SC_ScrollBarGroove);
    const QRect thumb = partOf(bar, QStyle::SC_ScrollBarSlider);
    const int run = groove.height() - thumb.height();
    return run > 0 ? double(thumb.top() - groove.top()) / run : 0.0;
}

bool showsRow(const QListWidget *list, int row)
{
    return list->viewport()->rect().intersects(list->visualRect(list->model()->index(row, 0)));
}

} // namespace

class TestTraceLogDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setStyle(new AppStyle);
        appLogger().setConsoleOutput(false);
    }
    void init()
    {
        appLogger().clearHistory();
        for (int i = 0; i < 300; ++i)
            appLogger().info(QStringLiteral("line %1").arg(i));
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void thumbFollowsTheLinesShown_data();
    void thumbFollowsTheLinesShown();
    void newLinesKeepTheEndInView();

private:
    std::unique_ptr<QWidget> m_window;
};

void TestTraceLogDialog::thumbFollowsTheLinesShown_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

// Opened at the end: the last line shows and the thumb is at the bottom.
// Scrolled to the first line, the thumb is at the top; dragged back to the
// top from the end, the first lines show. The thumb is drawn 3:1 off its
// track in both themes.
void TestTraceLogDialog::thumbFollowsTheLinesShown()
{
    QFETCH(bool, dark);
    ThemePalette::apply(AppTheme::palette(dark ? AppTheme::dark() : AppTheme::light(), dark));
    QDialog *dialog = ChatDialogs::showTraceLogDialog(m_window.get());
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("logList"));
    QVERIFY(list);
    QScrollBar *bar = list->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(showsRow(list, list->count() - 1));
    QVERIFY2(thumbPlace(bar) > 0.99,
        qPrintable(QStringLiteral("thumb at %1 of its run with the end shown").arg(thumbPlace(bar))));

    // The thumb is what stands out, not the track.
    const QImage drawn = bar->grab().toImage();
    const QRect thumb = partOf(bar, QStyle::SC_ScrollBarSlider);
    const QRect track = partOf(bar, QStyle::SC_ScrollBarSubPage);
    QVERIFY(track.height() > 20);
    const QColor thumbColour = drawn.pixelColor(thumb.center());
    const QColor trackColour = drawn.pixelColor(track.center());
    const double ratio = ColourContrast::ratio(thumbColour, trackColour);
    QVERIFY2(ratio >= 3.0,
        qPrintable(QStringLiteral("thumb %1 on track %2: %3:1")
                       .arg(thumbColour.name(), trackColour.name())
                       .arg(ratio, 0, 'f', 2)));

    bar->setValue(bar->minimum());
    QVERIFY(showsRow(list, 0));
    QVERIFY2(thumbPlace(bar) < 0.01,
        qPrintable(QStringLiteral("thumb at %1 of its run at the first line").arg(thumbPlace(bar))));

    // A drag of the thumb to the bar's top shows the first lines.
    bar->setValue(bar->maximum());
    const QPoint grip = partOf(bar, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    const QPoint top(grip.x(), 0);
    QMouseEvent drag(QEvent::MouseMove, top, bar->mapToGlobal(top), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(bar, &drag);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, top);
    QCOMPARE(bar->value(), bar->minimum());
    QVERIFY(showsRow(list, 0));
    delete dialog;
}

// A line logged while the end shows comes into view; scrolled up, the view
// stays where the user put it.
void TestTraceLogDialog::newLinesKeepTheEndInView()
{
    QDialog *dialog = ChatDialogs::showTraceLogDialog(m_window.get());
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("logList"));
    QScrollBar *bar = list->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    appLogger().info(QStringLiteral("a line that comes later"));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(showsRow(list, list->count() - 1));
    bar->setValue(10);
    appLogger().info(QStringLiteral("and one more"));
    QCOMPARE(bar->value(), 10);
    delete dialog;
}

QTEST_MAIN(TestTraceLogDialog)
#include "tst_trace_log_dialog.moc"
