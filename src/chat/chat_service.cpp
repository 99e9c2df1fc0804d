/*
 * Fronts the chat for the rest of the program: it owns the shared ChatState and the parts that run
 * turns, tools and downloads, and passes their signals on. User messages go straight to the turn
 * runner, while this class decides when the conversation is primed with a system prompt. Changes
 * of tools or provider start a delay timer, whose end leads to _initializeChat(); resets clear the
 * history and go the same way. Methods that touch members after a co_await hold a QPointer to this
 * object and stop if it has gone.
 */
#include "chat/chat_service.h"

#include "plugins/record_json.h"
#include "chat/chat_turn.h"
#include "chat/chunked_downloads.h"
#include "chat/direct_actions.h"
#include "chat/multi_step.h"
#include "chat/system_prompt.h"
#include "chat/tool_loop.h"
#include "llm/llm_service.h"
#include "desktop/location_service.h"
#include "tools/multi_mcp_manager.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "core/task_start.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "chat/tool_router.h"

#include <QPointer>
#include <QTimer>

namespace {

// The names under which the settings are stored; renaming one makes the saved choice unreachable,
// and _loadPreferences() falls back to its default.
const QString kShowToolMessagesKey = QStringLiteral("show_tool_messages");
const QString kHorizontalScrollingKey = QStringLiteral("enable_horizontal_scrolling");
const QString kAutoResetKey = QStringLiteral("auto_reset_after_prompt");

} // namespace

// The parts share one ChatState and take references to parts made before them, so the state comes
// first and the turn runner, which needs four of them, last. The members' declaration order must
// match, since that is the order C++ builds them in. This constructor alone makes neither the tool
// selection nor the timers, hence the null checks on them further down.
ChatService::ChatService(QObject *parent)
    : QObject(parent)
    , m_state(std::make_unique<ChatState>())
    , m_downloads(std::make_unique<ChunkedDownloads>(*m_state))
    , m_toolLoop(std::make_unique<ToolLoop>(*m_state, m_context, host(), *m_downloads))
    , m_modelRound(std::make_unique<ModelRound>(*m_state, m_context, host(), *m_toolLoop))
    , m_multiStep(std::make_unique<MultiStepRunner>(*m_state, host(), *m_modelRound, *m_toolLoop))
    , m_directActions(std::make_unique<DirectActions>(*m_state, m_context, host(), *m_downloads))
    , m_turns(std::make_unique<TurnRunner>(*m_state, host(), m_delays,
          TurnRunner::Parts {
              m_modelRound.get(), m_toolLoop.get(), m_multiStep.get(), m_directActions.get() }))
{
    ChatState *state = m_state.get();
    QObject::connect(state, &ChatState::changed, this, &ChatService::changed);
    QObject::connect(state, &ChatState::messagesChanged, this, &ChatService::messagesChanged);
    QObject::connect(state, &ChatState::messageAdded, this, &ChatService::messageAdded);
    QObject::connect(state, &ChatState::messageUpdated, this, &ChatService::messageUpdated);
    QObject::connect(state, &ChatState::turnFailed, this, &ChatService::turnFailed);
    QObject::connect(m_downloads.get(), &ChunkedDownloads::downloadProgressChanged, this,
        &ChatService::downloadProgressChanged);
    // A download card's progress is part of what the chat shows.
    QObject::connect(
        m_downloads.get(), &ChunkedDownloads::downloadProgressChanged, this, &ChatService::changed);
    // Retires a running turn as an account ends, so what the turn still brings back does not land
    // in the next account's chat.
    QObject::connect(&AccountGeneration::instance(), &AccountGeneration::ending, this,
        &ChatService::retireTurnOfEndedAccount);
}

