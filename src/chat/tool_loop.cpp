// The tool loop: runs the tool calls of one model answer, records each as a
// tool message, and decides whether the turn goes on with another round.
#include "chat/tool_loop.h"

#include "chat/chat_service_context.h"
#include "chat/chat_state.h"
#include "chat/chunked_downloads.h"

#include "chat/text/tool_argument_validation.h"
#include "chat/text/tool_result_filter.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "core/logger.h"

#include <QPointer>
#include <QStringList>

namespace {

// Sent as an error result by answerToolCodeFormat, while the tool message itself carries only a
// short sentence. The wording is part of the behaviour, since the model has to copy the shown
// shape on its next attempt.
const QString kToolCodeGuidance = QStringLiteral(
    "ERROR: You used the WRONG format! \n\nFORBIDDEN FORMAT (what you did):\n"
    "{\"tool_code\": \"print(matplotlib_create_line_plot(...))\"}\n\nREQUIRED FORMAT (what you must use):\n"
    "{\n  \"tool_call\": {\n    \"name\": \"matplotlib_create_line_plot\",\n"
    "    \"arguments\": {\"datasets\": [...], ...}\n  }\n}\n\nCRITICAL RULES:\n"
    "1. NEVER use \"tool_code\" - it does NOT work\n2. NEVER use print() statements\n"
    "3. ALWAYS use \"tool_call\" with \"name\" and \"arguments\"\n"
    "4. Execute the tool call again using the CORRECT format shown above");

// Prefixes that some models put before a tool's name, stripped in this order.
const QStringList kToolNamePrefixes = { QStringLiteral("Ostrel."), QStringLiteral("matplotlib.") };

} // namespace

