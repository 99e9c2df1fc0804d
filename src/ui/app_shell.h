#pragma once

#include "ui/widgets/screen_openers.h"
#include "ui/workflows/workflow_openers.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class DovrelAIApp;
class ChatScreen;
class QStackedWidget;
class QTranslator;
class QVariantAnimation;
class ThemeFade;

// The application window: title, home screen, light and dark theme, locale.
// It follows ThemeService and LanguageService.
class AppShell : public QMainWindow
{
    Q_OBJECT
public:
    // The window exists from the first start-up step; its content comes
    // with the root object.
    explicit AppShell(QWidget *parent = nullptr);
    ~AppShell() override;
    void start(DovrelAIApp &app);

    ChatScreen *chatScreen() const { return m_chatScreen; }
    // Screens opened from the chat (skills, workflows) cover it, with a
    // back button above them; back closes the top one.
    void pushPage(QWidget *page, const QString &title);
    void popPage();
    QWidget *currentPage() const;
    bool isDarkApplied() const { return m_dark; }
    // While a theme change fades in (ThemeAnimationMs); the palette itself
    // is in place from the change on.
    bool isThemeChanging() const;
    // The toolkit's translation in use, if the language needs one.
    const QTranslator *toolkitTranslator() const { return m_toolkitTranslator.get(); }
    static constexpr int ThemeAnimationMs = 200;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyTheme();
    void setThemePalette();
    void applyLocale();
    // The pages the chat opens over itself.
    void showSkillsList();
    void showWorkflowList();
    // How the workflow screens open one another.
    WorkflowOpeners workflowOpeners();
    // The dialogs the chat and settings open from other screens.
    ScreenOpeners screenOpeners();

    DovrelAIApp *m_app = nullptr;
    ChatScreen *m_chatScreen = nullptr;
    QStackedWidget *m_pages = nullptr;
    QVariantAnimation *m_themeAnimation = nullptr;
    QPointer<ThemeFade> m_fade;
    bool m_dark = false;
    std::unique_ptr<QTranslator> m_toolkitTranslator;
};
