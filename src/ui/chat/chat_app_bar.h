#pragma once

#include "plugins/app_branding.h"
#include "ui/chat/cards/chat_colors.h"

#include <QFrame>

#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;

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
        bool operator==(const State &) const = default;
    };
    // Sets what the bar shows; a state it shows already (in the same colours
    // and title room) touches none of its widgets: the engine notifies on
    // every streamed chunk.
    void setState(const State &state, const ChatColors &colors);
    // Its texts are in another language now: the next state is set in full.
    void textsChanged() { m_shown.reset(); }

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
    std::optional<bool> m_styledDark;
    struct Shown {
        State state;
        ChatColors colors;
        int titleWidth = 0;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> m_shown;
};
