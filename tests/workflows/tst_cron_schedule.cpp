/*
 * Checks the conversion between cron text and the Values struct in both directions. Each table row
 * is parsed, compared with the expected Values, described in words, written back as cron text and
 * then parsed once more, so reader, describer and writer must agree. Text that fits none of the
 * simple forms becomes Kind::Custom, which keeps the text as it was. The remaining tests pin the
 * interval steps on offer and the editing of week days. The rule behind the steps is that an
 * interval counts only if it stays even across the end of the hour, day or month.
 */
#include "workflows/cron_schedule.h"

#include <QDate>
#include <QTest>

#include <algorithm>

using namespace CronSchedule;

namespace {

// Leaves the kind at its default, so the rows built with this helper also rely on a default Values
// being the every-N-minutes form.
Values minutes(int step)
{
    Values v;
    v.minuteInterval = step;
    return v;
}
Values hourly(int step, int minute)
{
    Values v;
    v.kind = Kind::Hourly;
    v.hourInterval = step;
    v.hourMinute = minute;
    return v;
}
Values daily(int step, int hour, int minute)
{
    Values v;
    v.kind = Kind::Daily;
    v.dayInterval = step;
    v.dayHour = hour;
    v.dayMinute = minute;
    return v;
}
Values weekly(QList<int> days, int hour, int minute)
{
    Values v;
    v.kind = Kind::Weekly;
    v.weekDays = days;
    v.weekHour = hour;
    v.weekMinute = minute;
    return v;
}
Values monthly(int day, int hour, int minute)
{
    Values v;
    v.kind = Kind::Monthly;
    v.monthDay = day;
    v.monthHour = hour;
    v.monthMinute = minute;
    return v;
}
Values custom(const QString &text)
{
    Values v;
    v.kind = Kind::Custom;
    v.customText = text;
    return v;
}

} // namespace

// Each private slot is one test; readDescribeWrite runs once for each row that
// readDescribeWrite_data adds.
class TestCronSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readDescribeWrite_data();
    void readDescribeWrite();
    void offeredStepsDivideEvenly();
    void dayStepsRunEveryNDays();
    void clearingTheLastWeekDayLeavesSunday();
};

void TestCronSchedule::readDescribeWrite_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("written");

    // addRow takes a printf format, so the name goes in through "%s" and a percent sign in it
    // would stay literal.
    const auto row = [](const char *name, const QString &text, const Values &values,
                         const QString &description, const QString &written) {
        QTest::addRow("%s", name) << text << values << description << written;
    };

    row("empty is every 15 minutes", "", minutes(15), "Every 15 minute(s)", "*/15 * * * *");
    row("blanks only", "   ", minutes(15), "Every 15 minute(s)", "*/15 * * * *");
    row("every 15 minutes", "*/15 * * * *", minutes(15), "Every 15 minute(s)", "*/15 * * * *");
    row("every 5 minutes stays 5", "*/5 * * * *", minutes(5), "Every 5 minute(s)", "*/5 * * * *");
    row("every minute", "* * * * *", minutes(1), "Every 1 minute(s)", "* * * * *");
    row("every minute as step 1", "*/1 * * * *", minutes(1), "Every 1 minute(s)", "* * * * *");
    row("45 does not divide the hour", "*/45 * * * *", custom("*/45 * * * *"), "Custom: */45 * * * *",
        "*/45 * * * *");
    row("60 is not a minute step", "*/60 * * * *", custom("*/60 * * * *"), "Custom: */60 * * * *",
        "*/60 * * * *");
    row("hourly on minute 5", "5 * * * *", hourly(1, 5), "Every 1 hour(s) at minute 5", "5 * * * *");
    row("hourly step 1 written plainly", "5 */1 * * *", hourly(1, 5), "Every 1 hour(s) at minute 5",
        "5 * * * *");
    row("every 6 hours", "15 */6 * * *", hourly(6, 15), "Every 6 hour(s) at minute 15", "15 */6 * * *");
    // Hours 0, 5, 10, 15 and 20 leave a gap of 4 before midnight, so the step is not even. The
    // step 6 above gives 0, 6, 12 and 18 and wraps evenly.
    row("5 does not divide the day", "0 */5 * * *", custom("0 */5 * * *"), "Custom: 0 */5 * * *",
        "0 */5 * * *");
    row("daily at 08:00", "0 8 * * *", daily(1, 8, 0), "Every 1 day(s) at 08:00", "0 8 * * *");
    row("daily, blanks around", "  0   8 * * *  ", daily(1, 8, 0), "Every 1 day(s) at 08:00", "0 8 * * *");
    row("daily as day step 1", "0 8 */1 * *", daily(1, 8, 0), "Every 1 day(s) at 08:00", "0 8 * * *");
    row("day step 2 runs on the 31st and the 1st", "30 6 */2 * *", custom("30 6 */2 * *"),
        "Custom: 30 6 */2 * *", "30 6 */2 * *");
    row("day step 7 restarts each month", "0 8 */7 * *", custom("0 8 */7 * *"), "Custom: 0 8 */7 * *",
        "0 8 */7 * *");
    row("day step 31", "0 8 */31 * *", custom("0 8 */31 * *"), "Custom: 0 8 */31 * *", "0 8 */31 * *");
    // Parsing keeps the order of the text, and the description follows it; the writer sorts, so {
    // 5, 1 } comes out as "1,5".
    row("week days in the order read, written ascending", "30 6 * * 5,1", weekly({ 5, 1 }, 6, 30),
        "Weekly on FRI, MON at 06:30", "30 6 * * 1,5");
    row("a range of week days", "0 9 * * 1-5", weekly({ 1, 2, 3, 4, 5 }, 9, 0),
        "Weekly on MON, TUE, WED, THU, FRI at 09:00", "0 9 * * 1,2,3,4,5");
    // 7 is stored as 0, so one value stands for Sunday. The list stays { 6, 0 } for the
    // description, but 0 sorts first when written.
    row("7 is Sunday", "0 9 * * 6,7", weekly({ 6, 0 }, 9, 0), "Weekly on SAT, SUN at 09:00", "0 9 * * 0,6");
    row("day names are custom", "0 9 * * MON", custom("0 9 * * MON"), "Custom: 0 9 * * MON", "0 9 * * MON");
    row("monthly on day 10", "15 9 10 * *", monthly(10, 9, 15), "Monthly on day 10 at 09:15", "15 9 10 * *");
    row("a month field is custom", "0 12 * 6 *", custom("0 12 * 6 *"), "Custom: 0 12 * 6 *", "0 12 * 6 *");
    row("last day is custom", "0 0 L * *", custom("0 0 L * *"), "Custom: 0 0 L * *", "0 0 L * *");
    // Standard cron fires when either day field matches, here on the 1st and on Mondays; neither
    // the weekly nor the monthly form can hold both.
    row("day of month and week day together", "0 8 1 * 1", custom("0 8 1 * 1"), "Custom: 0 8 1 * 1",
        "0 8 1 * 1");
    row("two hours", "0 8,20 * * *", custom("0 8,20 * * *"), "Custom: 0 8,20 * * *", "0 8,20 * * *");
    // A value outside its range is neither clamped nor dropped: the text survives unchanged as
    // custom.
    row("hour out of range", "0 24 * * *", custom("0 24 * * *"), "Custom: 0 24 * * *", "0 24 * * *");
    row("four fields", "0 8 * *", custom("0 8 * *"), "Custom: 0 8 * *", "0 8 * *");
    row("six fields", "0 0 8 * * *", custom("0 0 8 * * *"), "Custom: 0 0 8 * * *", "0 0 8 * * *");
    row("a nickname", "@daily", custom("@daily"), "Custom: @daily", "@daily");
}

