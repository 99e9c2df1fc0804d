#pragma once

#include "records/llm_records.h"

#include <QList>
#include <QString>
#include <QStringView>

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

    // The balanced JSON object at the start of text (strings and escapes
    // respected), or an empty text when text does not start with "{" or ends first.
    static QString _extractBalancedJson(const QString &text);
    static QList<LLMToolCall> _extractQwenSpecialToolCalls(const QString &text);
    static QList<LLMToolCall> _extractPlainTextToolCalls(const QString &text);
    static QList<LLMToolCall> _extractFunctionSyntaxToolCalls(const QString &text);
    // Where each reference to a call starts ("tool_call", or "name" and a colon).
    static QList<qsizetype> _rawReferences(QStringView text);
    // Object notation with bare keys and values turned into JSON text.
    static QString _convertJsObjectToJson(const QString &text);

    // The patterns in use, so a test can check that each one compiles.
    static QList<const QRegularExpression *> patterns();
};
