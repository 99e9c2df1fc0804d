/*
 * Drives a schedule field and the picker dialog it opens the way a user would, by opening
 * sections, ticking week days and choosing combo entries, and then compares the resulting cron
 * text. A text enters through setCron, the picker starts from the values parsed from it, and the
 * picker's save button carries the new text back to the field, which announces it with
 * cronChanged. Closing the picker any other way must leave the field as it was. Inner widgets are
 * found by object name, so renaming one breaks these tests.
 */
#include "ui/workflows/custom_cron_field.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using CronSchedule::Kind;

namespace {

// Picks the entry by its data rather than by position or text. Qt emits activated only for a
// choice made by the user, not for setCurrentIndex, so the signal is sent by hand for slots that
// listen to it. QVERIFY2 leaves this helper only: a value that is not offered marks the test
// failed, but the caller runs on.
void choose(QComboBox *combo, int value)
{
    const int index = combo->findData(value);
    QVERIFY2(index >= 0, qPrintable(combo->objectName()));
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

} // namespace

class TestCustomCronField : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsTextAndDescription();
    void pickerSavesTheChosenKind();
    void closingWithoutSaveChangesNothing();
    void customTextIsKeptThroughTheOpenPicker();
    void pickerOffersOnlyEvenSteps();
    void clearingEveryWeekDayLeavesSunday();
    void pickerFitsTheWindow();
};

void TestCustomCronField::showsTextAndDescription()
{
    CustomCronField field;
    field.setCron(QStringLiteral("0 8 * * *"));
    QCOMPARE(field.findChild<QLineEdit *>(QStringLiteral("cronText"))->text(), QStringLiteral("0 8 * * *"));
    // Minute 0 and hour 8 with every other part open reads as a step of one day at 08:00.
    QCOMPARE(field.findChild<QLabel *>(QStringLiteral("cronDescription"))->text(),
        QStringLiteral("Every 1 day(s) at 08:00"));
    QCOMPARE(field.cron(), QStringLiteral("0 8 * * *"));
}

void TestCustomCronField::pickerSavesTheChosenKind()
{
    QWidget window;
    window.resize(900, 700);
    auto *field = new CustomCronField(&window);
    field->setCron(QStringLiteral("*/15 * * * *"));
    window.show();
    QSignalSpy changed(field, &CustomCronField::cronChanged);

    QTest::mouseClick(field->findChild<QLineEdit *>(QStringLiteral("cronText")), Qt::LeftButton);
    CronPickerDialog *picker = field->picker();
    QVERIFY(picker);
    // The sections start closed even though the text is a valid minutes schedule. There is no
    // Custom button, because the text parsed as one of these five kinds.
    for (Kind kind : { Kind::Minutes, Kind::Hourly, Kind::Daily, Kind::Weekly, Kind::Monthly })
        QVERIFY(!picker->isSectionOpen(kind));
    QVERIFY(!picker->sectionButton(Kind::Custom));

    picker->sectionButton(Kind::Weekly)->click();
    QVERIFY(picker->isSectionOpen(Kind::Weekly));
    picker->weekDayBox(0)->setChecked(false); // the last one: Sunday stays
    QVERIFY(picker->weekDayBox(0)->isChecked());
    // Days 5 and 1 are ticked before day 0 is cleared, since a clearing that leaves no day brings
    // Sunday back. The cron text then lists them by number as 1,5, while the description names
    // Friday first.
    picker->weekDayBox(5)->setChecked(true);
    picker->weekDayBox(1)->setChecked(true);
    picker->weekDayBox(0)->setChecked(false);
    choose(picker->combo(QStringLiteral("weekHour")), 6);
    choose(picker->combo(QStringLiteral("weekMinute")), 30);
    QCOMPARE(field->cron(), QStringLiteral("*/15 * * * *")); // nothing reaches the field before Save
    picker->saveButton()->click();

    QCOMPARE(field->cron(), QStringLiteral("30 6 * * 1,5"));
    // All the ticking and choosing above adds up to one signal, sent for the save.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("30 6 * * 1,5"));
    QCOMPARE(field->description(), QStringLiteral("Weekly on FRI, MON at 06:30"));
    // Wait until the field has let go of the first picker, so that the next picker() call returns
    // the new one.
    QTRY_VERIFY(!field->picker());

    // Monthly on a day: the day written, no "last day" to choose.
    field->openPicker();
    picker = field->picker();
    picker->sectionButton(Kind::Monthly)->click();
    choose(picker->combo(QStringLiteral("monthDay")), 28);
    choose(picker->combo(QStringLiteral("monthHour")), 18);
    picker->saveButton()->click();
    // Only the day and the hour were chosen; the minute comes out as 0.
    QCOMPARE(field->cron(), QStringLiteral("0 18 28 * *"));
    QCOMPARE(field->description(), QStringLiteral("Monthly on day 28 at 18:00"));
}

