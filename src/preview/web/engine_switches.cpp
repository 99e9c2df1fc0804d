/*
 * Rewrites a string of command-line arguments so that further switches can be added at its end.
 * withSwitches splits the value at blanks outside quotes, drops what cannot be kept, quotes the
 * rest again, appends the given switches and notes what it dropped or closed.
 */
#include "preview/web/engine_switches.h"

namespace EngineSwitches {

namespace {

struct Split {
    QStringList arguments;
    bool unclosedQuote = false;
};

// Quotes may open anywhere in an argument and are not kept: --a="b c" d gives --a=b c and d.
Split splitAsTheEngine(const QString &value)
{
    Split result;
    QString argument;
    bool started = false;
    bool quoted = false;
    for (const QChar c : value) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            // A quote alone starts an argument, so "" followed by a blank yields an empty one,
            // which withSwitches drops with a note.
            started = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (started)
                result.arguments.append(argument);
            argument.clear();
            started = false;
        } else {
            argument += c;
            started = true;
        }
    }
    if (!argument.isEmpty())
        result.arguments.append(argument);
    result.unclosedQuote = quoted;
    return result;
}

// Quoted when it holds a blank; an argument as split holds no quote.
QString written(const QString &argument)
{
    return argument.contains(QLatin1Char(' ')) ? QLatin1Char('"') + argument + QLatin1Char('"') : argument;
}

} // namespace

QStringList split(const QString &value) { return splitAsTheEngine(value).arguments; }

Rewritten withSwitches(const QByteArray &value, const QStringList &ours)
{
    Rewritten result;
    const Split given = splitAsTheEngine(QString::fromLocal8Bit(value));
    if (given.unclosedQuote)
        result.notes << QStringLiteral("a quote left open at its end was closed");
    QStringList kept;
    for (qsizetype i = 0; i < given.arguments.size(); ++i) {
        const QString &argument = given.arguments.at(i);
        // Switches appended after "--" would count as plain arguments by the usual convention.
        // With five arguments and "--" at index 2, the note says 5 - 2 - 1 = 2.
        if (argument == QLatin1String("--")) {
            result.notes << QStringLiteral("\"--\" and the %1 argument(s) after it were dropped")
                                .arg(given.arguments.size() - i - 1);
            break;
        }
        if (argument.isEmpty()) {
            result.notes << QStringLiteral("an empty argument was dropped");
            continue;
        }
        kept << written(argument);
    }
    for (const QString &argument : ours)
        kept << written(argument);
    result.value = kept.join(QLatin1Char(' ')).toLocal8Bit();
    return result;
}

} // namespace EngineSwitches
