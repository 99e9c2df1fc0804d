#pragma once

#include "records/llm_records.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <QCoro/QCoroTask>

class QRegularExpression;

// Reads tool calls that a model wrote into its answer text, for providers
// that get no native tool declarations or answer without a native call.
// Nothing here fails: a malformed candidate is logged and skipped.
class ToolCallExtraction
{
public:
    ToolCallExtraction() = delete;

    // Every call found in the answer, in the order found; calls carry no id.
    static QList<LLMToolCall> _extractToolCalls(const QString &content);

    // Answers longer than this many characters are read on a worker thread.
    static constexpr qsizetype ReadAsideFrom = 32 * 1024;

    // The calls of _extractToolCalls for a caller that awaits them: a short
    // answer is read at once, so a short turn pays no thread hop; a longer one
    // on a worker, so the window never waits on it, the caller resuming on
    // its own thread. The calls are the same either way.
    static QCoro::Task<QList<LLMToolCall>> extractToolCallsAside(QString content);

    // An answer as read from a provider: when it brought no native calls,
    // callsInText says they are still to be read from its content.
    struct PendingAnswer {
        LLMResponse response;
        bool callsInText = false;
    };
    // The answer with the calls of its content in place where they belong.
    static QCoro::Task<LLMResponse> completed(PendingAnswer answer);

    // The balanced JSON object at the start of text (strings and escapes
    // respected), or an empty text when text does not start with "{" or ends first.
    static QString _extractBalancedJson(const QString &text);
    static QList<LLMToolCall> _extractQwenSpecialToolCalls(const QString &text);
    static QList<LLMToolCall> _extractPlainTextToolCalls(const QString &text);
    static QList<LLMToolCall> _extractFunctionSyntaxToolCalls(const QString &text);
    // Where each reference to a call starts ("tool_call", or "name" and a colon).
    static QList<qsizetype> rawReferences(QStringView text);
    // Object notation with bare keys and values turned into JSON text.
    static QString _convertJsObjectToJson(const QString &text);

    // The patterns in use, so a test can check that each one compiles.
    static QList<const QRegularExpression *> patterns();
};
