/*
 * Builds the application's services on first request and wires them together. Each getter goes
 * through made(), and a factory that needs another service calls that service's getter, so
 * dependencies come into being first. Apart from that, the class watches the plug-in manager and
 * clears the account's data when a login ends. The clearing and shutdown() are coroutines, so both
 * check after waiting that the app still exists.
 */
#include "app/dovrelai_app.h"

#include "core/task_start.h"

#include "app/palvaneai_account_usage.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_prompts.h"
#include "plugins/auth_provider.h"
#include "plugins/project_plugin.h"
#include "plugins/plugin_manager.h"
#include "core/palvaneai_config.h"
#include "records/mcp_models.h"
#include "chat/chat_service.h"
#include "tools/embedding_mcp_client.h"
#include "tools/geocode_mcp_service.h"
#include "tools/html2pdf_mcp_service.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "desktop/location_service.h"
#include "tools/multi_mcp_manager.h"
#include "workflows/orvix_service.h"
#include "desktop/prompt_template_service.h"
#include "desktop/theme_service.h"
#include "core/logger.h"

#include <QPointer>
#include <QTimer>

DovrelAIApp::DovrelAIApp(PluginManager &pluginManager, LanguageService &languageService, QObject *parent)
    : QObject(parent)
    , m_pluginManager(pluginManager)
    , m_languageService(languageService)
{
    // Needs m_pluginManager, which isSignedIn() reads at once.
    followSignOut();
}

// Members go in reverse order of declaration, the reverse of their dependencies.
DovrelAIApp::~DovrelAIApp() = default;

QCoro::Task<> DovrelAIApp::shutdown()
{
    // The app may be destroyed while the sessions close; the guard is tested before any member is
    // touched again.
    QPointer<DovrelAIApp> self(this);
    // A manager that was never built is not created just to be closed, and a call after disposal
    // ends here.
    if (!m_mcp || m_mcp->isDisposed())
        co_return;
    appLogger().info(QStringLiteral("Closing the tool-server sessions"));
    co_await m_mcp->disconnectAll();
    if (self && m_mcp)
        m_mcp->dispose();
}

// Without an active plug-in or an auth provider this counts as signed out.
bool DovrelAIApp::isSignedIn() const
{
    ProjectPlugin *plugin = m_pluginManager.activePlugin();
    AuthProvider *auth = plugin ? plugin->authProvider() : nullptr;
    return auth && auth->isAuthenticated();
}

void DovrelAIApp::followSignOut()
{
    // Taken before connecting, so an app that starts signed in notices its very first sign-out.
    m_wasSignedIn = isSignedIn();
    connect(&m_pluginManager, &PluginManager::changed, this, [this] {
        const bool signedIn = isSignedIn();
        // Only the step from signed in to signed out counts; further signals while signed out do
        // not clear anything again.
        if (m_wasSignedIn && !signedIn)
            startTask(forgetAccount(), "Forget the signed-out account");
        m_wasSignedIn = signedIn;
    });
}

QCoro::Task<> DovrelAIApp::forgetAccount()
{
    QPointer<DovrelAIApp> self(this);
    // The trace view shows the history: the next account must not read the
    // last one's prompts and answers there. The account's work was ended
    // before its login went (AccountGeneration): nothing of it comes after.
    appLogger().clearHistory();
    appLogger().info(QStringLiteral("🔒 Signed out: clearing the conversation and the account's data"));
    // Tests the member instead of calling accountUsage(), which would build the service only to
    // clear it. The same holds for m_chat and m_llm below.
    if (m_accountUsage)
        m_accountUsage->forget();
    if (m_chat) {
        // The skill first: the fresh conversation's system prompt is made
        // without it.
        m_chat->setActiveSkill(std::nullopt);
        co_await m_chat->resetConversation();
        // After the wait the app may be gone, and reading m_llm would then touch freed memory.
        if (!self)
            co_return;
    }
    if (m_llm)
        co_await m_llm->restoreStoredConfiguration();
    // Sent last, so listeners find the conversation reset and the stored model configuration
    // restored.
    if (self)
        Q_EMIT accountForgotten();
}

template <typename T, typename Factory>
T &DovrelAIApp::made(std::unique_ptr<T> &slot, const char *name, Factory factory)
{
    // The factory runs once per slot; if it throws, the slot stays empty and the next call tries
    // again. It must not reach its own getter: the slot is still empty then, and the calls would
    // recurse without end.
    if (!slot) {
        // The factory makes the dependencies first, so they are listed first.
        std::unique_ptr<T> service = factory();
        slot = std::move(service);
        // Recorded after the factory returns: a first multiMcpManager() call on a fresh app lists
        // the PDF, geocode and embedding services, then the manager.
        m_creationOrder.append(QString::fromLatin1(name));
    }
    return *slot;
}

ThemeService &DovrelAIApp::themeService()
{
    return made(m_theme, "ThemeService", [] { return std::make_unique<ThemeService>(); });
}

LocationService &DovrelAIApp::locationService()
{
    return made(m_location, "LocationService",
        [this] { return std::make_unique<LocationService>(appLogger(), nullptr, startLocationFix); });
}

PromptTemplateService &DovrelAIApp::promptTemplateService()
{
    return made(
        m_promptTemplates, "PromptTemplateService", [] { return std::make_unique<PromptTemplateService>(); });
}

OrvixService &DovrelAIApp::orvixService()
{
    return made(m_orvix, "OrvixService", [this] {
        auto orvix = std::make_unique<OrvixService>(PalvaneAIConfig::taskServerBase());
        // Done before the client is handed out, so its first user already finds the group set.
        followSignIn(*orvix);
        return orvix;
    });
}

