/*
 * Turns the stored raw output of a workflow's members into typed log lines, and such lines back
 * into plain text for copying. chainLines walks the members and hands each output to _parseOutput,
 * which splits it and passes each piece that is not blank to _parseLine. There the rules are tried
 * in a fixed order and the first match decides the type.
 */
#include "workflows/builder_log.h"

#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>

namespace BuilderLog {

namespace {

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QString::fromUtf8(word)))
            return true;
    }
    return false;
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (text.startsWith(QString::fromUtf8(prefix)))
            return true;
    }
    return false;
}

} // namespace

LogLine _parseLine(const QString &line)
{
    const QString t = line.trimmed();
    const QString l = t.toLower();
    if (t.isEmpty())
        return { LineType::info, t, std::nullopt };

    static const QRegularExpression toolResult(
        QStringLiteral(
            "^(?:\\[\\d{2}:\\d{2}:\\d{2}\\]\\s+)?✓\\s+tool\\s+([a-zA-Z0-9_\\-]+)\\s+result:\\s*(.*)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = toolResult.match(t);
    if (match.hasMatch()) {
        // Whatever stands before the tick, such as "[12:30:05] ", is kept as it was, while the
        // words after it are rewritten in one fixed form.
        const qsizetype mark = t.indexOf(QStringLiteral("✓"));
        const QString prefix = mark < 0 ? QString() : t.left(mark);
        QString result = match.captured(2);
        // A result of 60 code units shows its first 50 plus "...". The whole trimmed line is
        // returned as the third member in either case, even when nothing was cut.
        if (result.size() > kToolResultShown)
            result = result.left(kToolResultShown) + QStringLiteral("...");
        return { LineType::success,
            prefix + QStringLiteral("✓ Tool ") + match.captured(1) + QStringLiteral(" result: ") + result,
            t };
    }
    // Tried before the chain and error rules, so a line holding both "completed" and "error" comes
    // out as success. Reordering these tests changes how such mixed lines are typed.
    if (containsAny(l,
            { "abgeschlossen", "completed", "gesendet", "sent", "ausgefuhrt", "executed", "erfolgreich",
                "success" })
        || startsWithAny(l, { "✅", "✓" }))
        return { LineType::success, t, std::nullopt };
    if (containsAny(l, { "chain", "run_task_condition" }))
        return { LineType::chain, t, std::nullopt };
    if (containsAny(l, { "fehler", "error", "failed", "exception" }) || l.startsWith(QStringLiteral("❌")))
        return { LineType::error, t, std::nullopt };
    // The trailing blank in "the " or "i " makes the prefix a whole word: "the file" matches,
    // "then" does not.
    if (startsWithAny(l, { "calling tools", "rufe tools", "the ", "die ", "das ", "der ", "i ", "🤖" }))
        return { LineType::ai, t, std::nullopt };
    // Matched against the lowercased text, so "Tool_Args: {" counts as well.
    static const QRegularExpression keyObject(QStringLiteral("^[a-z_]+\\s*:\\s*\\{"));
    if (keyObject.match(l).hasMatch() || startsWithAny(l, { "🔑", "🛠" }))
        return { LineType::tool, t, std::nullopt };
    return { LineType::info, t, std::nullopt };
}

QList<LogLine> _parseOutput(const QString &output)
{
    QList<LogLine> lines;
    for (const QString &piece : output.split(QLatin1Char('\n'))) {
        // Trimming also takes off the carriage return that a CRLF line end leaves after the split.
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            lines.append(_parseLine(trimmed));
    }
    return lines;
}

QList<LogLine> chainLines(const QList<TaskModel> &chain)
{
    QList<LogLine> lines;
    for (const TaskModel &member : chain) {
        // A member without output is skipped before its heading, so it leaves neither a blank line
        // nor a name.
        if (!member.outputRaw || member.outputRaw->isEmpty())
            continue;
        lines.append({ LineType::chain, QString(), std::nullopt });
        lines.append(
            { LineType::chain, QStringLiteral("─── ") + member.name + QStringLiteral(" ───"), std::nullopt });
        lines.append(_parseOutput(*member.outputRaw));
    }
    return lines;
}

QString copyText(const QList<LogLine> &lines)
{
    QStringList texts;
    for (const LogLine &line : lines)
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}

} // namespace BuilderLog