// The delegated constructor has already handed m_context to the parts, still in its default state;
// a part that read it while being built would find it empty.
ChatService::ChatService(ChatServiceContext context, QObject *parent)
    : ChatService(parent)
{
    m_context = std::move(context);

    m_downloads->enable(m_context.mcpManager);
    appLogger().info(QStringLiteral(" FileDownloadService initialized with MCP client"));
    m_toolSelection = std::make_unique<ToolSelection>(m_context.mcpManager);
    // The model round gets a plain pointer; the selection itself stays owned here.
    m_modelRound->setToolSelection(m_toolSelection.get());
    QObject::connect(m_toolSelection.get(), &ToolSelection::changed, this, &ChatService::notify);
    QObject::connect(
        m_toolSelection.get(), &ToolSelection::preselectionStatus, this, [this](const QString &text) {
            // The selection of a stopped turn runs on; its status must not make the engine busy again.
            if (!m_state->isBusy() || m_state->cancelRequested())
                return;
            setProcessingStatus(ProcessingType::toolPreselection, text);
        });
    if (m_context.llmService) {
        QPointer<LLMService> llm = m_context.llmService;
        // The captured pointer is read before the co_await and not after it: captures live in the
        // lambda object, not in the coroutine's frame. A service that has gone gives an empty
        // answer.
        m_toolSelection->setCompletion([llm](QString prompt, LLMSlot source) -> QCoro::Task<QString> {
            if (!llm)
                co_return QString();
            const std::optional<QString> answer = co_await llm->generateFastCompletion(prompt, source);
            co_return answer.value_or(QString());
        });
    }

    // Each new change restarts the single-shot timer, so a burst of servers connecting leads to
    // one priming after the last of them.
    m_toolsChangedTimer = new QTimer(this);
    m_toolsChangedTimer->setSingleShot(true);
    m_toolsChangedTimer->setObjectName(QStringLiteral("toolsChangedDebounce"));
    QObject::connect(m_toolsChangedTimer, &QTimer::timeout, this,
        [this] { startTask(primeAfterToolsChanged(), "Priming after the tools changed"); });
    m_providerChangedTimer = new QTimer(this);
    m_providerChangedTimer->setSingleShot(true);
    m_providerChangedTimer->setObjectName(QStringLiteral("providerChangedDebounce"));
    QObject::connect(m_providerChangedTimer, &QTimer::timeout, this,
        [this] { startTask(primeAfterProviderChanged(), "Priming after the provider changed"); });

    _loadPreferences();
    startTask(_loadWarmupAndInitialize(), "Loading the warm-up settings");
    _fetchLocationOnStartup();
    // Connected after the timers are made, because the handlers use them without a null check.
    if (m_context.mcpManager)
        QObject::connect(
            m_context.mcpManager, &MultiMCPManager::changed, this, &ChatService::_onMcpToolsChanged);
    if (m_context.llmService)
        QObject::connect(
            m_context.llmService, &LLMService::changed, this, &ChatService::_onLlmProviderChanged);
}

// Defined here rather than in the class, since the unique_ptr members need the complete types of
// the parts to delete them.
ChatService::~ChatService() = default;

bool ChatService::pendingSoftReset() const { return m_turns->pendingSoftReset(); }
int ChatService::toolIterationCount() const { return m_toolLoop->toolIterationCount(); }
int ChatService::emptyResponseRetryCount() const { return m_modelRound->emptyResponseRetryCount(); }
int ChatService::parameterValidationRetryCount() const { return m_toolLoop->parameterValidationRetryCount(); }

const std::optional<QString> &ChatService::lastExecutedToolName() const
{
    return m_toolLoop->lastExecutedToolName();
}

FileDownloadService *ChatService::fileDownloadService() const { return m_downloads->fileDownloadService(); }

// Null when the service was built without a context, as no tool selection exists then.
ToolRouter *ChatService::toolRouter() const
{
    return m_toolSelection ? m_toolSelection->toolRouter() : nullptr;
}

bool ChatService::isInitializingSemanticFiltering() const
{
    return m_toolSelection && m_toolSelection->isInitializingSemanticFiltering();
}

QString ChatService::semanticFilteringStatus() const
{
    return m_toolSelection ? m_toolSelection->semanticFilteringStatus() : QString();
}

// ---------------------------------------------------------------------------
// History

QList<Json> ChatService::exportChat() const
{
    QList<Json> items;
    items.reserve(messages().size());
    for (const ChatMessage &message : messages())
        items.append(message.toJson());
    return items;
}

