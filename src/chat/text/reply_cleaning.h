#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

// What the chat engine does with a model's reply text: the cleaning of what is
// shown and kept, and the recognition of tool-call forms that cannot work.
// Pure functions; ChatService passes in the settings and state they read.
namespace ChatText {

// The text that is shown and kept in the history: think blocks (when hidden),
// echoed instructions, leaked thought signatures and template tokens, an
// echoed transcript head and runs of blank lines removed; a bare list of file
// paths gets the "filelist://" marker unless the last tool was a search.
// `cutOff`: the answer broke off, so a think block still open when it did
// is reasoning to the end, hidden with the rest.
QString _cleanAssistantResponse(
    const QString &response, bool hideThinkBlocks, const QString &lastExecutedToolName, bool cutOff = false);

// True when the text holds a tool-call form that no parser accepts.
bool _containsMalformedToolCall(const QString &response);
// "tool_code", "xml_tags" or "unknown".
QString _detectToolCallErrorType(const QString &response);
// The guidance text sent back to the model for an error type.
QString _getToolCallErrorMessage(const QString &errorType, const QString &currentModel);

// How a removal pattern is applied. Each pattern is kept in two forms: `source`
// as the system states it, and `linear`, which matches exactly the same text
// but is written (atomic groups, possessive repeats, a look-behind in place of
// a leading optional run) so that no attempt backtracks over the text again.
enum class RemovalDriver {
    Global, // every match, as a global replace
    ForwardChain, // head, then lazy forward searches: stop at the first failed head
    Sentences, // runs of sentences: a failed head fails up to the next terminator
};

struct RemovalPattern {
    const char *name;
    const char *source;
    unsigned flags; // EcmaRegex::Flag
    const char *head; // for the non-global drivers; a prefix of `linear`
    const char *linear;
    RemovalDriver driver;
    // A text that every match holds, compared as the pattern compares (or
    // none): the pattern is not tried on a text without it.
    const char *literal = nullptr;
};

// The cleaning's patterns in the order the steps apply them.
const QList<RemovalPattern> &cleaningPatterns();
// Applies the cleaning pattern `name` (compiled once) to text.
QString applyRemoval(const QString &text, const char *name);
// The blank-line step: every match of \n\s*\n\s*\n replaced by two line feeds.
QString collapseBlankLines(QString text);

struct NamedPattern {
    QString name;
    QRegularExpression pattern;
};
// Every compiled pattern of reply cleaning and malformed-call detection.
QList<NamedPattern> replyPatterns();

} // namespace ChatText