void TestCronSchedule::readDescribeWrite()
{
    QFETCH(QString, text);
    QFETCH(Values, values);
    QFETCH(QString, description);
    QFETCH(QString, written);

    const Values read = _parseCron(text);
    // Checked ahead of the whole value, so a wrong kind shows up by its name.
    QCOMPARE(kindName(read.kind), kindName(values.kind));
    QCOMPARE(read, values);
    QCOMPARE(_getReadableDescription(read), description);
    QCOMPARE(_buildCron(read), written);
    // What is written reads back to the same schedule (week days then come
    // in ascending order).
    Values back = _parseCron(written);
    Values sorted = read;
    std::sort(back.weekDays.begin(), back.weekDays.end());
    std::sort(sorted.weekDays.begin(), sorted.weekDays.end());
    QCOMPARE(back, sorted);
}

void TestCronSchedule::offeredStepsDivideEvenly()
{
    QCOMPARE(minuteSteps(), (QList<int> { 1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30 }));
    QCOMPARE(hourSteps(), (QList<int> { 1, 2, 3, 4, 6, 8, 12 }));
    // The rule behind the pinned lists: a step that does not divide 60 (or 24 below) makes the
    // last gap before the wrap shorter.
    for (int step : minuteSteps())
        QCOMPARE(60 % step, 0);
    for (int step : hourSteps())
        QCOMPARE(24 % step, 0);
}

void TestCronSchedule::dayStepsRunEveryNDays()
{
    // "*/N" in the day-of-month field runs on the days d with (d - 1) % N == 0
    // of every month; a step is offered only when that is every N days.
    for (int step = 1; step <= 31; ++step) {
        bool even = true;
        QDate last;
        // Six years include the leap years 2024 and 2028, so months of 28, 29, 30 and 31 days all
        // occur.
        for (QDate day(2023, 1, 1); day.year() < 2029; day = day.addDays(1)) {
            if ((day.day() - 1) % step != 0)
                continue;
            // The first match has no predecessor, as last is still invalid. With step 2 the gap
            // from 31 January to 1 February is 1 day, which makes the step uneven.
            if (last.isValid() && last.daysTo(day) != step)
                even = false;
            last = day;
        }
        QCOMPARE(daySteps().contains(step), even);
        const QString text = QStringLiteral("0 8 */%1 * *").arg(step);
        QCOMPARE(_parseCron(text).kind, even ? Kind::Daily : Kind::Custom);
    }
    QCOMPARE(daySteps(), QList<int> { 1 });
}

void TestCronSchedule::clearingTheLastWeekDayLeavesSunday()
{
    Values v = weekly({ 3 }, 7, 0);
    // Adding day 5 twice must leave it in the list once.
    setWeekDay(v, 5, true);
    setWeekDay(v, 5, true);
    QCOMPARE(v.weekDays, (QList<int> { 3, 5 }));
    setWeekDay(v, 3, false);
    setWeekDay(v, 5, false);
    // Taking away the last day falls back to 0 instead of an empty list, which would leave the
    // week day field without a value.
    QCOMPARE(v.weekDays, (QList<int> { 0 }));
    QCOMPARE(_buildCron(v), QStringLiteral("0 7 * * 0"));
}

QTEST_GUILESS_MAIN(TestCronSchedule)
#include "tst_cron_schedule.moc"
