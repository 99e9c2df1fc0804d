// A model round: one request to the active model with a fresh system prompt,
// a streaming placeholder, cost accounting and the triage of the answer.
#include "chat/model_round.h"

#include "chat/chat_service_context.h"
#include "chat/chat_state.h"
#include "chat/tool_loop.h"

#include "chat/text/reply_cleaning.h"
#include "chat/system_prompt.h"
#include "chat/text/text_tool_calls.h"
#include "llm/llm_service.h"
#include "desktop/location_service.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "chat/tool_router.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Stands in for the text of a tool-calling answer when the model sent none, or when cleaning
// leaves none. A model that only repeats this sentence without making a call is read as a bare
// announcement: its 54 characters are under the limit of 120 and contain "calling tool".
const QString kCallingToolsText = QStringLiteral("Calling tools to retrieve the requested information...");
// Ends the text of an answer kept after its stream failed; the error follows
// as a message of its own.
const QString kIncompleteAnswerMark = QStringLiteral("\n\n*[Incomplete answer]*");
// Ends the text of an answer kept at a stop. The user stopped it, so the
// model never reads it; the mark survives export and import.
const QString kStoppedAnswerMark = QStringLiteral("\n\n*[Stopped]*");

// What a later request carries of a kept answer: a stream that ran away keeps
// up to the size cap (tens of MB), and sent back whole it would make every
// later request fail.
QString boundedForModel(const ChatMessage &message)
{
    // The mark is the engine's own ending; it survives export and import.
    if (message.role != ChatRole::assistant || !message.content.endsWith(kIncompleteAnswerMark))
        return message.content;
    // Counts the answer without its mark, in UTF-16 units. A kept message of 50,023 characters
    // ends in the 23-character mark, so 50,000 arrived and only the first 32,000 are sent. At
    // exactly 32,000 the message still goes out whole, mark included.
    const qsizetype arrived = message.content.size() - kIncompleteAnswerMark.size();
    if (arrived <= ModelRound::MaxIncompleteAnswerCharsSent)
        return message.content;
    // The cut always falls before the old mark, so the note takes its place and the model sees a
    // single ending. The stored message is not touched; only the copy made for the request is
    // shortened.
    return message.content.left(ModelRound::MaxIncompleteAnswerCharsSent)
        + QStringLiteral("\n\n*[Incomplete answer, shortened to its first %1 of %2 characters]*")
              .arg(ModelRound::MaxIncompleteAnswerCharsSent)
              .arg(arrived);
}

} // namespace

// Asked by triageAnswer only after the answer has shown neither structured calls nor calls that
// can be read from its text. A match ends the triage with an error notice and no retry, so
// widening the test would turn more real answers into errors.
bool ModelRound::isBareToolCallAnnouncement(const QString &text)
{
    // Only a short announcement counts: a real answer that happens to say
    // "call tool" somewhere must reach the user.
    const QStringView trimmed = QStringView(text).trimmed();
    // A blank text is not an announcement; triageAnswer passes it on to handleEmptyAnswer. The
    // length is taken after trimming, so 120 characters between blank lines still count and 121 do
    // not.
    if (trimmed.isEmpty() || trimmed.size() > MaxToolAnnouncementChars)
        return false;
    const QString lower = trimmed.toString().toLower();
    return lower.contains(QStringLiteral("calling tool")) || lower.contains(QStringLiteral("call tool"));
}

