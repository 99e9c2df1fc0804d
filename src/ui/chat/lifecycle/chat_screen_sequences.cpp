/*
 * Runs the chat screen's timed flows as coroutines that wait on the event loop. start() waits for
 * the tool servers, launches the cost and the model set-up as tasks of their own, then listens for
 * sign-in changes, which launch both again through afterSignIn(). The object may be destroyed
 * during a wait, so code that uses members after one first tests a QPointer to itself. The
 * workflow test mode swaps the model and resets the conversation, and leaveWorkflowTest() goes
 * back to the stored model.
 */
#include "ui/chat/lifecycle/chat_screen_sequences.h"

#include "core/task_start.h"

#include "account/palvaneai_plugin.h"
#include "app/palvane_account_usage.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "llm/llm_service.h"
#include "plugins/auth_provider.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"

#include <QPointer>

#include <QCoro/QCoroTimer>

namespace {

bool nonEmpty(const std::optional<QString> &text) { return text && !text->isEmpty(); }

} // namespace

ChatScreenSequences::ChatScreenSequences(DovrelAIApp &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
{
}

ChatScreenSequences::~ChatScreenSequences() = default;

QCoro::Task<> ChatScreenSequences::wait(std::chrono::milliseconds ms)
{
    if (hooks.delay) {
        co_await hooks.delay(ms);
        co_return;
    }
    // The timer lives in the coroutine's frame, so it lasts until the wait is over.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<> ChatScreenSequences::start()
{
    QPointer<ChatScreenSequences> self(this);
    co_await _ensureMCPInitialized();
    if (!self)
        co_return;
    // Not awaited, so the listener below is connected without waiting for the dialog to be
    // answered.
    startTask(_loadPalvaneMonthlyCost(), "Load palvane monthly cost");
    startTask(_checkAndShowLLMSetup(), "Check and show LLM setup");
    _setupAuthenticationListener();
}

QCoro::Task<> ChatScreenSequences::_ensureMCPInitialized()
{
    QPointer<ChatScreenSequences> self(this);
    // Up to 50 polls of 100 ms, about 5 seconds; after that the start goes on even if the servers
    // are not ready.
    for (int poll = 0; poll < ToolServerPolls && !m_app.multiMcpManager().isInitialized(); ++poll) {
        co_await wait(ToolServerPoll);
        if (!self)
            co_return;
    }
}

std::optional<double> ChatScreenSequences::monthlyAiCost() const
{
    return m_app.accountUsage().monthlyAiCost();
}

QCoro::Task<> ChatScreenSequences::_loadPalvaneMonthlyCost()
{
    // One loader for the screen and the statistics: the account usage's.
    PalvaneAccountUsage &usage = m_app.accountUsage();
    if (!usage.isPalvanePlugin())
        co_return;
    co_await usage.loadMonthlyCost();
}

QCoro::Task<> ChatScreenSequences::_checkAndShowLLMSetup()
{
    if (m_hasCheckedLLMSetup) {
        appLogger().debug(QStringLiteral("Skipping LLM check - already checked"));
        co_return;
    }
    // Set before the sign-in test and the waits, so a second call meanwhile returns at once. A
    // check skipped for a missing sign-in counts too; the listener clears the flag when the user
    // signs in.
    m_hasCheckedLLMSetup = true;
    if (m_app.pluginManager().needsAuthentication()) {
        appLogger().debug(QStringLiteral("Skipping LLM check - not authenticated"));
        co_return;
    }
    QPointer<ChatScreenSequences> self(this);
    co_await wait(BeforeModelDialog);
    if (!self || !hooks.showModelDialog)
        co_return;
    if (hooks.setFullScreen)
        hooks.setFullScreen(true);
    const ModelDialogOutcome outcome = co_await hooks.showModelDialog();
    if (!self)
        co_return;
    // Before the outcome is looked at, so full screen ends after a failed or closed dialog as
    // well.
    if (hooks.setFullScreen)
        hooks.setFullScreen(false);
    if (outcome == ModelDialogOutcome::failed)
        co_return;
    if (outcome == ModelDialogOutcome::closed) {
        appLogger().debug(QStringLiteral("LLM dialog closed post-login."));
        co_return;
    }
    if (m_hasShownWelcome || !m_app.llmService().isConfigured())
        co_return;
    // Set before the wait, and nothing here clears it: the welcome is shown at most once in this
    // object's life.
    m_hasShownWelcome = true;
    co_await wait(BeforeWelcome);
    if (self && hooks.showWelcome)
        hooks.showWelcome();
}

void ChatScreenSequences::_setupAuthenticationListener()
{
    // A second connection would run the lambda twice for one change and start the tasks twice.
    if (m_listening)
        return;
    m_listening = true;
    PluginManager &plugins = m_app.pluginManager();
    m_wasAuthenticated = !plugins.needsAuthentication();
    appLogger().debug(QStringLiteral("Initial authentication state: ")
        + (m_wasAuthenticated ? QStringLiteral("signed in") : QStringLiteral("sign-in needed")));
    connect(&plugins, &PluginManager::changed, this, [this] {
        const bool needsAuth = m_app.pluginManager().needsAuthentication();
        // Acts on a change of state alone: a signal that finds the user signed in before and after
        // matches neither branch.
        if (!m_wasAuthenticated && !needsAuth) {
            appLogger().info(QStringLiteral("Authentication successful, checking LLM setup..."));
            m_hasCheckedLLMSetup = false;
            startTask(afterSignIn(), "After sign in");
        } else if (m_wasAuthenticated && needsAuth && m_workflowTestResult) {
            // A workflow under test belongs to the account that loaded it;
            // its model goes with the sign-out (the application restores the
            // stored one).
            m_workflowTestResult.reset();
            Q_EMIT changed();
        }
        m_wasAuthenticated = !needsAuth;
    });
}

QCoro::Task<> ChatScreenSequences::afterSignIn()
{
    QPointer<ChatScreenSequences> self(this);
    // Together with BeforeModelDialog this brings the dialog about 1 second after the sign-in.
    co_await wait(AfterSignIn);
    if (!self)
        co_return;
    startTask(_loadPalvaneMonthlyCost(), "Load palvane monthly cost");
    startTask(_checkAndShowLLMSetup(), "Check and show LLM setup");
}

// ---------------------------------------------------------------------------
// Workflow test mode

QCoro::Task<> ChatScreenSequences::connectWorkflowModel(LLMService *llm, WorkflowLoadResult r)
{
    // A name no provider has is a compatible server's.
    const LLMProvider provider = LLMProviders::parse(*r.provider).value_or(LLMProvider::openaiCompatible);
    const QString model = nonEmpty(r.model) ? *r.model : QString::fromLatin1(DefaultWorkflowModel);
    // The workflow's own key, else the one LLM 1 connected to the provider with.
    const QString key = nonEmpty(r.apiKey) ? *r.apiKey : llm->llm1ApiKey(provider).value_or(QString());
    ProviderLogin login;
    login.model = model;
    login.apiKey = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    login.persist = false;
    if (LLMProviders::info(provider).serverListed) {
        // An empty host is the provider's default server.
        login.url = nonEmpty(r.host) ? *r.host : llm->llm1Url(provider).value_or(QString());
    } else if (key.isEmpty()) {
        // No server list and no key leaves nothing to log in with, so the current model stays.
        co_return;
    }
    co_await llm->connectProvider(provider, login);
}

QCoro::Task<> ChatScreenSequences::_applyWorkflowResult(std::optional<WorkflowLoadResult> result)
{
    if (!result)
        co_return;
    QPointer<ChatScreenSequences> self(this);
    LLMService &llm = m_app.llmService();
    // Stored before the conversation is reset, so listeners of changed() see the test mode at
    // once.
    m_workflowTestResult = result;
    Q_EMIT changed();
    co_await m_app.chatService().resetConversation();
    if (!self)
        co_return;
    Q_EMIT prefillRequested(result->prompt);
    llm.setLockedForWorkflowTest(true);
    // LLM 2 wins over a named provider when the workflow asks for it and it is set up; with
    // neither, LLM 1 goes back to the stored model.
    if (result->useLlm2 && llm.isLlm2Configured()) {
        llm.setActiveIsLlm2(true);
    } else if (nonEmpty(result->provider)) {
        co_await connectWorkflowModel(&llm, *result);
    } else {
        llm.setActiveIsLlm2(false);
        co_await llm.loadSavedProviderAndModel();
    }
}

QCoro::Task<> ChatScreenSequences::leaveWorkflowTest()
{
    QPointer<ChatScreenSequences> self(this);
    LLMService &llm = m_app.llmService();
    llm.setLockedForWorkflowTest(false);
    co_await llm.loadSavedProviderAndModel();
    if (!self)
        co_return;
    co_await m_app.chatService().resetConversation();
    if (!self)
        co_return;
    Q_EMIT prefillRequested(QString());
    // Cleared last, so workflowTestResult() reports the test until the model has been reloaded and
    // the conversation reset.
    m_workflowTestResult.reset();
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------
// Logout

QCoro::Task<> ChatScreenSequences::logout()
{
    QPointer<ChatScreenSequences> self(this);
    // Owned by the container, which outlives this screen object.
    MultiMCPManager *mcp = &m_app.multiMcpManager();
    // Fetched before the wait: m_app is a member, and this object may be gone after it.
    PluginManager *plugins = &m_app.pluginManager();
    co_await mcp->disconnectAll();
    // The login ends even when the dialog that asked for it was dismissed
    // meanwhile: servers down with the user signed in helps no one.
    if (plugins->activePlugin())
        co_await plugins->authProvider()->logout();
}