// Works in two passes and returns how many entries were skipped. Of five objects with two
// unreadable, three become the new history and the result is 2. If none can be read the import
// fails, while an empty list is accepted and empties the history.
qsizetype ChatService::importChat(const QList<Json> &items)
{
    // Check the whole file before touching the history: a broken file must not
    // cost the user the chat on screen.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items.at(i).is_object())
            RecordJson::fail(QStringLiteral("element %1 of the chat is not a JSON object, got %2")
                                 .arg(i)
                                 .arg(RecordJson::typeName(items.at(i))));
    }

    QList<ChatMessage> imported;
    imported.reserve(items.size());
    for (const Json &item : items) {
        try {
            imported.append(ChatMessage::fromJson(item));
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Error importing message: ") + QString::fromUtf8(e.what()));
        }
    }
    if (imported.isEmpty() && !items.isEmpty())
        RecordJson::fail(QStringLiteral("none of its %1 entries is a chat message").arg(items.size()));
    // Counted before the move below, after which the size of the list can no longer be relied on.
    const qsizetype skipped = items.size() - imported.size();
    m_state->replaceMessages(std::move(imported));
    return skipped;
}

// ---------------------------------------------------------------------------
// Start-up work

void ChatService::_loadPreferences()
{
    try {
        PreferencesStore &prefs = Platform::preferences();
        // The second argument is what applies when nothing is stored: tool messages shown, the
        // other two settings off.
        m_showToolMessages = prefs.boolean(kShowToolMessagesKey, true);
        m_enableHorizontalScrolling = prefs.boolean(kHorizontalScrollingKey, false);
        m_autoResetAfterPrompt = prefs.boolean(kAutoResetKey, false);
        notify();
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to load chat preferences: ") + QString::fromUtf8(e.what()));
    }
}

// Loads the warm-up prompt and stops there, whatever its name suggests; the priming itself is
// started by the timers for tools and provider.
QCoro::Task<> ChatService::_loadWarmupAndInitialize()
{
    QPointer<ChatService> self(this);
    appLogger().info(QStringLiteral("🔄 Starting warmup and initialization..."));
    co_await _loadWarmupPrompt();
    if (!self)
        co_return;
    appLogger().info(QStringLiteral("📋 Warmup loaded, waiting for MCP servers to connect..."));
}

QCoro::Task<> ChatService::_loadWarmupPrompt()
{
    QPointer<ChatService> self(this);
    try {
        const QString model
            = m_context.llmService ? m_context.llmService->currentModel().toLower() : QString();
        const bool simplified = m_context.llmService && m_context.llmService->useSimplifiedPrompts();
        // Remembered before the wait, in lower case, so that _initializeChat() can tell whether
        // the prompt belongs to the current model.
        m_warmupModel = model;
        // The prompts are reloaded first because getWarmupPrompt, called below, is to give the
        // text for this model.
        if (m_context.reloadPromptsForModel)
            co_await m_context.reloadPromptsForModel(model, simplified);
        if (!self)
            co_return;
        m_warmupPrompt = m_context.getWarmupPrompt ? m_context.getWarmupPrompt() : std::nullopt;
        appLogger().info(QStringLiteral("📋 Warmup prompt loaded (%1 chars)")
                             .arg(m_warmupPrompt ? m_warmupPrompt->size() : 0));
        if (!m_warmupPrompt || m_warmupPrompt->isEmpty())
            appLogger().warning(QStringLiteral("⚠️ _loadWarmupPrompt: Warmup was null or empty"));
    } catch (const std::exception &e) {
        // The failure may surface after this object has gone, so the check comes before the member
        // is reset.
        if (!self)
            co_return;
        appLogger().warning(
            QStringLiteral("⚠️ Failed to load warmup prompt: ") + QString::fromUtf8(e.what()));
        // A prompt from an earlier model is dropped rather than kept, so the system prompt is then
        // built without a warm-up text.
        m_warmupPrompt.reset();
    }
}

