/*
 * Declares the chat screen's app bar, menu drawer and busy indicator as widgets that display what
 * they are handed. The owner pushes data in through setState, setContent or refresh, together with
 * the colours to draw in, and the user's clicks come back out as signals. None of the three has a
 * member for the service, state or branding it receives, so the owner has to call again after a
 * change. shownBranding turns the plug-in manager into the AppBranding that the drawer's
 * setContent accepts.
 */
#pragma once

#include <optional>

#include "plugins/app_branding.h"
#include "ui/chat/cards/chat_colors.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <optional>

class BusyCircle;
class ChatService;
// A scoped enum has int as its underlying type unless told otherwise, so this declaration alone is
// enough for the std::optional<ProcessingType> member below. Giving the enum another underlying
// type where it is defined means changing this line too.
enum class ProcessingType;
class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ThemeService;

// The branding the screen shows; a stand-in when no plug-in is loaded.
AppBranding shownBranding(const class PluginManager &plugins);

// The app bar: leading menu (or back) button, title, and the quick actions.
class ChatAppBar : public QFrame
{
    Q_OBJECT
public:
    explicit ChatAppBar(QWidget *parent = nullptr);

    struct State {
        QString title;
        bool narrow = false;
        bool testMode = false;
        bool autoReset = false;
        bool showToolMessages = true;
        bool endDrawerOpen = false;
        bool connected = false;
        // The defaulted comparison covers every field, the title included, so a field added to
        // State takes part in it without further work.
        bool operator==(const State &) const = default;
    };
    void setState(const State &state, const ChatColors &colors);

    // The accessors hand out the bar's own child widgets, not copies; callers may anchor to them
    // or inspect them but must not delete them.
    QToolButton *leadingButton() const { return m_leading; }
    QCheckBox *autoResetSwitch() const { return m_autoReset; }
    QWidget *autoResetGroup() const { return m_autoResetGroup; }
    QToolButton *resetButton() const { return m_reset; }
    QToolButton *toolOutputButton() const { return m_toolOutput; }
    QToolButton *logsButton() const { return m_logs; }
    QToolButton *statisticsButton() const { return m_statistics; }
    QToolButton *suggestionsButton() const { return m_suggestions; }
    QToolButton *cloudButton() const { return m_cloud; }
    QLabel *titleLabel() const { return m_title; }

Q_SIGNALS:
    void leadingClicked();
    void autoResetToggled(bool on);
    void resetClicked();
    void toolOutputClicked();
    void logsClicked();
    void statisticsClicked();
    void suggestionsClicked();
    void cloudClicked();

private:
    QToolButton *m_leading = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_autoResetGroup = nullptr;
    QLabel *m_autoResetIcon = nullptr;
    QCheckBox *m_autoReset = nullptr;
    QToolButton *m_reset = nullptr;
    QToolButton *m_toolOutput = nullptr;
    QToolButton *m_logs = nullptr;
    QToolButton *m_statistics = nullptr;
    QToolButton *m_suggestions = nullptr;
    QToolButton *m_cloud = nullptr;
    // Starts empty, which equals neither true nor false, so a comparison with the first real value
    // cannot match by chance.
    std::optional<bool> m_styledDark;
};

// The menu drawer's panel: branding header, the menu items, the theme item.
class MenuDrawer : public QFrame
{
    Q_OBJECT
public:
    explicit MenuDrawer(QWidget *parent = nullptr);
    // A compile-time constant, so code outside can reckon with the drawer's width before a drawer
    // exists.
    static constexpr int Width = 304;

    void setContent(const AppBranding &branding, bool showWorkflows, int themeMode, const ChatColors &colors);

    QPushButton *item(const QString &objectName) const;

Q_SIGNALS:
    void skillsClicked();
    void workflowsClicked();
    void settingsClicked();
    void logsClicked();
    void aboutClicked();
    void themeClicked();
    void logoutClicked();

private:
    QPushButton *addItem(const QString &objectName);
    QLabel *m_logo = nullptr;
    QLabel *m_appName = nullptr;
    QLabel *m_tagline = nullptr;
    QVBoxLayout *m_items = nullptr;
    QPushButton *m_skills = nullptr;
    QPushButton *m_workflows = nullptr;
    QPushButton *m_settings = nullptr;
    QPushButton *m_logs = nullptr;
    QPushButton *m_about = nullptr;
    QPushButton *m_theme = nullptr;
    QPushButton *m_logout = nullptr;
};

// Shown while the engine works: avatar, spinner, kind icon, status text and,
// while an empty reply is retried, a stop button.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);
    void refresh(const ChatService &chat, const QString &appName, const ChatColors &colors);

    QLabel *statusLabel() const { return m_status; }
    QToolButton *stopButton() const { return m_stop; }

Q_SIGNALS:
    void stopClicked();

private:
    QLabel *m_avatar = nullptr;
    BusyCircle *m_spinner = nullptr;
    QLabel *m_kind = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_clock = nullptr;
    QToolButton *m_stop = nullptr;
    QFrame *m_bubble = nullptr;
    // The colours the avatar, the bubble and the fixed icons were made with.
    std::optional<ChatColors> m_madeWith;
    // Empty at first, and an empty optional is unequal to every ProcessingType, the one with value
    // zero included.
    std::optional<ProcessingType> m_kindShown;
};