void TestCustomCronField::closingWithoutSaveChangesNothing()
{
    QWidget window;
    window.resize(900, 700);
    auto *field = new CustomCronField(&window);
    field->setCron(QStringLiteral("0 8 * * *"));
    window.show();
    QSignalSpy changed(field, &CustomCronField::cronChanged);
    field->openPicker();
    CronPickerDialog *picker = field->picker();
    // The picker opens on the daily schedule, not on a default.
    QCOMPARE(picker->combo(QStringLiteral("dayHour"))->currentData().toInt(), 8);
    picker->sectionButton(Kind::Hourly)->click();
    choose(picker->combo(QStringLiteral("hourInterval")), 6);
    // An hourly step of 6 is chosen by now, so closing has a real change to throw away. The text,
    // the parsed kind and the signal count are each checked for it.
    picker->findChild<QToolButton *>(QStringLiteral("cronPickerClose"))->click();
    QCOMPARE(field->cron(), QStringLiteral("0 8 * * *"));
    QCOMPARE(field->values().kind, Kind::Daily);
    QCOMPARE(changed.count(), 0);
}

void TestCustomCronField::customTextIsKeptThroughTheOpenPicker()
{
    QWidget window;
    window.resize(900, 700);
    auto *field = new CustomCronField(&window);
    // The fixed month, 6, is what makes this text custom: with a * there it would be a daily
    // schedule at 12:00.
    field->setCron(QStringLiteral("0 12 * 6 *"));
    window.show();
    QCOMPARE(field->description(), QStringLiteral("Custom: 0 12 * 6 *"));
    QSignalSpy changed(field, &CustomCronField::cronChanged);

    field->openPicker();
    CronPickerDialog *picker = field->picker();
    QVERIFY(picker->sectionButton(Kind::Custom));
    QVERIFY(picker->findChild<QLabel *>(QStringLiteral("cronCustomText"))
                ->text()
                .startsWith(QStringLiteral("0 12 * 6 *")));
    // Saving with no other kind chosen hands back the same text, and an unchanged text sends no
    // cronChanged.
    picker->saveButton()->click();
    QCOMPARE(field->cron(), QStringLiteral("0 12 * 6 *"));
    QCOMPARE(changed.count(), 0);

    // Choosing another kind replaces it.
    field->openPicker();
    picker = field->picker();
    picker->sectionButton(Kind::Minutes)->click();
    choose(picker->combo(QStringLiteral("minuteInterval")), 5);
    picker->saveButton()->click();
    QCOMPARE(field->cron(), QStringLiteral("*/5 * * * *"));
    QCOMPARE(changed.count(), 1);
}

// The steps offered divide 60 minutes or 24 hours evenly. A step of 7 minutes would run at minute
// 56 and again at minute 0, only 4 minutes later, so 7 is not in the list.
void TestCustomCronField::pickerOffersOnlyEvenSteps()
{
    CronSchedule::Values values;
    CronPickerDialog picker(values);
    const auto choices = [&picker](const char *name) {
        QList<int> list;
        QComboBox *combo = picker.combo(QString::fromLatin1(name));
        for (int i = 0; i < combo->count(); ++i)
            list.append(combo->itemData(i).toInt());
        return list;
    };
    QCOMPARE(choices("minuteInterval"), (QList<int> { 1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30 }));
    QCOMPARE(choices("hourInterval"), (QList<int> { 1, 2, 3, 4, 6, 8, 12 }));
    QCOMPARE(picker.combo(QStringLiteral("monthDay"))->count(), 31);
    // No day step but 1 keeps to every N days across month ends: daily only.
    QVERIFY(!picker.combo(QStringLiteral("dayInterval")));
    QVERIFY(picker.combo(QStringLiteral("dayHour")));
    QVERIFY(!picker.combo(QStringLiteral("monthDayType")));
    // Entry 5 reading "05" shows that the minutes count from 0 and are padded to two digits.
    QCOMPARE(picker.combo(QStringLiteral("hourMinute"))->itemText(5), QStringLiteral("05"));
}

void TestCustomCronField::clearingEveryWeekDayLeavesSunday()
{
    CronSchedule::Values values = CronSchedule::_parseCron(QStringLiteral("0 9 * * 2,4"));
    CronPickerDialog picker(values);
    picker.weekDayBox(2)->setChecked(false);
    // Day 4 is the last one ticked, so clearing it ticks Sunday instead of leaving a weekly
    // schedule without a day. The values must follow the box and hold 0 alone.
    picker.weekDayBox(4)->setChecked(false);
    QVERIFY(picker.weekDayBox(0)->isChecked());
    QCOMPARE(picker.values().weekDays, (QList<int> { 0 }));
}

void TestCustomCronField::pickerFitsTheWindow()
{
    // NarrowWidth decides which branch a width takes: below it the picker fills the window,
    // otherwise it stays within 500 by 420.
    for (const int width : { 1000, 500 }) {
        QWidget window;
        window.resize(width, 700);
        auto *field = new CustomCronField(&window);
        window.show();
        field->openPicker();
        CronPickerDialog *picker = field->picker();
        QTRY_VERIFY(picker->isVisible());
        if (width < CronPickerDialog::NarrowWidth) {
            QCOMPARE(picker->size(), window.size());
        } else {
            QVERIFY(picker->width() <= 500);
            QVERIFY(picker->height() <= 420);
        }
        // Closes the picker before its window is destroyed at the end of this pass.
        picker->reject();
    }
}

QTEST_MAIN(TestCustomCronField)
#include "tst_custom_cron_field.moc"
