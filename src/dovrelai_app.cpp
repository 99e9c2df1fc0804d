/*
 * Builds the program's services on demand and owns them. Each accessor fills its slot on the first
 * call, notes the name through made(), and returns the same object from then on. Asking for the
 * chat service pulls in the MCP manager, the LLM service and the location service, and the manager
 * in turn pulls in its PDF, geocode and embedding clients. They are handed plain pointers to one
 * another, so the destructor must take down the users before what they use.
 */
#include "dovrelai_app.h"

#include "account_plugin/config/palvaneai_prompts.h"
#include "ai_chat_core/interfaces/project_plugin.h"
#include "ai_chat_core/services/plugin_manager.h"
#include "config/palvaneai_config.h"
#include "models/mcp_models.h"
#include "services/chat_service.h"
#include "services/embedding_mcp_client.h"
#include "services/geocode_mcp_service.h"
#include "services/html2pdf_mcp_service.h"
#include "services/language_service.h"
#include "services/llm_service.h"
#include "services/location_service.h"
#include "services/multi_mcp_manager.h"
#include "services/orvix_service.h"
#include "services/prompt_template_service.h"
#include "services/skill_service.h"
#include "services/theme_service.h"
#include "utils/logger.h"

#include <QPointer>
#include <QTimer>

// Creates no service yet. The plugin manager is consulted later, also from the chat callbacks, so
// it must outlive this object.
DovrelAIApp::DovrelAIApp(PluginManager &pluginManager, LanguageService &languageService, QObject *parent)
    : QObject(parent)
    , m_pluginManager(pluginManager)
    , m_languageService(languageService)
{
}

// Emptying the slots by hand keeps the order independent of how the members are declared. A slot
// that was never filled is simply skipped.
DovrelAIApp::~DovrelAIApp()
{
    // Disposed in reverse order of their dependencies.
    m_chat.reset();
    m_llm.reset();
    m_mcp.reset();
    // The manager's table points at this client and the next two, so they may go only after m_mcp.
    m_embedding.reset();
    m_geocode.reset();
    m_pdf.reset();
    m_orvix.reset();
    m_skills.reset();
    m_promptTemplates.reset();
    m_location.reset();
    m_theme.reset();
}

// The slot must already be filled, since it is dereferenced here. Names are noted after
// construction, so dependencies come first: a first chatService() call on a fresh object ends with
// MultiMCPManager, LLMService, LocationService, ChatService.
template<typename T>
T &DovrelAIApp::made(std::unique_ptr<T> &slot, const char *name)
{
    m_creationOrder.append(QString::fromLatin1(name));
    return *slot;
}

ThemeService &DovrelAIApp::themeService()
{
    if (!m_theme) {
        m_theme = std::make_unique<ThemeService>();
        made(m_theme, "ThemeService");
    }
    return *m_theme;
}

LocationService &DovrelAIApp::locationService()
{
    if (!m_location) {
        m_location = std::make_unique<LocationService>(appLogger(), nullptr, startLocationFix);
        made(m_location, "LocationService");
    }
    return *m_location;
}

PromptTemplateService &DovrelAIApp::promptTemplateService()
{
    if (!m_promptTemplates) {
        m_promptTemplates = std::make_unique<PromptTemplateService>();
        made(m_promptTemplates, "PromptTemplateService");
    }
    return *m_promptTemplates;
}

SkillService &DovrelAIApp::skillService()
{
    if (!m_skills) {
        m_skills = std::make_unique<SkillService>();
        made(m_skills, "SkillService");
    }
    return *m_skills;
}

OrvixService &DovrelAIApp::orvixService()
{
    if (!m_orvix) {
        m_orvix = std::make_unique<OrvixService>(PalvaneAIConfig::taskServerBase());
        made(m_orvix, "OrvixService");
    }
    return *m_orvix;
}

GeneratePdfMCPService &DovrelAIApp::generatePdfService()
{
    if (!m_pdf) {
        m_pdf = std::make_unique<GeneratePdfMCPService>(PalvaneAIConfig::pdfServerBase());
        made(m_pdf, "GeneratePdfMCPService");
    }
    return *m_pdf;
}