void ChatService::_fetchLocationOnStartup()
{
    if (!m_context.locationService)
        return;
    QPointer<LocationService> location = m_context.locationService;
    // The pointer is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while this temporary lambda is destroyed as soon as the statement ends.
    startTask(
        [](QPointer<LocationService> location) -> QCoro::Task<> {
            try {
                const std::optional<GeoPosition> position = co_await location->getCurrentLocation();
                if (position)
                    appLogger().info(QStringLiteral("Location obtained on startup: %1, %2")
                                         .arg(position->latitude)
                                         .arg(position->longitude));
                else
                    appLogger().info(QStringLiteral("Location not available on startup"));
            } catch (const std::exception &e) {
                appLogger().warning(
                    QStringLiteral("Failed to get location on startup: ") + QString::fromUtf8(e.what()));
            }
        }(location),
        "Fetching the location on startup");
}

// ---------------------------------------------------------------------------
// Priming

QList<MCPTool> ChatService::allTools() const
{
    return m_context.mcpManager ? m_context.mcpManager->allAvailableTools() : QList<MCPTool> {};
}

void ChatService::_onMcpToolsChanged()
{
    const qsizetype count = allTools().size();
    appLogger().info(QStringLiteral("🔄 MCP tools changed, available tools: %1").arg(count));
    appLogger().info(
        QStringLiteral(" Tools available, semantic filtering will initialize on first user message"));
    // Stopped before the checks, so that a change which leaves no tools also cancels a priming
    // already waiting.
    m_toolsChangedTimer->stop();
    if (count == 0 || m_state->isConversationPrimed())
        return;
    // Without a configured provider no timer is started; primeAfterProviderChanged() takes over
    // once one is configured.
    if (m_context.llmService && m_context.llmService->isConfigured()) {
        appLogger().info(QStringLiteral("⏱️ Waiting for more servers to connect..."));
        m_toolsChangedTimer->start(m_delays.toolsChangedDebounce);
    } else {
        appLogger().info(QStringLiteral(
            "⏸️ Tools available but no LLM provider selected yet, skipping initialization"));
    }
}

QCoro::Task<> ChatService::primeAfterToolsChanged()
{
    appLogger().info(QStringLiteral(" Tools now available (%1), initializing chat with system prompt...")
                         .arg(allTools().size()));
    try {
        // Nothing of this object is used after the wait, so no QPointer is needed. Exceptions are
        // caught here because no caller awaits this task.
        co_await _initializeChat();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Priming failed: ") + QString::fromUtf8(e.what()));
    }
}

void ChatService::_onLlmProviderChanged()
{
    const bool configured = m_context.llmService->isConfigured();
    // Reacts to a flip between configured and not configured; a switch from one configured model
    // to another ends here, and _initializeChat() compares the model itself.
    if (configured == m_lastConfigured)
        return;
    m_lastConfigured = configured;
    m_providerChangedTimer->stop();
    m_providerChangedTimer->start(m_delays.providerChangedDebounce);
}

QCoro::Task<> ChatService::primeAfterProviderChanged()
{
    QPointer<ChatService> self(this);
    // Asked again instead of taken from m_lastConfigured, as the provider may have changed since
    // the timer started.
    const bool configured = m_context.llmService && m_context.llmService->isConfigured();
    appLogger().info(QStringLiteral("🔄 LLM provider changed, configured: %1")
                         .arg(configured ? QStringLiteral("true") : QStringLiteral("false")));
    if (!configured || allTools().isEmpty() || m_state->isConversationPrimed())
        co_return;
    appLogger().info(
        QStringLiteral(" LLM provider now configured, reloading warmup and initializing chat..."));
    try {
        co_await _loadWarmupPrompt();
        if (!self)
            co_return;
        co_await _initializeChat();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Priming failed: ") + QString::fromUtf8(e.what()));
    }
}

