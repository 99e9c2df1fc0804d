#pragma once

#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "chat/text/reply_cleaning.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Tool calls that a model wrote into its answer instead of using the
// provider's tool-call mechanism. Runs only on answers that arrive without any
// tool call; recognises eight written forms and returns at most one call.
namespace ChatText {

// Empty, or the first call found (forms tried in a fixed order, matches of a
// form in text order). Think blocks are ignored. `availableTools` names the
// positional arguments of Python-style calls.
QList<LLMToolCall> _parseTextToolCalls(const QString &response, const QList<MCPTool> &availableTools);

// The balanced JSON object at the start of the text, or an empty text.
QString _extractBalancedJson(QStringView text);
// The text strictly between the '(' at openIndex and its matching ')'.
std::optional<QString> _extractBalancedParens(QStringView text, qsizetype openIndex);
// The top-level, comma-separated arguments of a call text.
QStringList _splitCallArgs(QStringView text);
// Keyword and positional arguments of a Python-style call.
Json _parsePyCallArgs(
    const QString &toolName, QStringView argumentText, const QList<MCPTool> &availableTools);
Json _parseArgValue(QStringView text);
// A JSON object, "key: value" lines, or inline key-value pairs.
Json _parseLooseParams(QStringView text);
Json _parseLooseValue(QStringView text);

// Integer and real-number literals of the value readers: optional sign,
// digits, optional fraction and exponent (".5" and "5." included).
std::optional<Json> numberLiteral(QStringView text, bool integersOnly = false);

} // namespace ChatText
