#pragma once

#include "records/chat_message.h"
#include "ui/chat/cards/chat_colors.h"
#include "ui/chat/chat_screen_dialogs.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"
#include "ui/chat/input/input_bar_hookup.h"
#include "ui/widgets/screen_openers.h"
#include "ui/widgets/snack_bar.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class BusyIndicator;
class ChatAppBar;
class ChatBackground;
class ChatBubbles;
class ChatPanels;
class ChatScreenDialogs;
class ChatMessageModel;
class DovrelAIApp;
class MenuDrawer;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class TranscriptView;

// The home screen. While the account plug-in needs a sign-in it shows the
// plug-in's login card alone (no app bar, no drawers) and switches to the
// chat by itself when the login state changes. The chat is, top to bottom:
// the banner slot, the transcript, the busy indicator and the input bar slot,
// under the app bar, with the menu drawer on the left and the suggestions
// drawer on the right.
class ChatScreen : public QWidget
{
    Q_OBJECT
public:
    // openers: the other screens' dialogs the chat opens (settings, model
    // configuration, skills, workflows).
    ChatScreen(DovrelAIApp &app, ScreenOpeners openers, QWidget *parent = nullptr);
    ~ChatScreen() override;

    static constexpr int NarrowBelow = 600;

    bool isShowingLogin() const;
    bool isNarrow() const { return width() < NarrowBelow; }
    QWidget *loginCard() const { return m_loginCard; }
    QWidget *chatArea() const { return m_chatArea; }
    ChatAppBar *appBar() const { return m_appBar; }
    MenuDrawer *menuDrawer() const;
    QWidget *endDrawer() const;
    TranscriptView *transcript() const { return m_transcript; }
    ChatMessageModel *messageModel() const { return m_model; }
    BusyIndicator *busyIndicator() const { return m_busy; }
    // The slot above the transcript that holds the connection banner.
    QVBoxLayout *bannerSlot() const { return m_bannerSlot; }
    // The input bar, its send path and the two texts other parts hand to it.
    const InputBarHookup &input() const { return m_input; }
    // The start-up and sign-in sequence, the banner and the chat's dialogs;
    // made with the chat.
    ChatScreenDialogs *dialogs() const { return m_dialogs; }

    // The workflow list, as the menu drawer and the end of the workflow
    // test mode open it.
    void openWorkflowList();
    // A workflow loaded from the workflow list: its prompt into the input,
    // its model as the workflow test mode.
    void applyWorkflowResult(const WorkflowLoadResult &result);

    void openMenuDrawer();
    void closeMenuDrawer();
    bool isMenuDrawerOpen() const;
    void setEndDrawerOpen(bool open);
    bool isEndDrawerOpen() const;
    // The focus into the message field, where the user types (when the chat
    // shows and takes input).
    void focusMessageField();
    // Full-screen mode: no app bar, no drawers (a full-screen dialog is open).
    void setFullScreenDialogOpen(bool open);
    // The colours the screen paints with now.
    const ChatColors &colors() const { return m_colors; }

    // A notice in the program's snack bar.
    void showSnackBar(const QString &text, SnackBar::Kind kind = SnackBar::Kind::plain, int ms = 4000);
    QString lastSnackBarText() const { return m_lastSnack; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void connectChat();
    void buildPage();
    void connectAppBarAndMenu();
    void refreshAppBar();
    void refreshChat();
    void refreshDrawer();
    void applyTheme();
    void onMessageAdded(const ChatMessage &message);
    void backToWorkflows();
    void logout();
    // What the app bar and the menu drawer open.
    void openSkillsList();
    void openSettings();
    void openStatistics();
    // An opener the window did not fill in: said, not silently ignored.
    void showNotAvailable(const QString &what);

    DovrelAIApp &m_app;
    ScreenOpeners m_openers;
    QStackedLayout *m_stack = nullptr;
    QPointer<QWidget> m_loginCard;
    QWidget *m_loginPage = nullptr;
    QWidget *m_chatArea = nullptr;
    ChatAppBar *m_appBar = nullptr;
    ChatPanels *m_panels = nullptr;
    QVBoxLayout *m_bannerSlot = nullptr;
    QVBoxLayout *m_inputSlot = nullptr;
    InputBarHookup m_input;
    QPointer<ChatScreenDialogs> m_dialogs;
    TranscriptView *m_transcript = nullptr;
    ChatMessageModel *m_model = nullptr;
    BusyIndicator *m_busy = nullptr;
    ChatBubbles *m_bubbles = nullptr;
    QString m_lastSnack;
    ChatColors m_colors;
    ChatBackground *m_background = nullptr;
    bool m_wasNarrow = false;
    bool m_chatConnected = false;
};
