#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Text rules of the message bubble, without widgets.
namespace ChatContent {

// "14s- 09:05:17 (00:14)": the gap to the previous shown message, the clock
// time, and for answers the time since the prompt.
QString _formatTimestamp(const QDateTime &timestamp, const std::optional<QDateTime> &previousMessageTime,
    const std::optional<QDateTime> &lastUserMessageTime, bool isUser);

// "1.5 KB" and the like.
QString _formatFileSize(qint64 bytes);

// A long prompt is shown as a preview: at most 6 lines and 280 characters.
struct PromptPreview {
    bool truncated = false;
    QString text; // the whole prompt, or the preview without the "..."
    qsizetype hiddenChars = 0;
};
inline constexpr qsizetype PromptPreviewChars = 280;
inline constexpr qsizetype PromptPreviewLines = 6;
PromptPreview userPromptPreview(const QString &prompt);

// Whether a markdown answer gets the "View full screen" button: tables, long
// lines, separated values or a csv fence, and no link in the text.
bool needsFullScreenButton(const QString &text);

// Tool-call header: several lines when the text holds a line break or the two
// characters backslash and n; the one-line form folds both into blanks.
bool _hasMultipleLines(const QString &text);
QString _singleLineContent(const QString &text);

// A tool message without result whose text looks cut short.
bool toolResultLooksIncomplete(const QString &text);

} // namespace ChatContent
