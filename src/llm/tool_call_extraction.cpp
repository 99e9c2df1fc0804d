/*
 * Turns answer text into tool calls by trying one written form after another. Tags are read from
 * the text as it came, the other forms from a copy with its square brackets repaired. Tags and
 * fenced blocks both add to one list; each later form is tried only while that list is still
 * empty. The awaiting entry points wrap this same search and differ only in the thread it runs on.
 */
#include "llm/tool_call_extraction.h"

#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/run_aside.h"
#include "llm/tool_call_reading.h"

#include <QRegularExpression>

using namespace ToolCallReading;

QList<const QRegularExpression *> ToolCallExtraction::patterns()
{
    // Borrowed pointers to the shared pattern objects, not for the caller to delete. A pattern
    // added elsewhere is covered only once it is listed here.
    return { &invalidBracketOpen(), &invalidBracketClose(), &specialToken(), &calledToolName(),
        &argumentsStart(), &functionSyntax() };
}

QCoro::Task<QList<LLMToolCall>> ToolCallExtraction::extractToolCallsAside(QString content)
{
    // The limit itself still counts as short: 32768 characters are read at once, 32769 go to the
    // worker.
    if (content.size() <= ReadAsideFrom)
        co_return _extractToolCalls(content);
    // The worker reads its own copy: the turn that asked may have been
    // stopped by the time it is done, and its result is then dropped.
    auto read = [content = std::move(content)] { return _extractToolCalls(content); };
    const QFuture<QList<LLMToolCall>> reading = runAside(std::move(read));
    co_return co_await reading;
}

QCoro::Task<LLMResponse> ToolCallExtraction::completed(PendingAnswer answer)
{
    // This replaces the whole list, even with an empty one, so the flag must stay false when
    // native calls are present.
    if (answer.callsInText)
        answer.response.toolCalls = co_await extractToolCallsAside(answer.response.content);
    co_return std::move(answer.response);
}

QList<LLMToolCall> ToolCallExtraction::_extractToolCalls(const QString &content)
{
    QList<LLMToolCall> calls;

    // This only logs; the search below still runs.
    if (content.contains(QStringLiteral("\"tool_code\""))) {
        appLogger().error(
            QStringLiteral("⚠️ WARNING: Found INVALID \"tool_code\" format in LLM response"));
        appLogger().error(
            QStringLiteral(" \"tool_code\" is NOT SUPPORTED - only \"tool_call\" format is valid"));
        appLogger().error(QStringLiteral("This will prevent tool execution. Please fix LLM instructions."));
        appLogger().error(QStringLiteral("Response preview: ") + content.left(300) + QStringLiteral("..."));
    }

    extractTags(content, &calls);

    appLogger().info(
        QStringLiteral("Parsing LLM response for tool calls. Content length: %1").arg(content.size()));
    appLogger().info(QStringLiteral("FULL LLM CONTENT: ") + logPreview(content));

    const QString copy = repairSquareBrackets(content);
    if (copy != content)
        appLogger().info(QStringLiteral("PROCESSED CONTENT (after fixing JSON syntax): ") + logPreview(copy));

    extractFenced(copy, &calls);

    // Raw search would meet the objects inside tags and fences again, so without this check one
    // call could be listed twice.
    if (calls.isEmpty())
        extractRaw(copy, &calls);

    if (calls.isEmpty()) {
        appLogger().info(QStringLiteral("Checking for <|tool_call|> special token syntax..."));
        const QList<LLMToolCall> special = _extractQwenSpecialToolCalls(copy);
        if (!special.isEmpty()) {
            appLogger().info(QStringLiteral("Successfully extracted %1 tool calls from <|tool_call|> syntax")
                                 .arg(special.size()));
            calls += special;
        }
    }

    if (calls.isEmpty()) {
        appLogger().info(QStringLiteral("No JSON tool calls found, trying plain text parsing..."));
        calls += _extractPlainTextToolCalls(copy);
    }

    if (calls.isEmpty()) {
        appLogger().info(
            QStringLiteral("No plain text tool calls found, trying <function=...> syntax parsing..."));
        calls += _extractFunctionSyntaxToolCalls(copy);
    }

    appLogger().info(QStringLiteral("Final extracted tool calls: %1").arg(calls.size()));
    return calls;
}

QString ToolCallExtraction::_extractBalancedJson(const QString &text)
{
    return JsonUtil::balancedObjectAt(text);
}
