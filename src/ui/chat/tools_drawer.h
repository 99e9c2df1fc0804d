#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class ChatService;
class LanguageService;
class MultiMCPManager;
class PluginManager;
class QComboBox;
class QFrame;
class QTabWidget;
class QVBoxLayout;
struct MCPTool;
struct PromptSuggestion;

// The drawer at the chat's right edge: prompt suggestions of the plug-in's
// prompt pack, help entries with the tips page, the tools of every tool
// server with their test dialog, and the servers' resources.
//
// It never sends a prompt itself: a chosen suggestion goes to onPrompt, which
// the chat screen wires to the input bar. A new drawer is made at every
// opening, so each opening reloads the prompts for the current language.
class ToolsDrawer : public QWidget
{
    Q_OBJECT
public:
    using PromptSink = std::function<void(const QString &prompt)>;

    ToolsDrawer(PluginManager &plugins, MultiMCPManager &mcp, ChatService &chat, LanguageService &language,
        PromptSink onPrompt, QWidget *parent = nullptr);

    // 480 when the window is wider than 600, else 360.
    static int widthFor(int windowWidth);

    QString selectedServer() const { return m_selectedServer; }
    void setSelectedServer(const QString &server);
    std::optional<QString> languageCode() const { return m_languageCode; }
    QTabWidget *tabs() const { return m_tabs; }

    void chooseSuggestion(const PromptSuggestion &suggestion);
    void chooseHelpEntry(const PromptSuggestion &entry);
    void openToolTest(const MCPTool &tool);

Q_SIGNALS:
    // The drawer asks to be closed (a suggestion or help entry was chosen).
    void closeRequested();
    void promptsReloaded();

protected:
    void changeEvent(QEvent *event) override;
    // Every opening starts afresh: the filter at "All" and the prompts
    // reloaded, so suggestions that arrived meanwhile (the account's own after
    // a sign-in) are the ones shown.
    void showEvent(QShowEvent *event) override;

private:
    void paintHeader();
    void checkLanguage();
    QCoro::Task<> reloadPromptsForLanguage(QString code);
    void rebuildTabs();
    QWidget *buildSuggestionsTab();
    QWidget *buildHelpTab();
    QWidget *buildToolsTab();
    QWidget *buildResourcesTab();
    QWidget *buildToolCard(const MCPTool &tool, QWidget *parent);
    QWidget *suggestionCard(const PromptSuggestion &suggestion, const QString &avatar, const QString &colour,
        const QString &subtitle, std::function<void()> onChoose, QWidget *parent);
    QCoro::Task<> showTips(PromptSuggestion entry);

    PluginManager &m_plugins;
    MultiMCPManager &m_mcp;
    ChatService &m_chat;
    LanguageService &m_language;
    PromptSink m_onPrompt;
    QString m_selectedServer = QStringLiteral("All");
    std::optional<QString> m_languageCode;
    QTabWidget *m_tabs = nullptr;
    QFrame *m_header = nullptr;
};