ToolLoop::ToolLoop(ChatState &state, const ChatServiceContext &services, ChatEngineHost &host,
    ChunkedDownloads &downloads, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_host(host)
    , m_downloads(downloads)
{
}

// Both sets go together because runToolCall treats a match in either one as a repetition. Clearing
// only one would still block a call that is meant to be allowed again.
void ToolLoop::forgetSeenCalls()
{
    m_seenToolCallIds.clear();
    m_seenToolCallSignatures.clear();
}

// Full reset. Unlike resetStepCounters it also gives back the one tolerated parameter validation
// failure.
void ToolLoop::resetTurnCounters()
{
    m_toolIterationCount = 0;
    m_parameterValidationRetryCount = 0;
    forgetSeenCalls();
}

// Leaves m_parameterValidationRetryCount alone, so a validation retry already used still counts
// after this reset.
void ToolLoop::resetStepCounters()
{
    m_toolIterationCount = 0;
    forgetSeenCalls();
}

// Without an LLM service the answer is 0, which recordToolOutput reads as no limit, as it does any
// value below 1.
int ToolLoop::maxToolOutputChars() const
{
    LLMService *llm = m_services.llmService;
    return llm ? llm->activeMaxToolOutputChars() : 0;
}

// Tool messages of a round must be added through here. The id noted in the set is what
// keepAnsweredCalls later compares with the calls listed on the assistant message.
void ToolLoop::addToolMessage(ChatMessage message, QSet<QString> *answered)
{
    // The id has to be read before the next line moves the message away.
    answered->insert(message.id);
    m_state.addMessage(std::move(message));
}

void ToolLoop::keepAnsweredCalls(const QString &assistantMessageId, const QSet<QString> &answered)
{
    // A call listed on the assistant message without a tool message that
    // answers it makes strict OpenAI-protocol servers refuse every later
    // request of the chat, so calls that were not run come off the list.
    const qsizetype index = assistantMessageId.isEmpty() ? -1 : m_state.indexOfMessage(assistantMessageId);
    // An empty or unknown message id gives a negative index, and a message without a call list has
    // nothing to trim. Both cases leave the chat untouched.
    if (index < 0 || !m_state.messages().at(index).pendingToolCalls)
        return;
    // Works on a copy, because the stored message is replaced as a whole through updateMessage.
    ChatMessage message = m_state.messages().at(index);
    QList<ToolCallRecord> kept;
    for (const ToolCallRecord &call : std::as_const(*message.pendingToolCalls)) {
        if (answered.contains(call.id))
            kept.append(call);
    }
    // Equal sizes mean that no call was dropped, so the message is not updated needlessly. With
    // calls a, b and c of which only a was answered, kept has one entry and the log reports two
    // dropped.
    if (kept.size() == message.pendingToolCalls->size())
        return;
    appLogger().info(QStringLiteral("Dropped %1 unanswered tool call(s) from the assistant message")
                         .arg(message.pendingToolCalls->size() - kept.size()));
    message.pendingToolCalls = kept;
    m_state.updateMessage(index, std::move(message));
}

// Ends the loop's visible activity and zeroes the round count, so the next round starts counting
// from one. The sets of seen calls stay filled until one of the resets clears them.
void ToolLoop::stopLoop()
{
    m_state.setProcessingType(ProcessingType::none);
    m_toolIterationCount = 0;
}

void ToolLoop::endLoopOnFailure()
{
    appLogger().error(
        QStringLiteral("🛑 Tool execution failed - stopping agentic loop (one tool returned an error)"));
    m_parameterValidationRetryCount = 0;
    stopLoop();
}

// Returns true when the turn must not go back to the model, having already set the state for that.
// Errors are looked at before the stop flag, so a failed batch takes the failure path even when
// the flag is set.
bool ToolLoop::loopEndsAfterBatch(const QList<MCPToolResult> &results)
{
    for (const MCPToolResult &result : results) {
        if (!result.isError)
            continue;
        // answerFailedCall sets the count to 1 when a call's failure text mentions parameter
        // validation. That error is then skipped here, so the model sees it and can correct its
        // arguments, while another kind of error in the same batch still ends the loop.
        if (m_parameterValidationRetryCount == 1
            && result.firstText().contains(QStringLiteral("Parameter validation")))
            continue;
        endLoopOnFailure();
        return true;
    }
    // This exit only clears the processing type. The round count is kept, unlike on the failure
    // path, which goes through stopLoop.
    if (m_state.steps().stopAfterTool) {
        appLogger().info(QStringLiteral(
            "🛑 TOOL_STOP: not feeding tool result back to LLM (@@TOOL_STOP@@ / [STOP] flag active)"));
        m_state.setProcessingType(ProcessingType::none);
        return true;
    }
    return false;
}

namespace {

// The tool's name without the prefixes some models put before it.
QString normalizedToolName(const QString &requested)
{
    QString name = requested;
    // The list is walked once, in order, and the shortened name is tested against the next prefix.
    // A name with both prefixes in list order loses both; in the opposite order only the outer one
    // goes. For example, "matplotlib.plot" becomes "plot".
    for (const QString &prefix : kToolNamePrefixes) {
        if (!name.startsWith(prefix))
            continue;
        const QString old = name;
        name = name.mid(prefix.size());
        // chopped(1) takes off the trailing dot, so the log shows the bare prefix.
        appLogger().warning(
            QStringLiteral("Removed %1 prefix from tool name: %2 -> %3").arg(prefix.chopped(1), old, name));
    }
    return name;
}

// Logs types and sizes only, never the contents, as an item may hold megabytes of base64.
void logRawResult(const MCPToolResult &raw)
{
    appLogger().info(QStringLiteral("🔍 Tool result has %1 content items:").arg(raw.content.size()));
    for (const MCPContent &item : std::as_const(raw.content)) {
        appLogger().info(QStringLiteral("   - type=%1 mime=%2 hasData=%3 (%4) hasText=%5 (%6)")
                             .arg(item.type, item.mimeType.value_or(QStringLiteral("none")),
                                 item.data ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(item.data ? item.data->size() : 0)
                             .arg(item.text ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(item.text ? item.text->size() : 0));
    }
}

// The result as the model gets it; never empty, or the loop would stall.
MCPToolResult filteredForModel(const MCPToolResult &raw, const Json &arguments, const QString &name)
{
    // Takes the converted arguments of the call, because the filter decides with their help what
    // counts as file output.
    MCPToolResult filtered = ToolResultFilter::filterToolResultForLLM(raw, arguments);
    if (!filtered.content.isEmpty())
        return filtered;
    appLogger().error(
        QStringLiteral("🚨 CRITICAL BUG DETECTED: Filtering removed ALL content from tool result!"));
    appLogger().error(QStringLiteral("   Original result had %1 content items").arg(raw.content.size()));
    appLogger().error(QStringLiteral("   This will break the agentic loop - adding placeholder content"));
    filtered = MCPToolResult::text(QStringLiteral("Tool \"") + name
            + QStringLiteral("\" executed successfully. Result contained binary/non-text "
                             "data that was filtered out for LLM processing."),
        false);
    appLogger().warning(QStringLiteral("✅ Replaced empty result with placeholder text for LLM"));
    return filtered;
}

// For the log only. It looks at the first item alone and prefers its text, cut by shortenForLog,
// to a note about its data.
QString resultPreview(const MCPToolResult &raw)
{
    if (raw.content.isEmpty())
        return QStringLiteral("Success");
    const MCPContent &first = raw.content.first();
    if (first.text)
        return shortenForLog(*first.text, 100);
    if (first.data)
        return QStringLiteral("Binary data (") + first.mimeType.value_or(QStringLiteral("unknown type"))
            + QLatin1Char(')');
    return QStringLiteral("Success");
}

} // namespace

// Runs one round from the model's answer to the decision about what follows. The calls run one
// after another, each awaited before the next starts, and share the ToolRound, which gathers their
// results and answered ids. The response and the id are taken by value, so they live in the
// coroutine frame across the suspensions.
QCoro::Task<ToolLoop::Continuation> ToolLoop::_handleToolCalls(
    LLMResponse response, QString assistantMessageId)
{
    ToolRound round;
    round.assistantMessageId = assistantMessageId;
    // The turn is noted before the first suspension. Later checks compare against it to notice
    // that the user stopped the turn while a tool was running.
    round.turn = m_state.turnId();

    if (!beginToolRound(response, &round))
        co_return Continuation {};
    // Checked after beginToolRound, so each wrongly formatted answer uses up an iteration and the
    // retries cannot go on forever. None of the calls in such an answer is run.
    if (response.content.contains(QStringLiteral("\"tool_code\""))) {
        answerToolCodeFormat(response, &round);
        co_return Continuation { Continuation::Kind::retry, round.turn, {} };
    }
    for (const LLMToolCall &call : std::as_const(response.toolCalls)) {
        // On a stop, round.next is still the default Continuation unless answerRepeatedCall has
        // set it. No member is touched here, which matters because the loop object may be gone by
        // then.
        if (co_await runToolCall(call, &round) == CallOutcome::stop)
            co_return round.next;
    }
    co_return continueAfterTools(&round);
}

// Counts the round and refuses it once the limit is passed. continueAfterTools already stops at
// the limit, but a format retry or a repeated call leads to another model answer without that
// check, so this one catches them: with a limit of 5, the sixth round is refused.
bool ToolLoop::beginToolRound(const LLMResponse &response, ToolRound *round)
{
    ++m_toolIterationCount;
    if (m_toolIterationCount > MaxToolIterations) {
        appLogger().error(QStringLiteral("⚠️ Max tool iterations (5) reached - stopping agentic loop"));
        stopLoop();
        // Nothing has been answered in this round yet, so every call listed on the assistant
        // message comes off.
        keepAnsweredCalls(round->assistantMessageId, round->answered);
        m_state.addMessage(ChatMessage::text(ChatState::newId(),
            QStringLiteral(
                "Maximum tool iteration limit reached. Please refine your request or ask for help."),
            ChatRole::assistant));
        return false;
    }
    m_state.setProcessingType(ProcessingType::mcp);
    appLogger().info(QStringLiteral("Starting tool call handling for %1 tools (iteration %2/%3)")
                         .arg(response.toolCalls.size())
                         .arg(m_toolIterationCount)
                         .arg(MaxToolIterations));
    return true;
}

void ToolLoop::answerToolCodeFormat(const LLMResponse &response, ToolRound *round)
{
    appLogger().error(QStringLiteral("CRITICAL: LLM used INVALID \"tool_code\" format"));
    appLogger().error(QStringLiteral("Only \"tool_call\" format is supported"));
    // Every listed call gets the guidance as its answer.
    QList<LLMToolCall> calls = response.toolCalls;
    // The format can appear in plain content with no parsed call at all. One blank call then
    // stands in, so the guidance still reaches the chat under a new id.
    if (calls.isEmpty())
        calls.append(LLMToolCall {});
    for (const LLMToolCall &call : std::as_const(calls)) {
        ChatMessage message = ChatMessage::text(call.id.value_or(ChatState::newId()),
            QStringLiteral("Invalid tool format detected. Please retry with correct \"tool_call\" format."),
            ChatRole::tool);
        message.toolResult = MCPToolResult::text(kToolCodeGuidance, true);
        addToolMessage(std::move(message), &round->answered);
    }
    appLogger().warning(QStringLiteral("Retrying LLM call due to invalid tool_code format..."));
}

// Takes one call through the repetition check, the lookup, the run and the recording of its
// answer. A result of next lets the remaining calls of the batch run, even after a failure; stop
// abandons them.
QCoro::Task<ToolLoop::CallOutcome> ToolLoop::runToolCall(LLMToolCall call, ToolRound *round)
{
    // The object can be destroyed while the tool runs, so members may be used after the await only
    // if this pointer is still set.
    QPointer<ToolLoop> self(this);
    // A missing or empty id is replaced by a new one, so the tool message has an id of its own in
    // either case.
    const QString callId = call.id && !call.id->isEmpty() ? *call.id : ChatState::newId();
    const QString argumentsJson = JsonUtil::dump(call.arguments);
    appLogger().info(QStringLiteral("Tool Call: %1 with parameters: %2")
                         .arg(call.name, ToolArguments::argumentText(call.arguments)));
    appLogger().info(QStringLiteral("🔧 Tool call: %1(%2)").arg(call.name, shortenForLog(argumentsJson, 80)));

    const QString name = normalizedToolName(call.name);
    // Built from the name without prefixes, so a call spelled with a prefix and the same call
    // without it count as one.
    const QString signature = name + QLatin1Char('|') + argumentsJson;
    const bool duplicateId = call.id && m_seenToolCallIds.contains(*call.id);
    const bool duplicateSignature = m_seenToolCallSignatures.contains(signature);
    if (duplicateId || duplicateSignature) {
        answerRepeatedCall(name, callId, duplicateId, duplicateSignature, round);
        co_return CallOutcome::stop;
    }
    // Noted before the lookup and the run, so a call counts as seen whatever becomes of it. A
    // second identical call in the same batch is caught too.
    if (call.id)
        m_seenToolCallIds.insert(*call.id);
    m_seenToolCallSignatures.insert(signature);

    const std::optional<MCPTool> tool = findTool(name);
    if (!tool) {
        answerMissingTool(name, callId, round);
        co_return CallOutcome::next;
    }
    const ToolExecution run = co_await executeToolCall(name, call.arguments, *tool);
    if (!self)
        co_return CallOutcome::stop;
    // The turn can end during the await even though the object lives on. Earlier calls of the
    // batch keep their answers, while this call and those after it come off the assistant message.
    if (!m_state.turnAlive(round->turn)) {
        // Stopped while the call ran: its result is dropped.
        keepAnsweredCalls(round->assistantMessageId, round->answered);
        co_return CallOutcome::stop;
    }
    // These two cases are the ones in which run.raw may be unset. They must be handled first,
    // because recordToolOutput dereferences it unconditionally.
    if (run.validationError || !run.failure.isEmpty()) {
        answerFailedCall(call, name, callId, run, round);
        co_return CallOutcome::next;
    }
    co_return recordToolOutput(call, name, callId, run, round);
}

// Answers the call without running it and hands the model a hint to move on. The answer is not
// added to round->results, so the repetition itself does not count as a failure.
void ToolLoop::answerRepeatedCall(
    const QString &name, const QString &callId, bool duplicateId, bool duplicateSignature, ToolRound *round)
{
    appLogger().warning(
        QStringLiteral("⚠️ Repeated tool call detected for \"%1\" (duplicate ID: %2, duplicate "
                       "signature: %3). Returning previous result and guiding next step.")
            .arg(name, duplicateId ? QStringLiteral("true") : QStringLiteral("false"),
                duplicateSignature ? QStringLiteral("true") : QStringLiteral("false")));
    const QString guidance = QStringLiteral("The tool \"") + name
        + QStringLiteral("\" was already executed successfully and its return data is already in the "
                         "conversation above. Do NOT call \"")
        + name
        + QStringLiteral("\" with identical parameters again. If you need another tool to complete the "
                         "task (such as querying devices or sensor data with the retrieved "
                         "coordinates/IDs), call the next tool now. Otherwise, use the existing results in "
                         "context to formulate your final response immediately.");
    Json content = Json::object();
    content["tool"] = name.toStdString();
    content["id"] = callId.toStdString();
    content["tool_executed"] = true;
    content["tool_result"] = guidance.toStdString();
    ChatMessage message = ChatMessage::text(callId, JsonUtil::dump(content), ChatRole::tool);
    message.toolResult = MCPToolResult::text(guidance, false);
    message.lastCalledToolName = name;
    addToolMessage(std::move(message), &round->answered);
    // The batch stops at the repetition, so the calls listed after it never run and must be taken
    // off.
    keepAnsweredCalls(round->assistantMessageId, round->answered);

    // The calls run before the repetition still decide the turn.
    if (loopEndsAfterBatch(round->results))
        return;
    round->next = Continuation { Continuation::Kind::afterRepeatedCall, round->turn, name };
}

// Exact, case-sensitive match. The tool is returned by value, so it remains valid during the
// awaited run even if the host's list changes.
std::optional<MCPTool> ToolLoop::findTool(const QString &name) const
{
    const QList<MCPTool> tools = m_host.allTools();
    for (const MCPTool &candidate : tools) {
        if (candidate.name == name)
            return candidate;
    }
    return std::nullopt;
}

// The full list goes to the log, the error result names at most ten: with twelve tools, ten names
// and "...". Being an error, the result ends the loop once the rest of the batch has run.
void ToolLoop::answerMissingTool(const QString &name, const QString &callId, ToolRound *round)
{
    QStringList names;
    for (const MCPTool &candidate : m_host.allTools())
        names << candidate.name;
    appLogger().error(QStringLiteral("Tool \"%1\" not found in available tools").arg(name));
    appLogger().error(QStringLiteral("Available tools: ") + names.join(QStringLiteral(", ")));
    const MCPToolResult error = MCPToolResult::text(QStringLiteral("Error: Tool \"") + name
            + QStringLiteral("\" does not exist. Available tools: ")
            + names.mid(0, 10).join(QStringLiteral(", "))
            + (names.size() > 10 ? QStringLiteral("...") : QString()),
        true);
    round->results.append(error);
    ChatMessage message = ChatMessage::text(callId,
        QStringLiteral("Tool error: \"") + name
            + QStringLiteral("\" is not available. Please use one of the available tools."),
        ChatRole::tool);
    message.toolResult = error;
    addToolMessage(std::move(message), &round->answered);
}

// Reports failures through ToolExecution instead of throwing standard exceptions: a validation
// error, a failure text or a raw result. The parameters are copies because the caller's objects
// need not outlast a suspension, and after the awaits only the local run is used.
QCoro::Task<ToolLoop::ToolExecution> ToolLoop::executeToolCall(QString name, Json arguments, MCPTool tool)
{
    LLMService *llm = m_services.llmService;
    ToolExecution run;
    // Set up front, so the arguments are present even if the coercion throws.
    run.converted = arguments;
    try {
        run.converted = ToolArguments::_coerceToolArgumentsToSchema(name, arguments, tool);
        run.validationError = ToolArguments::_validateToolParameters(
            name, run.converted, tool, llm && llm->enableToolParameterAutoRecovery());
        if (!run.validationError) {
            QStringList keys;
            // Only an object has keys, so for any other value the is_object test leaves the list
            // empty.
            for (auto it = run.converted.begin(); run.converted.is_object() && it != run.converted.end();
                 ++it)
                keys << QString::fromStdString(it.key());
            appLogger().info(QStringLiteral("🔧 Processing tool: %1 with arguments: [%2]")
                                 .arg(name, keys.join(QStringLiteral(", "))));
            if (name == QStringLiteral("download_file")) {
                appLogger().info(QStringLiteral("Using FileDownloadService for chunked download"));
                run.raw = co_await m_downloads._executeChunkedDownload(run.converted);
            } else if (m_services.mcpManager) {
                run.raw = co_await m_services.mcpManager->callTool(name, run.converted);
            } else {
                // Caught just below and turned into a failure text like an exception from the tool
                // call itself.
                throw std::runtime_error("no tool servers");
            }
        }
    } catch (const std::exception &e) {
        run.failure = QString::fromUtf8(e.what());
        // An empty failure means success to runToolCall, so an exception without a message needs
        // some text here.
        if (run.failure.isEmpty())
            run.failure = QStringLiteral("unknown failure");
    }
    co_return run;
}

// A validation error found before the run is passed on word for word and returns early, without
// touching the retry count. A failure thrown during the run is wrapped in an error text that keeps
// the original wording, which loopEndsAfterBatch searches.
void ToolLoop::answerFailedCall(const LLMToolCall &call, const QString &name, const QString &callId,
    const ToolExecution &run, ToolRound *round)
{
    if (run.validationError) {
        appLogger().error(
            QStringLiteral("Parameter validation failed for %1: %2").arg(name, *run.validationError));
        const MCPToolResult error = MCPToolResult::text(*run.validationError, true);
        round->results.append(error);
        ChatMessage message = ChatMessage::text(callId, *run.validationError, ChatRole::tool);
        message.toolResult = error;
        addToolMessage(std::move(message), &round->answered);
        return;
    }
    appLogger().error(QStringLiteral("Tool Error: %1 - %2").arg(name, run.failure));
    const MCPToolResult error = MCPToolResult::text(
        QStringLiteral("Error calling ") + name + QStringLiteral(": ") + run.failure, true);
    round->results.append(error);
    ChatMessage message = ChatMessage::text(callId,
        QStringLiteral("Tool error: ") + call.name + QStringLiteral(" failed with: ") + run.failure,
        ChatRole::tool);
    message.toolResult = error;
    addToolMessage(std::move(message), &round->answered);
    // Must happen before the batch is judged: with the count at 1, loopEndsAfterBatch skips this
    // error and the model gets another round.
    if (run.failure.contains(QStringLiteral("Parameter validation"))
        && m_parameterValidationRetryCount == 0) {
        appLogger().warning(QStringLiteral(
            "⚠️ Parameter validation error detected - will retry once with corrective prompt"));
        m_parameterValidationRetryCount = 1;
    }
}

// Checks the size before any tool message is added, so an oversized output never enters the chat
// as one.
ToolLoop::CallOutcome ToolLoop::recordToolOutput(const LLMToolCall &call, const QString &name,
    const QString &callId, const ToolExecution &run, ToolRound *round)
{
    const MCPToolResult &raw = *run.raw;
    logRawResult(raw);
    const MCPToolResult filtered = filteredForModel(raw, run.converted, name);
    round->results.append(filtered);
    logToolResult(name, QStringLiteral("Success: %1 content items").arg(raw.content.size()));

    qint64 size = 0;
    // Measures the filtered text, not the raw result, so dropped binary data does not count
    // against the limit.
    for (const MCPContent &item : std::as_const(filtered.content))
        size += item.text ? item.text->size() : 0;
    const int limit = maxToolOutputChars();
    // An output of exactly the limit still passes.
    if (limit >= 1 && size > limit) {
        cancelForOversizedOutput(name, size, limit, round);
        return CallOutcome::stop;
    }
    appLogger().info(
        QStringLiteral(" Tool output size: %1 chars (within limit: %2)")
            .arg(size)
            .arg(limit < 1 ? QStringLiteral("unlimited") : QStringLiteral("%1 chars").arg(limit)));
    appLogger().info(QStringLiteral(" Tool response: ") + resultPreview(raw));
    m_lastExecutedToolName = name;
    // The call has no tool message and its id is not marked as answered, so keepAnsweredCalls
    // takes it off the assistant message at the end of the round.
    if (name == QStringLiteral("download_file")) {
        appLogger().info(QStringLiteral("Skipping tool message for %1 - special UI handling").arg(name));
        return CallOutcome::next;
    }
    ChatMessage message = ChatMessage::text(callId,
        QStringLiteral("Called tool: ") + name + QStringLiteral("\nArguments: ")
            + ToolArguments::argumentText(call.arguments),
        ChatRole::tool);
    // The message carries both forms: the result as received and the reduced one meant for the
    // model.
    message.toolResult = raw;
    message.filteredToolResult = filtered;
    message.lastCalledToolName = name;
    addToolMessage(std::move(message), &round->answered);
    return CallOutcome::next;
}

// Ends the turn with a warning from the assistant instead of a tool message. The long explanation
// travels as its result. round->next is left at its default, so no further model call is
// requested.
void ToolLoop::cancelForOversizedOutput(const QString &name, qint64 size, int limit, ToolRound *round)
{
    appLogger().error(QStringLiteral("Tool output too large: %1 chars (limit: %2)").arg(size).arg(limit));
    const MCPToolResult tooLarge = MCPToolResult::text(
        QStringLiteral(
            "TOOL OUTPUT TOO LARGE\n\nThe tool \"%1\" returned %2 characters, which exceeds the "
            "configured limit of %3 characters.\n\nCONVERSATION CANCELLED\n\nThis prevents sending "
            "excessive data to the LLM, which would:\n• Consume unnecessary tokens and increase cost\n"
            "• Slow down processing significantly\n• Likely get truncated anyway\n\nRECOMMENDED "
            "ACTIONS:\n1. Use more specific query parameters to reduce result size\n2. Request data "
            "for a shorter time period\n3. Increase the limit in Settings > LLM Configuration > "
            "Advanced Settings > Max Tool Output Size\n4. Process data in smaller chunks\n\nCurrent "
            "limit: %3 characters (~%4 tokens)")
            .arg(name)
            .arg(size)
            .arg(limit)
            .arg(qRound(limit / 4.0)),
        true);
    // The oversized call has no answer, so it comes off together with the calls after it; those
    // answered earlier stay.
    keepAnsweredCalls(round->assistantMessageId, round->answered);
    ChatMessage warning = ChatMessage::text(ChatState::newId(),
        QStringLiteral(
            "WARNING: Tool output too large (%1 chars, limit: %2 chars). Conversation cancelled to "
            "prevent excessive token usage.")
            .arg(size)
            .arg(limit),
        ChatRole::assistant);
    warning.toolResult = tooLarge;
    m_state.addMessage(std::move(warning));
    m_state.setProcessingType(ProcessingType::none);
}

ToolLoop::Continuation ToolLoop::continueAfterTools(ToolRound *round)
{
    // Needed even when every call ran, since a download leaves no tool message. It comes before
    // the exits below so that each of them leaves a consistent list.
    keepAnsweredCalls(round->assistantMessageId, round->answered);

    if (loopEndsAfterBatch(round->results))
        return {};
    // With a limit of 5, rounds one to four continue here and the fifth stops, although its tools
    // have run and their answers are in the chat.
    if (m_toolIterationCount < MaxToolIterations) {
        appLogger().info(QStringLiteral("🔄 CONTINUING TO NEXT LLM CALL - Tool iteration %1/%2")
                             .arg(m_toolIterationCount)
                             .arg(MaxToolIterations));
        return Continuation { Continuation::Kind::afterBatch, round->turn, {} };
    }

    appLogger().error(QStringLiteral(
        "⚠️ Max tool iterations (5) reached BEFORE next LLM call - stopping agentic loop"));
    stopLoop();
    m_state.addMessage(ChatMessage::text(ChatState::newId(),
        QStringLiteral(
            "⚠️ **Maximum Tool Iteration Limit Reached**\n\nThe AI attempted too many tool calls in a "
            "row "
            "(limit: 5 iterations).\n\nThis usually happens when:\n• The request is too complex and needs "
            "to be broken down\n• The AI is stuck in a loop calling the same tools repeatedly\n• Missing "
            "required data prevents the AI from completing the task\n\nPlease try:\n• Breaking your request "
            "into smaller, simpler steps\n• Providing more specific information\n• Asking for help with a "
            "different approach"),
        ChatRole::system));
    return {};
}

void ToolLoop::roundAfterToolsDone(const Continuation &next)
{
    if (next.kind == Continuation::Kind::afterBatch)
        appLogger().info(QStringLiteral("✅ Next LLM call completed successfully"));
}

// Handles an exception from the model call that followed the tools, according to why that call was
// made. A failed format retry returns at once, with no message and no state change here.
bool ToolLoop::roundAfterToolsFailed(const Continuation &next, const std::exception_ptr &failure)
{
    if (next.kind == Continuation::Kind::retry)
        return true;
    // Checked before anything is added, so a stopped turn gets no error message and a newer turn
    // keeps its processing state.
    if (!m_state.turnAlive(next.turn))
        return false; // stopped meanwhile: nothing to say
    const QString text = failureText(failure);
    if (next.kind == Continuation::Kind::afterRepeatedCall) {
        appLogger().error(QStringLiteral("Forced loop finalization turn failed: ") + text);
        m_state.addMessage(ChatMessage::text(ChatState::newId(),
            QStringLiteral("⚠️ **Stopped a repeated tool loop**\n\nThe tool `") + next.repeatedTool
                + QStringLiteral("` was requested repeatedly. A forced finalization attempt failed."),
            ChatRole::system));
        // The loop is stopped before the failure is reported, so the processing type is already
        // cleared at that point.
        stopLoop();
        m_state.reportTurnFailure(ChatState::exceptionText(failure));
        return false;
    }
    appLogger().error(QStringLiteral("❌ CRITICAL: Exception during agentic loop continuation: ") + text);
    appLogger().error(QStringLiteral("Stack trace: (not available)"));
    m_state.addMessage(ChatMessage::text(ChatState::newId(),
        QStringLiteral(
            "⚠️ **Error During Tool Processing Chain**\n\nAn error occurred while continuing the "
            "conversation after tool execution:\n\n")
            + text
            + QStringLiteral(
                "\n\nThe conversation has been stopped. Please try again or rephrase your request."),
        ChatRole::system));
    stopLoop();
    return true;
}
