/*
 * Turns the raw log text of a workflow run into typed lines ready for display, and sorts task
 * statuses into active, final and failed. _parseOutput splits stored output and hands the pieces
 * to _parseLine, which tries the exact tool patterns first and falls back on keywords in the
 * lower-cased line. The pattern branches rebuild the text and may shorten it, keeping the whole
 * line in full; the keyword branch shows the trimmed line as it is. Nothing is kept between calls
 * except the regular expressions, which are built once on first use.
 */
#include "workflows/run_log.h"

#include <QRegularExpression>

#include <initializer_list>

namespace RunLog {

namespace {

// The values must be written in lower case, because only status is lowered before the comparison.
bool isOneOf(const QString &status, std::initializer_list<const char *> values)
{
    const QString lower = status.toLower();
    for (const char *value : values) {
        if (lower == QLatin1String(value))
            return true;
    }
    return false;
}

// Plain substring search without word boundaries, so "sent" also matches inside a longer word.
// Case is not changed here: the caller passes lower-cased text and lower-case words.
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QString::fromUtf8(word)))
            return true;
    }
    return false;
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.startsWith(QString::fromUtf8(word)))
            return true;
    }
    return false;
}

// The rest shown, cut to kMaxShownRest characters; full is set when cut.
QString cutRest(const QString &rest, const QString &trimmed, std::optional<QString> *full)
{
    // With 200 characters rest comes back unchanged and full stays empty; with 201 the result is
    // the first 200 plus an ellipsis, and full receives the whole line, not just the rest.
    if (rest.size() <= kMaxShownRest)
        return rest;
    *full = trimmed;
    return rest.left(kMaxShownRest) + QChar(0x2026);
}

QString prefixBefore(const QString &trimmed, const QString &marker)
{
    // A missing marker gives -1, and left(-1) would return the whole string, so that case is
    // turned into an empty prefix.
    const qsizetype at = trimmed.indexOf(marker);
    return at < 0 ? QString() : trimmed.left(at);
}

