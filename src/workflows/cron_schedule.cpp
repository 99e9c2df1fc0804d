/*
 * Converts between five-field cron texts and the values of a schedule picker, and describes those
 * values in English. _parseCron reads the fields with strict helpers and falls back to a custom
 * schedule when a text does not fit. _buildCron and _getReadableDescription each switch on the
 * kind and read only the values belonging to it. A text that fits may come back in another
 * spelling: "0 9 * * 1-3" is written as "0 9 * * 1,2,3".
 */
#include "workflows/cron_schedule.h"

#include "core/enum_names.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace CronSchedule {

namespace {

const QString kStar = QStringLiteral("*");

// Reads a plain decimal number within low and high, both included. Leading zeros pass, so "05" is
// 5, and the limit of four characters keeps toInt far from overflow.
std::optional<int> number(const QString &field, int low, int high)
{
    if (field.isEmpty() || field.size() > 4)
        return std::nullopt;
    // The digits are checked by hand because toInt would also take a sign, as in "+5".
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int value = field.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// "*" is a step of 1; "*/N" is N when N is one of the allowed steps.
std::optional<int> interval(const QString &field, const QList<int> &allowed)
{
    if (field == kStar)
        return 1;
    if (!field.startsWith(QStringLiteral("*/")))
        return std::nullopt;
    const std::optional<int> step = number(field.mid(2), 1, 1000);
    if (!step || !allowed.contains(*step))
        return std::nullopt;
    return step;
}

// A list of days and ranges of days, 0 to 7 (7 is Sunday again). None when
// any piece is something else (names, steps, empty pieces).
std::optional<QList<int>> weekDays(const QString &field)
{
    QList<int> days;
    const auto add = [&days](int day) {
        // Folds 7 onto 0 and drops repeats, keeping the order of first appearance: "5-7,0" gives
        // 5, 6, 0.
        day %= 7;
        if (!days.contains(day))
            days.append(day);
    };
    // Splitting keeps empty pieces, so "1,,2" or a trailing comma reaches number() as an empty
    // text and the whole field is refused.
    for (const QString &piece : field.split(QLatin1Char(','))) {
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            const std::optional<int> day = number(piece, 0, 7);
            if (!day)
                return std::nullopt;
            add(*day);
            continue;
        }
        const std::optional<int> from = number(piece.left(dash), 0, 7);
        const std::optional<int> to = number(piece.mid(dash + 1), 0, 7);
        // A range must run upwards: "5-1" is refused, while Friday to Sunday can be had as "5-7".
        // The check is made before the fold of 7 to 0, which is why 7 works as an upper end.
        if (!from || !to || *from > *to)
            return std::nullopt;
        for (int day = *from; day <= *to; ++day)
            add(day);
    }
    if (days.isEmpty())
        return std::nullopt;
    return days;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The position in the list is the cron day number, with Sunday at 0, so the order must not change.
const QStringList &dayNames()
{
    static const QStringList names { QStringLiteral("SUN"), QStringLiteral("MON"), QStringLiteral("TUE"),
        QStringLiteral("WED"), QStringLiteral("THU"), QStringLiteral("FRI"), QStringLiteral("SAT") };
    return names;
}

constexpr EnumName<Kind> kKindNames[] = {
    { Kind::Minutes, "minutes" },
    { Kind::Hourly, "hourly" },
    { Kind::Daily, "daily" },
    { Kind::Weekly, "weekly" },
    { Kind::Monthly, "monthly" },
    { Kind::Custom, "custom" },
};

} // namespace

QString kindName(Kind kind) { return enumName(kKindNames, kind); }

const QList<int> &minuteSteps()
{
    static const QList<int> steps { 1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30 };
    return steps;
}

const QList<int> &hourSteps()
{
    static const QList<int> steps { 1, 2, 3, 4, 6, 8, 12 };
    return steps;
}

const QList<int> &daySteps()
{
    static const QList<int> steps { 1 };
    return steps;
}

// Decides the kind from left to right: the minute field first, then the hour, then the day fields.
// Values that do not belong to the kind found keep their defaults.
Values _parseCron(const QString &text)
{
    Values values;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return values;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList f = trimmed.split(blanks);

    // Prepared before any field is read, so every later refusal can return the whole trimmed text,
    // inner blanks included.
    Values custom;
    custom.kind = Kind::Custom;
    custom.customText = trimmed;
    if (f.size() != 5)
        return custom;

    const bool monthAndWeekAny = f[3] == kStar && f[4] == kStar;

    const std::optional<int> minute = number(f[0], 0, 59);
    if (!minute) {
        // Every few minutes, or nothing the picker shows.
        const std::optional<int> step = interval(f[0], minuteSteps());
        if (!step || f[1] != kStar || f[2] != kStar || !monthAndWeekAny)
            return custom;
        values.kind = Kind::Minutes;
        values.minuteInterval = *step;
        return values;
    }

    // Every few hours on a minute.
    if (f[2] == kStar && monthAndWeekAny && !number(f[1], 0, 23)) {
        if (const auto step = interval(f[1], hourSteps())) {
            values.kind = Kind::Hourly;
            values.hourInterval = *step;
            values.hourMinute = *minute;
            return values;
        }
        return custom;
    }
    const std::optional<int> hour = number(f[1], 0, 23);
    if (!hour)
        return custom;

    if (monthAndWeekAny) {
        if (const auto step = interval(f[2], daySteps())) {
            values.kind = Kind::Daily;
            values.dayInterval = *step;
            values.dayHour = *hour;
            values.dayMinute = *minute;
            return values;
        }
        if (const auto day = number(f[2], 1, 31)) {
            values.kind = Kind::Monthly;
            values.monthDay = *day;
            values.monthHour = *hour;
            values.monthMinute = *minute;
            return values;
        }
        return custom;
    }
    // The week-day field cannot be "*" here, since that case has already returned above. "30 8 * *
    // 1-5" gives days 1 to 5 at 8:30.
    if (f[2] == kStar && f[3] == kStar) {
        if (const auto days = weekDays(f[4])) {
            values.kind = Kind::Weekly;
            values.weekDays = *days;
            values.weekHour = *hour;
            values.weekMinute = *minute;
            return values;
        }
    }
    return custom;
}

QString _buildCron(const Values &v)
{
    const auto every = [](int step) { return step == 1 ? kStar : QStringLiteral("*/%1").arg(step); };
    switch (v.kind) {
    case Kind::Minutes:
        return every(v.minuteInterval) + QStringLiteral(" * * * *");
    case Kind::Hourly:
        return QStringLiteral("%1 %2 * * *").arg(v.hourMinute).arg(every(v.hourInterval));
    case Kind::Daily:
        return QStringLiteral("%1 %2 %3 * *").arg(v.dayMinute).arg(v.dayHour).arg(every(v.dayInterval));
    case Kind::Weekly: {
        // Sorts a copy, so the order in which days were ticked does not show in the text: 5 then 1
        // is written "1,5", and the caller's values stay as they are.
        QList<int> days = v.weekDays;
        std::sort(days.begin(), days.end());
        QStringList parts;
        for (int day : days)
            parts.append(QString::number(day));
        return QStringLiteral("%1 %2 * * %3")
            .arg(v.weekMinute)
            .arg(v.weekHour)
            .arg(parts.join(QLatin1Char(',')));
    }
    case Kind::Monthly:
        return QStringLiteral("%1 %2 %3 * *").arg(v.monthMinute).arg(v.monthHour).arg(v.monthDay);
    case Kind::Custom:
        break;
    }
    return v.customText;
}

QString _getReadableDescription(const Values &v)
{
    switch (v.kind) {
    case Kind::Minutes:
        return QStringLiteral("Every %1 minute(s)").arg(v.minuteInterval);
    case Kind::Hourly:
        return QStringLiteral("Every %1 hour(s) at minute %2").arg(v.hourInterval).arg(v.hourMinute);
    case Kind::Daily:
        return QStringLiteral("Every %1 day(s) at %2:%3")
            .arg(v.dayInterval)
            .arg(twoDigits(v.dayHour), twoDigits(v.dayMinute));
    case Kind::Weekly: {
        QStringList names;
        // Names follow the stored order, unlike the sorted days of _buildCron: 5 then 1 reads
        // "FRI, MON". A day outside 0 to 6 is shown as its number, which keeps the index within
        // the list.
        for (int day : v.weekDays)
            names.append(day >= 0 && day < 7 ? dayNames().at(day) : QString::number(day));
        return QStringLiteral("Weekly on %1 at %2:%3")
            .arg(names.join(QStringLiteral(", ")), twoDigits(v.weekHour), twoDigits(v.weekMinute));
    }
    case Kind::Monthly:
        return QStringLiteral("Monthly on day %1 at %2:%3")
            .arg(v.monthDay)
            .arg(twoDigits(v.monthHour), twoDigits(v.monthMinute));
    case Kind::Custom:
        break;
    }
    return QStringLiteral("Custom: ") + v.customText;
}

void setWeekDay(Values &values, int day, bool on)
{
    if (on) {
        if (!values.weekDays.contains(day))
            values.weekDays.append(day);
        return;
    }
    values.weekDays.removeAll(day);
    // An empty list would make _buildCron leave out the fifth field, and _parseCron would read the
    // four remaining ones as custom. Clearing Sunday when it is the only day therefore leaves it
    // ticked.
    if (values.weekDays.isEmpty())
        values.weekDays.append(0);
}

} // namespace CronSchedule