// Puts the system prompt into the history unless the conversation is already primed or has no
// tools. With publish false the message is added without a publication, as the soft reset needs.
// The primed flag is set here for native tool calling and for providers that take the prompt with
// the first message; in other cases the message is added and the flag left as it is.
QCoro::Task<> ChatService::_initializeChat(bool publish)
{
    QPointer<ChatService> self(this);
    const QList<MCPTool> tools = allTools();
    appLogger().info(QStringLiteral("🔧 _initializeChat: Starting... Available tools: %1").arg(tools.size()));
    if (m_state->isConversationPrimed()) {
        appLogger().info(QStringLiteral("⏭️ _initializeChat: Already primed, skipping"));
        co_return;
    }
    if (tools.isEmpty()) {
        appLogger().warning(
            QStringLiteral("⚠️ _initializeChat: No tools available, skipping system prompt"));
        co_return;
    }
    const LLMProvider provider
        = m_context.llmService ? m_context.llmService->currentProvider() : LLMProvider::none;
    const bool native = _providerSupportsNativeTools(provider);

    if (LLMProviders::info(provider).promptWithFirstMessage) {
        appLogger().info(QStringLiteral(
            "🎯 gemini detected - skipping priming (system prompt will be sent with first user message)"));
        // Marked as primed although no message was added, so that later tool changes do not start
        // another priming.
        m_state->setConversationPrimed(true);
        notify();
        co_return;
    }

    if (native)
        appLogger().info(
            QStringLiteral("🎯 Native tool calling provider detected - adding system prompt to context"));
    const QString model = m_context.llmService ? m_context.llmService->currentModel().toLower() : QString();
    // Both names are in lower case. A prompt loaded for "llama3:8b" is reloaded when the model is
    // now "qwen2:7b"; no model and no earlier load both count as empty, hence equal.
    if (model != m_warmupModel.value_or(QString())) {
        appLogger().info(QStringLiteral("🔄 Model changed, reloading warmup prompt..."));
        co_await _loadWarmupPrompt();
        if (!self)
            co_return;
    }
    ChatMessage message = newSystemPromptMessage();
    // Read again instead of reusing the list from the start, because tools may have come or gone
    // while the prompt was reloading.
    message.availableTools = allTools();
    // Taken now for the log line below, since the message is moved away before that.
    const qsizetype length = message.content.size();
    if (publish)
        m_state->addMessage(std::move(message));
    else
        m_state->appendUnpublished(std::move(message));
    if (native) {
        m_state->setConversationPrimed(true);
        appLogger().info(QStringLiteral("✅ System message added to context (%1 chars, %2 tools)")
                             .arg(length)
                             .arg(tools.size()));
        notify();
    } else {
        appLogger().info(
            QStringLiteral(" _initializeChat: System message added with %1 tools").arg(tools.size()));
    }
}

// The new id is registered with the state, so that this message can be told from other system
// messages such as the cancel notice.
ChatMessage ChatService::newSystemPromptMessage()
{
    ChatMessage message = ChatMessage::text(ChatState::newId(), _buildSystemPrompt(), ChatRole::system);
    m_state->markSystemPrompt(message.id);
    return message;
}

// Collects what the prompt depends on at this moment. Without an LLM service the defaults of
// SystemPromptInputs apply, and the position is the cached one, so building the prompt never waits
// for a location.
QString ChatService::_buildSystemPrompt() const
{
    SystemPromptInputs inputs;
    if (LLMService *llm = m_context.llmService) {
        inputs.useSimplifiedPrompts = llm->useSimplifiedPrompts();
        inputs.provider = llm->currentProvider();
    }
    inputs.pluginPrompts = m_context.getPluginPrompts;
    inputs.activeSkill = m_activeSkill;
    inputs.warmupPrompt = m_warmupPrompt;
    if (m_context.locationService)
        inputs.cachedPosition = m_context.locationService->cachedPosition();
    inputs.toolCallsSeenThisTurn = !m_toolLoop->seenToolCallSignatures().isEmpty();
    return SystemPrompt::_buildSystemPrompt(inputs);
}

bool ChatService::_providerSupportsNativeTools(LLMProvider provider) const
{
    switch (LLMProviders::info(provider).toolCalls) {
    case ProviderToolCalls::none:
        return false;
    case ProviderToolCalls::nativeWhenEnabled:
        // These providers count as native just while the user's setting for it is on.
        return m_context.llmService && m_context.llmService->useNativeToolCall();
    case ProviderToolCalls::native:
        return true;
    }
    // The cases above all return; this line covers a value outside the enumeration.
    return false;
}

