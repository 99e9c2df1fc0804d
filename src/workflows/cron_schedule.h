#pragma once

#include <QList>
#include <QString>

// The schedules the cron picker can show and write, and reading a five-field
// cron text into them. Anything the picker cannot represent is kept as a
// custom schedule holding the text unchanged, so opening and saving the
// picker never rewrites a schedule it does not understand.
namespace CronSchedule {

enum class Kind { Minutes, Hourly, Daily, Weekly, Monthly, Custom };

// "minutes", "hourly", "daily", "weekly", "monthly", "custom".
QString kindName(Kind kind);

// Steps that divide the hour and the day evenly; "*/45" in the minute field
// runs at :00 and :45, not every 45 minutes.
const QList<int> &minuteSteps(); // 1 2 3 4 5 6 10 12 15 20 30
const QList<int> &hourSteps(); // 1 2 3 4 6 8 12
// Day-of-month steps that run every N days across month ends. "*/N" starts
// again on the 1st of each month, so "*/2" runs on the 31st and the 1st; with
// months of 28 to 31 days only 1 stays even.
const QList<int> &daySteps(); // 1

struct Values {
    Kind kind = Kind::Minutes;
    int minuteInterval = 15;
    int hourInterval = 1;
    int hourMinute = 0;
    int dayInterval = 1;
    int dayHour = 0;
    int dayMinute = 0;
    QList<int> weekDays { 0 }; // 0 Sunday to 6 Saturday, order of insertion, never empty
    int weekHour = 0;
    int weekMinute = 0;
    int monthDay = 1;
    int monthHour = 0;
    int monthMinute = 0;
    QString customText; // the text kept as it was, for Kind::Custom

    bool operator==(const Values &) const = default;
};

// Reads a cron text. Empty or blank text is the default (every 15 minutes).
// Five fields of a form the picker writes (or a close relative: "*/1" for
// "*", week-day ranges, 7 for Sunday) give that kind; anything else is Custom
// with the trimmed text.
Values _parseCron(const QString &text);

// Writes the five-field text of the values; Custom gives its text unchanged.
QString _buildCron(const Values &values);

// The readable description of the values (English).
QString _getReadableDescription(const Values &values);

// Ticks or clears a week day; clearing the last one leaves Sunday.
void setWeekDay(Values &values, int day, bool on);

} // namespace CronSchedule
