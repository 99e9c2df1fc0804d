/*
 * Builds the strings shown around a message (time line, file size, prompt preview, one-line form)
 * and answers yes/no questions about the shape of a text. Each function works from its arguments
 * alone. Nothing is kept between calls except two regular expressions, compiled once. The yes/no
 * answers are heuristics on lengths, substrings and patterns.
 */
#include "content/message_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace ChatContent {

namespace {

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString _formatTimestamp(const QDateTime &timestamp, const std::optional<QDateTime> &previousMessageTime,
    const std::optional<QDateTime> &lastUserMessageTime, bool isUser)
{
    const QTime clock = timestamp.time();
    QString line = twoDigits(clock.hour()) + QLatin1Char(':') + twoDigits(clock.minute()) + QLatin1Char(':')
        + twoDigits(clock.second());
    if (!isUser && lastUserMessageTime) {
        // Whole seconds, held at 0 when the prompt's time lies after the answer's. 65 s gives
        // "(01:05)"; from one hour on the form gains a field, so 3725 s gives "(01:02:05)".
        const qint64 s = std::max<qint64>(0, lastUserMessageTime->msecsTo(timestamp) / 1000);
        const qint64 m = s / 60;
        if (m < 60)
            line += QStringLiteral(" (") + twoDigits(m) + QLatin1Char(':') + twoDigits(s % 60)
                + QLatin1Char(')');
        else
            line += QStringLiteral(" (") + twoDigits(m / 60) + QLatin1Char(':') + twoDigits(m % 60)
                + QLatin1Char(':') + twoDigits(s % 60) + QLatin1Char(')');
    }
    if (previousMessageTime) {
        const qint64 gap = std::max<qint64>(0, previousMessageTime->msecsTo(timestamp) / 1000);
        line = QString::number(gap) + QStringLiteral("s- ") + line;
    }
    return line;
}

QString _formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes >= 1073741824)
        return QString::number(bytes / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

PromptPreview userPromptPreview(const QString &prompt)
{
    // Only the preview's room is read: a prompt of megabytes costs no more
    // than its first lines. The preview ends at the line break that ends its
    // last line, or at its last character, whichever comes first.
    const QStringView room = QStringView(prompt).left(PromptPreviewChars);
    qsizetype lineEnd = -1;
    int breaks = 0;
    // Ends with lineEnd at the sixth break, or at -1 when the room holds fewer, so lineEnd may be
    // used only once breaks has reached the limit.
    while (breaks < PromptPreviewLines && (lineEnd = room.indexOf(QLatin1Char('\n'), lineEnd + 1)) >= 0)
        ++breaks;
    PromptPreview preview;
    if (breaks < PromptPreviewLines && prompt.size() <= PromptPreviewChars) {
        preview.text = prompt;
        return preview;
    }
    // The break that ends the sixth line counts as hidden: six one-letter lines, each with its
    // break, are 12 characters, of which 11 are shown and 1 is hidden. A prompt of 300 characters
    // without a break shows 280 and hides 20.
    preview.text = breaks == PromptPreviewLines ? prompt.left(lineEnd) : room.toString();
    preview.truncated = true;
    preview.hiddenChars = prompt.size() - preview.text.size();
    return preview;
}

bool needsFullScreenButton(const QString &text)
{
    static const QRegularExpression markdownLink(QStringLiteral(R"(\[.+?\]\(https?://.+?\))"));
    if (text.contains(QLatin1String("http")) || text.contains(QLatin1String("[Link]"))
        || markdownLink.match(text).hasMatch())
        return false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (text.contains(QLatin1Char('|'))) {
        for (const QString &line : lines) {
            const QString t = line.trimmed();
            if (t.startsWith(QLatin1Char('|')) && t.endsWith(QLatin1Char('|')))
                return true;
        }
    }
    for (const QString &line : lines) {
        if (line.size() > 150 && !line.contains(QLatin1String("http")))
            return true;
    }
    // The split keeps the empty piece after a final break, so five lines that end in a break
    // already count as six. At least four pieces must hold a comma or semicolon.
    if (lines.size() > 5) {
        int separated = 0;
        for (const QString &line : lines) {
            if (line.contains(QLatin1Char(',')) || line.contains(QLatin1Char(';')))
                ++separated;
        }
        if (separated > 3)
            return true;
    }
    return text.contains(QLatin1String("```csv"));
}

bool _hasMultipleLines(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1String("\\n"));
}

QString _singleLineContent(const QString &text)
{
    QString s = text;
    // Both kinds of break become blanks before white space is folded, so a break next to spaces
    // still leaves a single blank.
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1String("\\n"), QLatin1String(" "));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    s.replace(spaces, QStringLiteral(" "));
    return s.trimmed();
}

// Below 200 characters the layout does not matter; from 200 to 499 the text must also lack a line
// break; from 500 on the answer is false.
bool toolResultLooksIncomplete(const QString &text)
{
    return text.size() < 200 || (!text.contains(QLatin1Char('\n')) && text.size() < 500);
}

} // namespace ChatContent