// ---------------------------------------------------------------------------
// Processing state, stop and resets

void ChatService::setProcessingStatus(ProcessingType type, const QString &status)
{
    m_state->setProcessingStatus(type, status);
}

// Does nothing when idle, so no cancel notice appears without a turn to cancel. Otherwise the
// batch spans the whole change, from the cancel request to the notice.
void ChatService::stopProcessing()
{
    if (!m_state->isBusy())
        return;
    // The running turn is retired here; its request or tool call finishes on
    // its own and what it brings back is dropped.
    ChatState::Batch batch(*m_state);
    m_state->requestCancel();
    appLogger().warning(QStringLiteral("⏹️ Processing cancelled by user"));
    // What was already shown of the answer stays, the notice below it.
    m_modelRound->keepStoppedAnswer();
    m_state->addMessage(ChatMessage::text(ChatState::newId(), taskCancelledNotice(), ChatRole::system));
    m_state->setProcessingType(ProcessingType::none);
    notify();
}

// Like stopProcessing(), but without keeping the partial answer.
void ChatService::retireTurnOfEndedAccount()
{
    if (!m_state->isBusy())
        return;
    // No notice: the conversation goes with the account right after.
    ChatState::Batch batch(*m_state);
    m_state->requestCancel();
    m_state->setProcessingType(ProcessingType::none);
}

void ChatService::dropConversation()
{
    // Stopping comes before clearing for two reasons: late results of the turn are dropped, and
    // the cancel notice that stopProcessing() adds is cleared with the rest.
    if (m_state->isBusy())
        stopProcessing();
    m_state->setProcessingType(ProcessingType::none);
    m_state->clearMessages();
}

void ChatService::resetConversationCounters()
{
    m_toolLoop->resetIterations();
    m_state->resetUsage();
}

// Starts a new context while the old messages stay visible. Unlike resetConversation(), it neither
// emits conversationReset nor forgets the tool calls already seen.
QCoro::Task<> ChatService::softResetConversation()
{
    QPointer<ChatService> self(this);
    appLogger().info(QStringLiteral("🔄 Soft-resetting conversation - keeping messages on screen"));
    dropConversation();
    // Without this, _initializeChat() would see a primed conversation and return, leaving the new
    // context without its system prompt.
    m_state->setConversationPrimed(false);

    // The priming's message joins the history without a publication, so the
    // screens keep showing the previous conversation until the next change.
    co_await _initializeChat(false);
    if (!self)
        co_return;
    resetConversationCounters();
    appLogger().info(QStringLiteral("🔄 Soft reset complete - context cleared, messages kept on screen"));
    notify();
}

QCoro::Task<> ChatService::resetConversation()
{
    QPointer<ChatService> self(this);
    appLogger().info(QStringLiteral("🔄 Resetting conversation - clearing all messages"));
    // Sent first, while the old messages are still in the history, so listeners hear of the reset
    // before anything is cleared.
    Q_EMIT conversationReset();
    dropConversation();
    m_state->setConversationPrimed(false);
    // Must come before the priming, because _buildSystemPrompt() looks at the seen tool calls.
    m_toolLoop->forgetSeenCalls();
    co_await _initializeChat();
    if (!self)
        co_return;
    // Needed because the priming may add no message, for instance without tools, and the emptied
    // history would then not reach the screens.
    m_state->publishMessages();
    resetConversationCounters();
    appLogger().info(QStringLiteral("🔄 Conversation reset complete - all messages cleared and reinitialized, "
                                    "duplicate tracking cleared"));
    notify();
}

// Does less than resetConversation(): it does not itself stop a running turn, clear the primed
// flag or reset the counters.
QCoro::Task<> ChatService::clearChat()
{
    QPointer<ChatService> self(this);
    m_state->clearMessages();
    co_await _initializeChat();
    if (!self)
        co_return;
    m_state->publishMessages();
    notify();
}

