#include "ui/widgets/elided_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QSignalSpy>
#include <optional>
#include <QTest>

namespace {

// Which end of the track the drawn thumb (the white disc) is at.
bool thumbDrawnOn(ToggleSwitch *toggle)
{
    const QImage picture = toggle->grab().toImage();
    const int y = toggle->height() / 2;
    const auto whiteness = [&](int x) { return qGray(picture.pixel(x, y)); };
    // The track is 34 px from x 2; the thumb's centre is 9 px in from either end.
    return whiteness(2 + 34 - 9) > whiteness(2 + 9);
}

} // namespace

class TestToggleSwitch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clickTogglesAndEmits()
    {
        QWidget window;
        auto *toggle = new ToggleSwitch(QStringLiteral("Auto Reset Context"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy toggled(toggle, &QCheckBox::toggled);
        // Anywhere on the row, the title included, flips it.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 4, toggle->height() / 2));
        QVERIFY(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        QVERIFY(!toggle->isChecked());
        QCOMPARE(toggled.size(), 2);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        // Set from code it emits too, and a disabled switch ignores clicks.
        toggle->setChecked(true);
        QCOMPARE(toggled.size(), 3);
        toggle->setEnabled(false);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        // Its text fits beside the track.
        QVERIFY(toggle->sizeHint().width() > toggle->fontMetrics().horizontalAdvance(toggle->text()));
    }

    // A row that sets its switch from its service without signals (so the
    // service is not told its own value back) still shows the value.
    void drawsItsStateHoweverItWasSet_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("shownFirst");
        QTest::addRow("signals blocked, on screen") << true << true;
        QTest::addRow("signals blocked, before it shows") << true << false;
        QTest::addRow("with signals, on screen") << false << true;
    }
    void drawsItsStateHoweverItWasSet()
    {
        QFETCH(bool, blocked);
        QFETCH(bool, shownFirst);
        QWidget window;
        auto *toggle = new ToggleSwitch(QStringLiteral("Show Tool Messages"), &window);
        if (shownFirst) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(!thumbDrawnOn(toggle));
        }
        {
            std::optional<QSignalBlocker> block;
            if (blocked)
                block.emplace(toggle);
            toggle->setChecked(true);
        }
        if (!shownFirst) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        QTRY_VERIFY(thumbDrawnOn(toggle));
        {
            std::optional<QSignalBlocker> block;
            if (blocked)
                block.emplace(toggle);
            toggle->setChecked(false);
        }
        QTRY_VERIFY(!thumbDrawnOn(toggle));
    }

    void elidedLabelStartsAtTheTopAndCutsTheLastLine()
    {
        const QString text
            = QStringLiteral("Execute JavaScript code on the fly inside the embedded engine. ").repeated(6);
        ElidedLabel label(text, 2);
        const int width = 260;
        const QStringList lines = label.linesFor(width);
        QCOMPARE(lines.size(), 2);
        QVERIFY(text.startsWith(lines.first()));
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        for (const QString &line : lines)
            QVERIFY(label.fontMetrics().horizontalAdvance(line) <= width);
        QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
        // A short text keeps its one line, uncut.
        ElidedLabel shortLabel(QStringLiteral("List all my stations"), 2);
        QCOMPARE(shortLabel.linesFor(width), QStringList { QStringLiteral("List all my stations") });
    }
};

QTEST_MAIN(TestToggleSwitch)
#include "tst_toggle_switch.moc"