// Group 1 is the tool name and group 2 what follows the colon. A leading time such as "[12:00:01]
// " is matched but not captured, so _parseLine takes it from the line with prefixBefore.
const QRegularExpression &callingRule()
{
    static const QRegularExpression re(
        QString::fromUtf8(
            R"re(^(?:\[\d{2}:\d{2}:\d{2}\]\s+)?Calling tool "([a-zA-Z0-9_\-]+)" with arguments:\s*(.*))re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &returnedRule()
{
    static const QRegularExpression re(
        QString::fromUtf8(R"re(^(?:\[\d{2}:\d{2}:\d{2}\]\s+)?Tool "([a-zA-Z0-9_\-]+)" returned:\s*(.*))re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &resultRule()
{
    static const QRegularExpression re(
        QString::fromUtf8(
            R"re(^(?:\[\d{2}:\d{2}:\d{2}\]\s+)?✓\s+tool\s+([a-zA-Z0-9_\-]+)\s+result:\s*(.*))re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Meant for the lower-cased line, so a-z is enough: "result: {" matches, "result: 5" does not.
const QRegularExpression &keyValueRule()
{
    static const QRegularExpression re(QString::fromUtf8(R"(^[a-z_]+\s*:\s*\{)"));
    return re;
}

} // namespace

bool isActiveStatus(const QString &status) { return isOneOf(status, { "running", "cancelling" }); }

// A status found neither here nor in isActiveStatus is neither active nor final, and RunMonitor
// relies on that third case to count idle polls.
bool isFinalStatus(const QString &status)
{
    return isOneOf(status, { "completed", "failed", "error", "cancelled", "timeout" });
}

bool isFailureStatus(const QString &status)
{
    return isOneOf(status, { "failed", "error", "cancelled", "timeout" });
}

LogLine _parseLine(const QString &line)
{
    const QString t = line.trimmed();
    const QString l = t.toLower();
    LogLine out;
    if (t.isEmpty())
        return out;

    // For example, [12:00:01] Calling tool "search" with arguments: {"q":1} is shown as [12:00:01]
    // 🛠 Calling tool "search" (Arguments: {"q":1}).
    if (const QRegularExpressionMatch m = callingRule().match(t); m.hasMatch()) {
        out.type = LineType::tool;
        const QString rest = cutRest(m.captured(2), t, &out.full);
        out.text = prefixBefore(t, QStringLiteral("Calling tool")) + QString::fromUtf8("🛠 Calling tool \"")
            + m.captured(1) + QStringLiteral("\" (Arguments: ") + rest + QLatin1Char(')');
        return out;
    }
    // Runs before the keyword tests, so a returned text that contains "error" does not change the
    // type.
    if (const QRegularExpressionMatch m = returnedRule().match(t); m.hasMatch()) {
        out.type = LineType::success;
        const QString rest = cutRest(m.captured(2), t, &out.full);
        out.text = prefixBefore(t, QStringLiteral("Tool \"")) + QString::fromUtf8("✓ Tool \"") + m.captured(1)
            + QStringLiteral("\" returned: ") + rest;
        return out;
    }
    if (const QRegularExpressionMatch m = resultRule().match(t); m.hasMatch()) {
        out.type = LineType::success;
        const QString rest = cutRest(m.captured(2), t, &out.full);
        out.text = prefixBefore(t, QString::fromUtf8("✓")) + QString::fromUtf8("✓ Tool ") + m.captured(1)
            + QStringLiteral(" result: ") + rest;
        return out;
    }
    if (t.startsWith(QLatin1String("Args:"))) {
        out.type = LineType::tool;
        // The line starts with the five characters of "Args:", so this takes what follows them;
        // the shown text is then indented by three spaces.
        const QString rest = t.mid(t.indexOf(QLatin1String("Args:")) + 5).trimmed();
        out.text = QStringLiteral("   Args: ") + cutRest(rest, t, &out.full);
        return out;
    }

    out.text = t;
    // The order of these tests decides the type when several words occur: "downstream task failed"
    // is chain, because the chain words are tried before the error words. Moving a branch changes
    // how such mixed lines are shown.
    if (l.contains(QString::fromUtf8("🛠")) || l.startsWith(QLatin1String("calling tool"))
        || l.contains(QLatin1String("calling tool:")))
        out.type = LineType::tool;
    else if ((l.contains(QString::fromUtf8("✓ tool"))
                 || (l.contains(QLatin1String("tool")) && l.contains(QLatin1String("completed"))))
        && !l.contains(QLatin1String("result:")))
        out.type = LineType::success;
    else if (containsAny(l,
                 { "abgeschlossen", "completed", "gesendet", "sent", "ausgefuhrt", "executed", "erfolgreich",
                     "success" }))
        out.type = LineType::success;
    else if (startsWithAny(l, { "✅", "✓" }))
        out.type = LineType::success;
    else if (containsAny(l,
                 { "chain", "run_task_condition", "triggering downstream", "routing condition",
                     "downstream task" }))
        out.type = LineType::chain;
    else if (containsAny(l, { "fehler", "error", "failed", "exception" })
        || l.startsWith(QString::fromUtf8("❌")))
        out.type = LineType::error;
    else if (startsWithAny(l, { "rufe tools", "the ", "die ", "das ", "der ", "i ", "🤖" }))
        out.type = LineType::ai;
    else if (keyValueRule().match(l).hasMatch() || l.startsWith(QString::fromUtf8("🔑")))
        out.type = LineType::tool;
    else
        out.type = LineType::info;
    return out;
}

QList<LogLine> _parseOutput(const QString &text)
{
    QList<LogLine> lines;
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of Windows line ends, so "a\r\n\r\nb" gives
        // two lines, "a" and "b".
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            lines.append(_parseLine(trimmed));
    }
    return lines;
}

QString entryText(const Json &entry)
{
    return entry.is_string() ? JsonUtil::toQt(entry.get<std::string>()) : JsonUtil::dumpString(entry);
}

} // namespace RunLog