// System messages count in the total but have no figure of their own: one system, two user, two
// assistant and three tool messages give a total of 8 with 2, 2 and 3.
Json ChatService::getChatStats() const
{
    int user = 0, assistant = 0, tool = 0;
    for (const ChatMessage &message : messages()) {
        if (message.role == ChatRole::user)
            ++user;
        else if (message.role == ChatRole::assistant)
            ++assistant;
        else if (message.role == ChatRole::tool)
            ++tool;
    }
    appLogger().info(
        QStringLiteral("📊 getChatStats() called - _cumulativeTokens = %1").arg(cumulativeTokens()));
    Json stats = Json::object();
    stats["totalMessages"] = messages().size();
    stats["userMessages"] = user;
    stats["assistantMessages"] = assistant;
    stats["toolCalls"] = tool;
    stats["cumulativeTokens"] = cumulativeTokens();
    stats["cumulativeCostUsd"] = cumulativeCostUsd();
    const std::optional<double> lastCost = lastRequestCostUsd();
    // An unknown cost is given as null, so it can be told from a request that cost 0.
    stats["lastRequestCostUsd"] = lastCost ? Json(*lastCost) : Json(nullptr);
    stats["availableTools"] = allTools().size();
    stats["mcpConnected"] = m_context.mcpManager && m_context.mcpManager->hasAnyConnection();
    stats["llmConfigured"] = m_context.llmService && m_context.llmService->isConfigured();
    return stats;
}

// The new value holds for this run even if saving it fails.
void ChatService::setShowToolMessages(bool value)
{
    if (value == m_showToolMessages)
        return;
    m_showToolMessages = value;
    try {
        Platform::preferences().setValue(kShowToolMessagesKey, value);
    } catch (const std::exception &e) {
        consoleLine(
            QStringLiteral("Failed to save show tool messages preference: ") + QString::fromUtf8(e.what()));
    }
    notify();
    // The history is unchanged, but it is published again because the setting affects how its
    // messages are shown.
    m_state->publishMessages();
}

// Contains no co_await, so the work is done by the time the call returns. As above, a failed save
// leaves the new value in force.
QCoro::Task<> ChatService::setAutoResetAfterPrompt(bool value)
{
    if (value == m_autoResetAfterPrompt)
        co_return;
    m_autoResetAfterPrompt = value;
    try {
        Platform::preferences().setValue(kAutoResetKey, value);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save auto reset preference: ") + QString::fromUtf8(e.what()));
    }
    notify();
}

void ChatService::setActiveSkill(std::optional<AgentSkill> skill)
{
    m_activeSkill = std::move(skill);
    // The system prompt in the history was built for the previous skill; clearing the flag lets
    // the next _initializeChat() build one for the new skill.
    m_state->setConversationPrimed(false);
    notify();
}

// May be called more than once. Signals are disconnected before the timers are stopped, so that no
// late change can start a timer again. Tasks already running are not ended here; they rely on
// their own checks.
void ChatService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_context.mcpManager)
        QObject::disconnect(m_context.mcpManager, nullptr, this, nullptr);
    if (m_context.llmService)
        QObject::disconnect(m_context.llmService, nullptr, this, nullptr);
    if (m_toolsChangedTimer)
        m_toolsChangedTimer->stop();
    if (m_providerChangedTimer)
        m_providerChangedTimer->stop();
}

// ---------------------------------------------------------------------------
// The parts' entry points

QCoro::Task<> ChatService::sendChatMessage(ChatMessage message)
{
    return m_turns->sendChatMessage(std::move(message));
}

QCoro::Task<> ChatService::sendMessage(QString text) { return m_turns->sendMessage(std::move(text)); }

QCoro::Task<> ChatService::retryLastRequest() { return m_turns->retryLastRequest(); }

QCoro::Task<> ChatService::executeDirectToolCall(Json arguments, QString toolName, QString prompt)
{
    return m_directActions->executeDirectToolCall(
        std::move(arguments), std::move(toolName), std::move(prompt));
}

std::optional<DownloadProgress> ChatService::getDownloadProgress(const QString &messageId) const
{
    return m_downloads->getDownloadProgress(messageId);
}