void DovrelAIApp::followSignIn(OrvixService &orvix)
{
    // Every task the client reads or writes belongs to the signed-in
    // customer's group, so the group follows the login itself, not the
    // screens that happen to be open.
    ProjectPlugin *plugin = m_pluginManager.activePlugin();
    // The cast yields null for any other kind of provider, and the group is then left alone.
    auto *auth = plugin ? qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider()) : nullptr;
    if (!auth)
        return;
    QPointer<OrvixService> service(&orvix);
    const auto apply = [service, auth] {
        if (!service)
            return;
        // Signed out means no group, so a sign-out clears the one set before.
        const std::optional<qint64> group = auth->isAuthenticated() ? auth->grpId() : std::nullopt;
        if (service->grpId() != group)
            service->setGrpId(group);
    };
    // With the client as context object, the connection ends when the client is destroyed.
    connect(auth, &AuthProvider::changed, &orvix, apply);
    // A login that already exists may send no further signal, so the group is applied once by
    // hand.
    apply();
}

GeneratePdfMCPService &DovrelAIApp::generatePdfService()
{
    return made(m_pdf, "GeneratePdfMCPService",
        [] { return std::make_unique<GeneratePdfMCPService>(PalvaneAIConfig::pdfServerBase()); });
}

GeocodeMCPService &DovrelAIApp::geocodeService()
{
    return made(m_geocode, "GeocodeMCPService",
        [] { return std::make_unique<GeocodeMCPService>(PalvaneAIConfig::geocodeServerBase()); });
}

EmbeddingMCPClient &DovrelAIApp::embeddingClient()
{
    return made(m_embedding, "EmbeddingMCPClient",
        [] { return std::make_unique<EmbeddingMCPClient>(PalvaneAIConfig::embeddingServerBase()); });
}

MultiMCPManager &DovrelAIApp::multiMcpManager()
{
    return made(m_mcp, "MultiMCPManager", [this] {
        QList<MCPClientDef> table;
        // The plug-in's entry comes first, and only its first provider is used. Without one, the
        // table holds just the three services below.
        if (ProjectPlugin *plugin = m_pluginManager.activePlugin()) {
            const QList<MCPProvider *> providers = plugin->mcpProviders();
            if (!providers.isEmpty()) {
                auto *adapter = new MCPProviderClient(providers.first(), this);
                table.append(MCPClientDef(QStringLiteral("palvane"), adapter, QStringLiteral("Palvane")));
            }
        }
        // The table takes the addresses of services the app's own slots hold; asking for them here
        // builds them if needed.
        table.append(MCPClientDef(
            QStringLiteral("generatepdf"), &generatePdfService(), QStringLiteral("GeneratePDF")));
        table.append(MCPClientDef(QStringLiteral("geocode"), &geocodeService(), QStringLiteral("Geocode")));
        table.append(
            MCPClientDef(QStringLiteral("embedding"), &embeddingClient(), QStringLiteral("Embedding")));
        auto mcp = std::make_unique<MultiMCPManager>(table);
        // Connects as soon as this step of the event loop ends; nobody waits.
        QPointer<MultiMCPManager> manager(mcp.get());
        // The delay lets made() store the manager before connecting starts. As context object, the
        // manager also cancels the timer if it is destroyed first.
        QTimer::singleShot(0, mcp.get(), [manager] {
            if (manager)
                startTask(manager->initializeAll(), "Connect the MCP servers");
        });
        return mcp;
    });
}

LLMService &DovrelAIApp::llmService()
{
    return made(m_llm, "LLMService", [] {
        auto llm = std::make_unique<LLMService>();
        // Not awaited, so a caller may get the service before the saved provider and model are in
        // place.
        startTask(llm->loadSavedProviderAndModel(), "Load saved provider and model");
        return llm;
    });
}

ChatService &DovrelAIApp::chatService()
{
    return made(m_chat, "ChatService", [this] {
        ChatServiceContext context;
        context.mcpManager = &multiMcpManager();
        context.llmService = &llmService();
        context.locationService = &locationService();
        PluginManager *plugins = &m_pluginManager;
        // The plug-in is looked up at each call, so the callbacks follow a later change of the
        // active one.
        context.getPluginPrompts = [plugins]() -> std::optional<ProjectPrompts> {
            if (!plugins->activePlugin())
                return std::nullopt;
            // Throws std::logic_error until the prompts have been initialized once, so an active
            // plug-in alone is not enough.
            return PalvaneAIPrompts::instance();
        };
        context.getWarmupPrompt = [plugins]() -> std::optional<QString> {
            if (!plugins->activePlugin())
                return std::nullopt;
            return PalvaneAIPrompts::warmupPrompt();
        };
        // The model is taken by value, so the coroutine keeps its own copy while it waits; without
        // a plug-in it finishes at once.
        context.reloadPromptsForModel = [plugins](QString model, bool simplified) -> QCoro::Task<> {
            if (ProjectPlugin *plugin = plugins->activePlugin())
                co_await plugin->reloadPromptsForModel(model, simplified);
        };
        return std::make_unique<ChatService>(std::move(context));
    });
}

PalvaneAccountUsage &DovrelAIApp::accountUsage()
{
    return made(m_accountUsage, "PalvaneAccountUsage", [this] {
        // The order in which the two arguments are evaluated is not fixed, so the creation order
        // may vary, but both services exist before the usage object.
        return std::make_unique<PalvaneAccountUsage>(m_pluginManager, llmService(), chatService());
    });
}