// Keeps references, not copies: the state, services, host and tool loop must outlive this object.
// The service pointer is read from m_services again in each method that uses it and may be null,
// hence the checks on llm below.
ModelRound::ModelRound(ChatState &state, const ChatServiceContext &services, ChatEngineHost &host,
    ToolLoop &toolLoop, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_host(host)
    , m_toolLoop(toolLoop)
{
}

// The two counters have different lives. The empty-answer count also returns to zero within a
// turn, after an answer that is not empty or a notice, while the guidance count is cleared only
// here and at a new step.
void ModelRound::resetTurnCounters()
{
    m_emptyResponseRetryCount = 0;
    m_malformedGuidanceCount = 0;
}

// Adds an instruction the next round must see. roundContext drops messages with the system role
// from the history, and only the corrective mark set here lets this one through.
void ModelRound::addCorrectivePrompt(const QString &text)
{
    ChatMessage message = ChatMessage::text(ChatState::newId(), text, ChatRole::system);
    // The id has to be read before the message is moved into the state on the next line. Marking
    // first also means the message is already known as corrective when it joins the history.
    m_state.markCorrectivePrompt(message.id);
    m_state.addMessage(std::move(message));
}

bool ModelRound::keepPartialAnswer(const QString &placeholderId)
{
    const qsizetype index = m_state.indexOfMessage(placeholderId);
    // Covers a placeholder that is gone and one that holds only white space. Each false return
    // comes before the placeholder is released, so the caller finds it as it was and can remove
    // it.
    if (index < 0 || QStringView(m_state.messages().at(index).content).trimmed().isEmpty())
        return false;
    // Shown and kept as a whole answer would be: think blocks hidden when
    // asked (one the stream broke off in too), echoes and leaked tokens
    // removed. When nothing is left, only the failure is shown.
    LLMService *llm = m_services.llmService;
    // An empty tool name is passed when no tool has run yet. The closing true is given only by the
    // two methods that keep cut-off text; the cleaning of whole answers leaves that argument out.
    const QString cleaned = ChatText::_cleanAssistantResponse(m_state.messages().at(index).content,
        llm && llm->hideThinkBlocks(), m_toolLoop.lastExecutedToolName().value_or(QString()), true);
    if (QStringView(cleaned).trimmed().isEmpty())
        return false;
    m_state.releasePlaceholder(placeholderId);
    // Works on a copy and commits it at the index found above, so releasing the placeholder must
    // not shift the messages. The message keeps its id, unlike a stopped answer, because its
    // request has already ended.
    ChatMessage kept = m_state.messages().at(index);
    const qsizetype arrived = kept.content.size();
    // The mark must be the very last text of the message: boundedForModel recognises a kept answer
    // by its ending alone.
    kept.content = cleaned + kIncompleteAnswerMark;
    appLogger().warning(
        QStringLiteral("Kept the %1 characters of an answer that did not arrive whole").arg(arrived));
    m_state.commitMessage(index, std::move(kept));
    return true;
}

// The text is the only sign of a stopped answer, so anything appended after the mark would make it
// count as a normal one and be sent to the model. The role check keeps a user message that happens
// to end the same way in the context.
bool ModelRound::isStoppedAnswer(const ChatMessage &message)
{
    return message.role == ChatRole::assistant && message.content.endsWith(kStoppedAnswerMark);
}

// Makes the text on screen a message of its own while the request may still be running. On an
// early return the placeholder stays, and requestAnswer removes it once the request comes back and
// finds the turn no longer alive.
void ModelRound::keepStoppedAnswer()
{
    const std::optional<QString> placeholderId = m_state.streamingMessageId();
    if (!placeholderId)
        return;
    const qsizetype index = m_state.indexOfMessage(*placeholderId);
    if (index < 0 || QStringView(m_state.messages().at(index).content).trimmed().isEmpty())
        return;
    LLMService *llm = m_services.llmService;
    const QString cleaned = ChatText::_cleanAssistantResponse(m_state.messages().at(index).content,
        llm && llm->hideThinkBlocks(), m_toolLoop.lastExecutedToolName().value_or(QString()), true);
    if (QStringView(cleaned).trimmed().isEmpty())
        return;
    m_state.releasePlaceholder(*placeholderId);
    ChatMessage kept = m_state.messages().at(index);
    // A new id: the stream, which goes on after the stop, grows the
    // placeholder's id and so never this message.
    kept.id = ChatState::newId();
    // The new id also protects this message from requestAnswer, which removes the placeholder's id
    // when the stopped request returns.
    kept.content = cleaned + kStoppedAnswerMark;
    // Reads the size from the state, which holds the uncleaned text until the commit below, so the
    // figure can be larger than what is kept.
    appLogger().info(QStringLiteral("Kept the %1 characters shown of a stopped answer")
                         .arg(m_state.messages().at(index).content.size()));
    m_state.commitMessage(index, std::move(kept));
}

namespace {

// Writes names, types and sizes to the log, not the data itself. An attachment can be listed
// without its bytes, so they are read only when present.
void logContextAttachments(const QList<ChatMessage> &context)
{
    for (const ChatMessage &message : context) {
        if (!message.attachments)
            continue;
        for (const MessageAttachment &attachment : *message.attachments) {
            appLogger().info(
                QStringLiteral("📎 Attachment in context: %1 (%2) %3")
                    .arg(attachment.name, valueName(attachment.type),
                        attachment.bytes ? QStringLiteral("%1 bytes").arg(attachment.bytes->size())
                                         : QStringLiteral("NULL!!!")));
        }
    }
}

void logAnswer(const LLMResponse &response)
{
    logLLMResponse(response.content, int(response.toolCalls.size()));
    if (!response.toolCalls.isEmpty()) {
        QStringList names;
        for (const LLMToolCall &call : std::as_const(response.toolCalls))
            names << call.name;
        appLogger().info(QStringLiteral("🤖 LLM response: tool calls (%1) - %2")
                             .arg(response.toolCalls.size())
                             .arg(names.join(QStringLiteral(", "))));
    } else if (!QStringView(response.content).trimmed().isEmpty()) {
        appLogger().info(QStringLiteral("🤖 LLM response: ") + shortenForLog(response.content, 150));
    }
}

} // namespace

// Runs one round from context to triage. It is re-entered from within: a corrective retry or the
// round after a tool batch awaits this method again, so an outer round finishes only after the
// inner ones. The options are taken by value because they must live across the awaits.
QCoro::Task<> ModelRound::_processLLMResponse(RoundOptions options)
{
    QPointer<ModelRound> self(this);
    const quint64 turn = m_state.turnId();
    const StepScope &steps = m_state.steps();
    // The step's tools and context start apply only when the caller gave neither option; giving
    // one of them turns off both defaults. Corrective retries pass no options, so inside a
    // multi-step run they pick up the limits of the current step here.
    if (steps.multiStepMode && !options.overrideTools && !options.contextStartIndex) {
        options.overrideTools = steps.tools;
        options.contextStartIndex = steps.contextStart;
    }
    appLogger().info(
        QStringLiteral("🔄 _processLLMResponse called - messages count: %1, isConversationPrimed: %2")
            .arg(m_state.messages().size())
            .arg(m_state.isConversationPrimed() ? QStringLiteral("true") : QStringLiteral("false")));

    LLMService *llm = m_services.llmService;
    // Thrown before a placeholder exists, so the chat needs no tidying; the exception reaches
    // whoever awaits the round.
    if (!llm || !llm->isConfigured())
        throw std::runtime_error("LLM service not configured");

    // Read once, before the awaits, so a change of the active model during tool selection does not
    // alter which of the two completion calls requestAnswer makes.
    const bool useLlm2 = llm->activeIsLlm2();
    const LLMProvider provider = llm->currentProvider();
    const bool native = m_host._providerSupportsNativeTools(provider);
    appLogger().info(
        QStringLiteral("🔍 Checking conversation state: primed=%1, provider=%2, native=%3, messages=%4")
            .arg(m_state.isConversationPrimed() ? QStringLiteral("true") : QStringLiteral("false"),
                LLMProviders::text(provider), native ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(m_state.messages().size()));
    // Must come before addPlaceholder below, or the empty placeholder would be sent to the model
    // as an assistant message.
    QList<ChatMessage> context = roundContext(options, native);

    const QList<MCPTool> toolList = options.overrideTools ? *options.overrideTools : m_host.allTools();
    logLLMRequest(QStringLiteral("Chat completion with %1 messages and %2 tools")
                      .arg(context.size())
                      .arg(toolList.size()));
    logWorkflowStep(QStringLiteral("LLM Generation"),
        QStringLiteral("Requesting completion for: ")
            + (context.isEmpty() ? QStringLiteral("no messages")
                                 : context.last().content.left(100) + QStringLiteral("...")));

    // Stays unset when there is neither a selection nor native tool support. A selection may fill
    // it for a provider without native tools too; such a list is then held back from the request
    // and serves only the tool count logged for an empty answer.
    std::optional<QList<MCPTool>> offered;
    if (m_toolSelection) {
        ToolSelection::Request request;
        request.context = context;
        request.history = m_state.messages();
        request.providerSupportsNativeTools = native;
        request.overrideTools = options.overrideTools;
        request.toolIterationCount = m_toolLoop.toolIterationCount();
        request.enable2ndStageToolFiltering = llm->enable2ndStageToolFiltering();
        request.toolFilteringLlmSource = llm->toolFilteringLlmSource();
        offered = co_await m_toolSelection->toolsForRequest(std::move(request));
        // The order of the two tests matters: m_state is reached through this object, which may
        // have been destroyed during the wait. A stop at this point leaves nothing behind, since
        // no placeholder has been added yet.
        if (!self || !m_state.turnAlive(turn))
            co_return;
    } else if (native) {
        offered = ToolSelection::sortedByName(toolList);
    }
    logContextAttachments(context);

    m_state.setProcessingStatus(ProcessingType::llm, QString());
    const QString placeholderId = m_state.addPlaceholder();
    // Named: GCC destroys a ?: temporary of a co_await expression twice.
    std::optional<QList<MCPTool>> sentTools = native ? offered : std::nullopt;
    std::optional<LLMResponse> response
        = co_await requestAnswer(context, std::move(sentTools), useLlm2, placeholderId, turn);
    // No answer means the round was stopped and its placeholder already dealt with. A failed
    // request does not get here; it leaves the round as an exception.
    if (!response)
        co_return;
    logAnswer(*response);
    co_await triageAnswer(std::move(*response), std::move(context), std::move(offered), turn);
}

// Builds the messages of one request in one of two forms: a newly built prompt with the whole
// history, or, with a start index, the stored prompt with the messages of the current step. The
// history itself is changed only when a step finds no stored prompt.
QList<ChatMessage> ModelRound::roundContext(const RoundOptions &options, bool nativeTools)
{
    // A fresh system prompt, then the history without stored system
    // messages, except the corrective prompts, and without stopped answers.
    QList<ChatMessage> context;
    const auto sendable = [this](const ChatMessage &m) {
        if (isStoppedAnswer(m))
            return false;
        return m.role != ChatRole::system || m_state.isCorrectivePrompt(m);
    };
    const auto forModel = [](const ChatMessage &m) {
        ChatMessage sent = m;
        sent.content = boundedForModel(m);
        return sent;
    };
    if (!options.contextStartIndex) {
        const ChatMessage system
            = ChatMessage::text(ChatState::newId(), m_host._buildSystemPrompt(), ChatRole::system);
        appLogger().info(
            QStringLiteral("📋 Dynamically built fresh system message (%1 chars)").arg(system.content.size()));
        context.append(system);
        for (const ChatMessage &message : m_state.messages()) {
            if (sendable(message))
                context.append(forModel(message));
        }
        appLogger().info(QStringLiteral(
            "📤 Including system prompt for agentic loop (1 system + %1 other = %2 total messages)")
                             .arg(context.size() - 1)
                             .arg(context.size()));
    } else {
        std::optional<ChatMessage> system;
        // Searches from the end and stops at the first hit, so the newest stored prompt is used
        // when there are several.
        for (qsizetype i = m_state.messages().size() - 1; i >= 0 && !system; --i) {
            if (m_state.isStoredSystemPrompt(m_state.messages().at(i)))
                system = m_state.messages().at(i);
        }
        if (!system) {
            system = m_host.newSystemPromptMessage();
            m_state.addMessage(*system);
            appLogger().info(QStringLiteral("🆕 Created fresh system message for sub-prompt step"));
        }
        context.append(*system);
        const QList<ChatMessage> &messages = m_state.messages();
        // The index may no longer fit the history. With 10 messages, a start of 12 becomes 10 and
        // the step sends no history; a start of -1 becomes 0 and takes in all of it.
        const qsizetype start = std::clamp<qsizetype>(*options.contextStartIndex, 0, messages.size());
        for (qsizetype i = start; i < messages.size(); ++i) {
            if (sendable(messages.at(i)))
                context.append(forModel(messages.at(i)));
        }
        appLogger().info(QStringLiteral("📤 Fresh sub-prompt context: 1 system + %1 step messages")
                             .arg(context.size() - 1));
    }
    // Changes the finished list in place. It runs after the counts were logged, so those describe
    // the context before this call.
    if (m_services.locationService)
        SystemPrompt::injectLocationMessage(
            context, m_services.locationService->cachedPosition(), nativeTools);
    return context;
}

// Ends in one of three ways: an answer, nothing for a stopped turn, or an exception for a failed
// request. The arguments are held by value because the coroutine still uses them after the wait.
QCoro::Task<std::optional<LLMResponse>> ModelRound::requestAnswer(QList<ChatMessage> context,
    std::optional<QList<MCPTool>> tools, bool useLlm2, QString placeholderId, quint64 turn)
{
    QPointer<ModelRound> self(this);
    LLMService *llm = m_services.llmService;
    LLMService::GenerationOptions generation;
    generation.availableTools = std::move(tools);
    generation.forceNoToolCalls = false;
    QPointer<ChatState> guard(&m_state);
    // Captures the state and the id, not this object, so a piece that arrives after the round is
    // gone does no harm. Pieces are matched by id, which is why a stopped answer is given a
    // different one.
    generation.onStreamChunk = [guard, placeholderId](const QString &piece) {
        if (guard)
            guard->appendToMessage(placeholderId, piece);
    };

    LLMResponse response;
    std::exception_ptr failure;
    // Cleared for each request, so failedAfterText speaks of the latest one and not of an earlier
    // failure.
    m_failedAfterText = false;
    // Taken before the request goes out; compared afterwards, it tells whether the account that
    // made the request is still the current one.
    const quint64 signedIn = AccountGeneration::current();
    try {
        // A named task: GCC destroys a task chosen by ?: too early under co_await.
        QCoro::Task<LLMResponse> request = useLlm2
            ? llm->generateChatCompletionWithLlm2(context, std::move(generation))
            : llm->generateChatCompletion(context, std::move(generation));
        response = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked ahead of everything else, for success and failure alike, because all that follows
    // uses members. The exception was put aside above so that this test comes first.
    if (!self)
        co_return std::nullopt;
    if (failure) {
        if (!m_state.turnAlive(turn)) {
            // The turn was stopped: what its request brings back is dropped.
            m_state.removeMessage(placeholderId);
            appLogger().info(
                QStringLiteral("Dropped the failure of a stopped turn: ") + failureText(failure));
            co_return std::nullopt;
        }
        // Must be read before the placeholder is kept or removed. The test is for any text, not
        // for visible text: if only a line break arrived, the flag is set although
        // keepPartialAnswer finds nothing worth keeping.
        const qsizetype index = m_state.indexOfMessage(placeholderId);
        m_failedAfterText = index >= 0 && !m_state.messages().at(index).content.isEmpty();
        // Text that arrived before the failure (a cut stream, the size cap, an
        // error event) is not lost: it stays, marked, and the error follows.
        if (!keepPartialAnswer(placeholderId))
            m_state.removeMessage(placeholderId);
        appLogger().error(QStringLiteral("⚠️ LLM generation failed: ") + failureText(failure));
        std::rethrow_exception(failure);
    }

    // A stopped request still cost what it cost, to the account that made it:
    // the next one's figures start at nothing.
    if (AccountGeneration::isCurrent(signedIn))
        m_state.accountUsage(response.usage, llm);
    // Comes after the usage has been booked, so a stopped turn is still charged while its text is
    // thrown away.
    if (!m_state.turnAlive(turn)) {
        m_state.removeMessage(placeholderId);
        appLogger().info(QStringLiteral("Dropped the answer of a stopped turn"));
        co_return std::nullopt;
    }
    co_return response;
}

// Sorts the answer by a fixed order of tests: bare announcement, empty answer, malformed call,
// tool calls, final answer. Each branch that handles the answer returns, so one answer gets one
// outcome.
QCoro::Task<> ModelRound::triageAnswer(
    LLMResponse response, QList<ChatMessage> context, std::optional<QList<MCPTool>> offered, quint64 turn)
{
    LLMService *llm = m_services.llmService;
    const QString text = response.content;
    // Tested for blank only: a view, not a copy of a long answer.
    const bool blank = QStringView(text).trimmed().isEmpty();

    QList<LLMToolCall> calls = response.toolCalls;
    // Structured calls win; the text is searched for calls only when there are none. The search
    // knows all the host's tools, not just those offered in this round.
    if (calls.isEmpty() && !blank)
        calls = ChatText::_parseTextToolCalls(text, m_host.allTools());
    const bool fromText = response.toolCalls.isEmpty() && !calls.isEmpty();

    // An answer that only announces a tool call, without making one.
    if (response.toolCalls.isEmpty() && !fromText && isBareToolCallAnnouncement(text)) {
        reportToolCallAnnouncement(text);
        co_return;
    }
    // Blank text with a structured call is not an empty answer: it passes on to
    // runAnsweredToolCalls, which supplies a text for it.
    if (blank && response.toolCalls.isEmpty()) {
        co_await handleEmptyAnswer(std::move(response), std::move(context), std::move(offered));
        co_return;
    }

    // Any answer with content restores the one retry. In the order empty, tool call, empty, the
    // second empty answer is therefore retried again instead of ending with a notice.
    m_emptyResponseRetryCount = 0;
    if (fromText)
        appLogger().info(
            QStringLiteral("Detected %1 text-formatted tool calls, converting to structured format")
                .arg(calls.size()));

    if (calls.isEmpty() && ChatText::_containsMalformedToolCall(text)) {
        if (m_malformedGuidanceCount < MaxMalformedToolCallGuidance) {
            // Counted before the nested round, or the retry would see the old value and could ask
            // without end. The first malformed answer finds 0, raises it to 1 and gets guidance;
            // the second finds 1, fails the test and falls through to addFinalAnswer.
            ++m_malformedGuidanceCount;
            appLogger().warning(
                QStringLiteral("Detected malformed tool call in LLM response, providing guidance"));
            // The answer goes into the history uncleaned and ahead of the correction, so that the
            // next request shows the model the form the correction refers to.
            m_state.addMessage(ChatMessage::text(ChatState::newId(), text, ChatRole::assistant));
            addCorrectivePrompt(ChatText::_getToolCallErrorMessage(
                ChatText::_detectToolCallErrorType(text), llm ? llm->currentModel() : QString()));
            co_await _processLLMResponse();
            co_return;
        }
        // The model was shown the supported form once this turn; asking again
        // would loop until the user stops it. Keep its answer as it is.
        appLogger().warning(QStringLiteral("Malformed tool call again after guidance - keeping the answer"));
    }

    if (!calls.isEmpty()) {
        co_await runAnsweredToolCalls(std::move(response), std::move(calls), turn);
        co_return;
    }
    addFinalAnswer(text);
}

void ModelRound::reportToolCallAnnouncement(const QString &text)
{
    appLogger().error(QStringLiteral("⚠️ LLM hallucinated tool calling (said \"") + text
        + QStringLiteral("\" but returned no tool_calls)"));
    appLogger().error(QStringLiteral("❌ STOPPING EXECUTION - No retry for hallucinated tool calls"));
    addAnswerNotice(
        QStringLiteral("Error: The model said it would call tools but did not return any tool calls.\n\n"
                       "This indicates the model cannot properly handle this request. Please:\n"
                       "• Try rephrasing your request\n• Use a different model\n"
                       "• Break your request into smaller steps"));
}

QCoro::Task<> ModelRound::handleEmptyAnswer(
    LLMResponse response, QList<ChatMessage> context, std::optional<QList<MCPTool>> offered)
{
    qsizetype chars = 0;
    for (const ChatMessage &m : std::as_const(context))
        chars += m.content.size();
    appLogger().error(
        QStringLiteral("⚠️ LLM returned empty response with finishReason=") + response.finishReason);
    appLogger().error(QStringLiteral("   Chat messages sent: %1").arg(context.size()));
    appLogger().error(QStringLiteral("   Tools sent: %1").arg(offered ? offered->size() : 0));
    appLogger().error(QStringLiteral("   Total message chars: %1").arg(chars));
    // Lower case makes the tests ignore spelling, so "SAFETY" matches. Three of them look for a
    // part of the reason, while "content_filter" has to match whole.
    const QString reason = response.finishReason.toLower();
    // "content_filter" is how a provider path reports a safety block: a
    // retry would only be refused again, and paid for.
    if (reason.contains(QStringLiteral("error")) || reason.contains(QStringLiteral("safety"))
        || reason.contains(QStringLiteral("blocked")) || reason == QLatin1String("content_filter")) {
        appLogger().error(QStringLiteral("❌ Error detected in finishReason: ") + response.finishReason);
        addAnswerNotice(QStringLiteral("Error: The request was blocked or failed. Reason: ")
            + response.finishReason
            + QStringLiteral(
                "\n\nThis usually means:\n• Safety filters triggered\n• Content policy violation\n"
                "• API error\n\nPlease try rephrasing your request or ask for help."));
    } else if (m_emptyResponseRetryCount > 0) {
        appLogger().error(QStringLiteral("❌ Max retries reached for empty response"));
        addAnswerNotice(
            QStringLiteral("The assistant returned an empty response after retry. This may indicate:\n"
                           "• Tool output too large\n• Context window exceeded\n• Prompt structure issue\n\n"
                           "Please try simplifying your request or ask for help."));
    } else {
        appLogger().warning(
            QStringLiteral("🔄 Empty response detected - attempting auto-retry with corrective prompt"));
        // Raised before the nested round so that it is seen there. The first empty answer finds 0
        // and is retried; a second one finds 1 and gets the notice, which sets the count back to
        // 0.
        ++m_emptyResponseRetryCount;
        addCorrectivePrompt(QStringLiteral(
            "⚠️ CORRECTION: You returned an empty response. Please use proper function calling format "
            "with "
            "correct parameter replacement. All tool parameters must be filled with actual values from "
            "context - never use placeholders. Retry the request using the available tools correctly."));
        co_await _processLLMResponse();
    }
}

QCoro::Task<> ModelRound::roundAfterTools(ToolLoop::Continuation next)
{
    QPointer<ModelRound> self(this);
    std::exception_ptr failure;
    try {
        co_await _processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        m_toolLoop.roundAfterToolsDone(next);
        co_return;
    }
    // True sends the failure on to the handler in runAnsweredToolCalls, which reports it. With
    // false the loop has taken care of it, and this round ends as if nothing had failed.
    if (m_toolLoop.roundAfterToolsFailed(next, failure))
        std::rethrow_exception(failure);
}

QCoro::Task<> ModelRound::runAnsweredToolCalls(LLMResponse response, QList<LLMToolCall> calls, quint64 turn)
{
    QPointer<ModelRound> self(this);
    LLMService *llm = m_services.llmService;
    const QString text = response.content;
    // Tested for blank only: a view, not a copy of a long answer.
    const bool blank = QStringView(text).trimmed().isEmpty();
    appLogger().info(QStringLiteral("Processing %1 tool calls").arg(calls.size()));
    // Each call's id is made here, once: the assistant message lists it and
    // the tool message that answers the call carries the same id.
    QList<ToolCallRecord> records;
    // Goes by reference so that new ids land in the calls themselves, which are handed to the tool
    // loop below. Ids that came with the answer are kept.
    for (LLMToolCall &call : calls) {
        if (!call.id || call.id->isEmpty())
            call.id = ChatState::newId();
        records.append(ToolCallRecord { *call.id, call.name, call.arguments });
    }
    const bool hideThink = llm && llm->hideThinkBlocks();
    QString cleaned = ChatText::_cleanAssistantResponse(
        blank ? kCallingToolsText : text, hideThink, m_toolLoop.lastExecutedToolName().value_or(QString()));
    if (QStringView(cleaned).trimmed().isEmpty())
        cleaned = kCallingToolsText;
    ChatMessage assistant = ChatMessage::text(ChatState::newId(), cleaned, ChatRole::assistant);
    assistant.pendingToolCalls = records;
    const QString assistantId = assistant.id;
    // Added before the tools run, so their results follow the message that lists the calls. The id
    // was copied first because the message is moved away here.
    m_state.addMessage(std::move(assistant));
    appLogger().info(QStringLiteral(" Added AI tool-calling message to conversation (cleaned: %1 → %2 chars)")
                         .arg(text.size())
                         .arg(cleaned.size()));

    // Carries the text as it came and the calls with their final ids. For calls read from text,
    // the response's own list is empty, so it cannot be passed on as it is.
    LLMResponse forLoop { text, calls, response.usage, response.finishReason };
    std::exception_ptr failure;
    try {
        const ToolLoop::Continuation next
            = co_await m_toolLoop._handleToolCalls(std::move(forLoop), assistantId);
        if (next.kind != ToolLoop::Continuation::Kind::none)
            co_await roundAfterTools(next);
        appLogger().info(QStringLiteral("✅ Tool call handling completed successfully"));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is reported only while this object and the turn still exist; after a stop it is
    // dropped without a message.
    if (!self || !failure || !m_state.turnAlive(turn))
        co_return;
    const QString message = failureText(failure);
    appLogger().error(QStringLiteral("❌ CRITICAL ERROR in _handleToolCalls: ") + message);
    appLogger().error(QStringLiteral("Stack trace: (not available)"));
    // The system role without the corrective mark keeps this message out of later requests: the
    // user sees it, the model does not.
    m_state.addMessage(ChatMessage::text(ChatState::newId(),
        QStringLiteral(
            "⚠️ **Critical Error During Tool Execution**\n\nAn unexpected error occurred while "
            "processing tool calls:\n\n")
            + message + QStringLiteral("\n\nPlease try again or contact support if the issue persists."),
        ChatRole::system));
    m_toolLoop.stopLoop();
    // The exception is not thrown further, so the awaiting round returns normally and this report
    // is what tells of the failed turn.
    m_state.reportTurnFailure(ChatState::exceptionText(failure));
}

QString ModelRound::cleanedAnswer(const QString &text) const
{
    LLMService *llm = m_services.llmService;
    const QString cleaned = ChatText::_cleanAssistantResponse(
        text, llm && llm->hideThinkBlocks(), m_toolLoop.lastExecutedToolName().value_or(QString()));
    return QStringView(cleaned).trimmed().isEmpty() ? text : cleaned;
}

void ModelRound::addFinalAnswer(const QString &text)
{
    LLMService *llm = m_services.llmService;
    // Lives to the end of the method, so the answer, the cleanup message and the counter changes
    // below fall into one batch.
    ChatState::Batch batch(m_state);
    m_state.addMessage(ChatMessage::text(ChatState::newId(), cleanedAnswer(text), ChatRole::assistant));
    if (llm && m_state.cumulativeTokens() >= llm->tokenWarningThreshold()) {
        appLogger().info(
            QStringLiteral("🧹 Token threshold reached (%1 tokens) - adding cleanup suggestion message")
                .arg(m_state.cumulativeTokens()));
        ChatMessage cleanup = ChatMessage::text(ChatState::newId(),
            QStringLiteral("🧹 **Chat Cleanup Suggested**\n\nToken threshold reached (%1 tokens used).\n\n"
                           "Reset the conversation to:\n• Clear conversation history\n• Reduce token usage\n"
                           "• Start fresh for the next task")
                .arg(m_state.cumulativeTokens()),
            ChatRole::system);
        cleanup.actionType = QStringLiteral("reset");
        m_state.addMessage(std::move(cleanup));
        // Without this the suggestion would follow every later answer. It has to come after the
        // message above, which quotes the total. With a threshold of 1,000, a total of 999 adds
        // nothing, while 1,000 adds the message and starts the count again.
        m_state.clearUsageTotals();
    }
    m_toolLoop.resetIterations();
    appLogger().info(QStringLiteral("✅ Final answer received - iteration counter reset"));
    if (!m_state.isConversationPrimed() && llm
        && LLMProviders::info(llm->currentProvider()).promptWithFirstMessage) {
        m_state.setConversationPrimed(true);
        appLogger().info(
            QStringLiteral("🎯 Gemini conversation now primed - subsequent messages will skip system prompt"));
    }
}

// The notice has the assistant role, so unlike the critical error message it stays in the context
// of later rounds. Clearing the count gives the next empty answer its own retry.
void ModelRound::addAnswerNotice(const QString &text)
{
    m_state.addMessage(ChatMessage::text(ChatState::newId(), text, ChatRole::assistant));
    m_emptyResponseRetryCount = 0;
}
