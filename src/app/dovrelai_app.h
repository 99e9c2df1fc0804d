#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

#include <QCoro/QCoroTask>

class ChatService;
class EmbeddingMCPClient;
class GeneratePdfMCPService;
class GeocodeMCPService;
class LanguageService;
class LLMService;
class LocationService;
class MultiMCPManager;
class OrvixService;
class PluginManager;
class PromptTemplateService;
class ThemeService;

// The composition root: the long-lived services every screen reads, each made
// on first use, in a fixed order of dependencies, and disposed at the end.
class PalvaneAccountUsage;

class DovrelAIApp : public QObject
{
    Q_OBJECT
public:
    // The plug-in manager and the language service come from start-up and are
    // not disposed here.
    DovrelAIApp(PluginManager &pluginManager, LanguageService &languageService, QObject *parent = nullptr);
    ~DovrelAIApp() override;

    PluginManager &pluginManager() { return m_pluginManager; }
    LanguageService &languageService() { return m_languageService; }
    ThemeService &themeService();
    LocationService &locationService();
    PromptTemplateService &promptTemplateService();
    OrvixService &orvixService();
    GeneratePdfMCPService &generatePdfService();
    GeocodeMCPService &geocodeService();
    EmbeddingMCPClient &embeddingClient();
    MultiMCPManager &multiMcpManager();
    LLMService &llmService();
    ChatService &chatService();
    // The account's month of AI cost and the usage report after each prompt.
    PalvaneAccountUsage &accountUsage();

    // Ends the tool servers' sessions and disposes the manager, before the
    // services go in reverse order of creation. Waits for the servers'
    // answers; the caller bounds the time.
    QCoro::Task<> shutdown();

    // What a sign-out ends, run by itself when the account's login ends: the
    // conversation (as a reset clears it) with its active skill and usage
    // figures, the month's account cost, and the model connection made for
    // this run only (the account's managed model and key, a workflow's
    // model); the model configuration the user stored stays. Only the
    // services made so far hold anything to forget.
    QCoro::Task<> forgetAccount();

    // Class names of the services in the order they were made (for checks).
    const QStringList &creationOrder() const { return m_creationOrder; }
    // Whether the location service starts its first fix (tests switch it off).
    bool startLocationFix = true;

Q_SIGNALS:
    // forgetAccount() has cleared what the services held; the screens drop
    // what they keep of the account outside them (previews, opened files).
    void accountForgotten();

private:
    // The service in slot, made by factory and listed under name on first use.
    // Keeps the task-server client's group id on the signed-in account's.
    void followSignIn(OrvixService &orvix);
    // Runs forgetAccount() when a signed-in account signs out.
    void followSignOut();
    bool isSignedIn() const;
    template <typename T, typename Factory>
    T &made(std::unique_ptr<T> &slot, const char *name, Factory factory);

    PluginManager &m_pluginManager;
    LanguageService &m_languageService;
    std::unique_ptr<ThemeService> m_theme;
    std::unique_ptr<LocationService> m_location;
    std::unique_ptr<PromptTemplateService> m_promptTemplates;
    std::unique_ptr<OrvixService> m_orvix;
    std::unique_ptr<GeneratePdfMCPService> m_pdf;
    std::unique_ptr<GeocodeMCPService> m_geocode;
    std::unique_ptr<EmbeddingMCPClient> m_embedding;
    std::unique_ptr<MultiMCPManager> m_mcp;
    std::unique_ptr<LLMService> m_llm;
    std::unique_ptr<ChatService> m_chat;
    std::unique_ptr<PalvaneAccountUsage> m_accountUsage;
    QStringList m_creationOrder;
    bool m_wasSignedIn = false;
};