GeocodeMCPService &DovrelAIApp::geocodeService()
{
    if (!m_geocode) {
        m_geocode = std::make_unique<GeocodeMCPService>(PalvaneAIConfig::geocodeServerBase());
        made(m_geocode, "GeocodeMCPService");
    }
    return *m_geocode;
}

EmbeddingMCPClient &DovrelAIApp::embeddingClient()
{
    if (!m_embedding) {
        m_embedding = std::make_unique<EmbeddingMCPClient>(PalvaneAIConfig::embeddingServerBase());
        made(m_embedding, "EmbeddingMCPClient");
    }
    return *m_embedding;
}

MultiMCPManager &DovrelAIApp::multiMcpManager()
{
    if (!m_mcp) {
        // The table is put together once. A plugin that becomes active after this point does not
        // add its client to it.
        QList<MCPClientDef> table;
        if (ProjectPlugin *plugin = m_pluginManager.activePlugin()) {
            const QList<MCPProvider *> providers = plugin->mcpProviders();
            // Only the plugin's first provider gets an adapter; without one the table holds just
            // the three built-in clients.
            if (!providers.isEmpty()) {
                auto *adapter = new McpProviderClient(providers.first(), this);
                table.append(MCPClientDef(QStringLiteral("palvane"), adapter, QStringLiteral("Palvane")));
            }
        }
        table.append(MCPClientDef(QStringLiteral("generatepdf"), &generatePdfService(), QStringLiteral("GeneratePDF")));
        table.append(MCPClientDef(QStringLiteral("geocode"), &geocodeService(), QStringLiteral("Geocode")));
        table.append(MCPClientDef(QStringLiteral("embedding"), &embeddingClient(), QStringLiteral("Embedding")));
        m_mcp = std::make_unique<MultiMCPManager>(table);
        made(m_mcp, "MultiMCPManager");
        // Connects as soon as this step of the event loop ends; nobody waits.
        QPointer<MultiMCPManager> manager(m_mcp.get());
        // The manager is also the timer's context object, so destroying it before the event loop
        // runs drops the call.
        QTimer::singleShot(0, m_mcp.get(), [manager] {
            if (manager)
                manager->initializeAll();
        });
    }
    return *m_mcp;
}

LLMService &DovrelAIApp::llmService()
{
    if (!m_llm) {
        m_llm = std::make_unique<LLMService>();
        made(m_llm, "LLMService");
        // Runs only at creation, so later calls do not overwrite a choice made since.
        m_llm->loadSavedProviderAndModel();
    }
    return *m_llm;
}

ChatService &DovrelAIApp::chatService()
{
    if (!m_chat) {
        ChatServiceContext context;
        context.mcpManager = &multiMcpManager();
        context.llmService = &llmService();
        context.locationService = &locationService();
        PluginManager *plugins = &m_pluginManager;
        // The callbacks look up the active plugin each time they run, so they follow a change of
        // plugin; with none active they give no prompts.
        context.getPluginPrompts = [plugins]() -> std::optional<ProjectPrompts> {
            if (!plugins->activePlugin())
                return std::nullopt;
            return PalvaneAIPrompts::instance();
        };
        context.getWarmupPrompt = [plugins]() -> std::optional<QString> {
            if (!plugins->activePlugin())
                return std::nullopt;
            return PalvaneAIPrompts::warmupPrompt();
        };
        // Model and flag are taken by value because a coroutine keeps its own copies while
        // suspended; references could dangle. Without an active plugin it finishes at once.
        context.reloadPromptsForModel = [plugins](QString model, bool simplified) -> QCoro::Task<> {
            if (ProjectPlugin *plugin = plugins->activePlugin())
                co_await plugin->reloadPromptsForModel(model, simplified);
        };
        m_chat = std::make_unique<ChatService>(std::move(context));
        made(m_chat, "ChatService");
    }
    return *m_chat;
}
