#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class MenuDrawer;
class QShortcut;
class QWidget;
class ToolsDrawer;

// The panels over the chat: the menu drawer floating over the screen with
// its scrim, the suggestions and tools drawer at the end of the chat, and
// Escape closing the one in front. The focus goes back where it was before
// a panel took it.
class ChatPanels : public QObject
{
    Q_OBJECT
public:
    // screen: what the menu drawer and its scrim float over; endDrawer: the
    // frame at the end of the chat; focusFallback: where the focus goes when
    // what had it before a panel is gone.
    ChatPanels(QWidget *screen, QWidget *endDrawer, std::function<void()> focusFallback);

    MenuDrawer *menuDrawer() const { return m_menuDrawer; }
    QWidget *endDrawer() const { return m_endDrawer; }

    void openMenuDrawer();
    void closeMenuDrawer();
    bool isMenuDrawerOpen() const;
    void setEndDrawerOpen(bool open);
    bool isEndDrawerOpen() const { return m_endDrawerOpen; }
    // A full-screen dialog covers the chat: no panel shows meanwhile.
    void setCovered(bool covered);
    bool isCovered() const { return m_covered; }
    // The tools drawer in place of the end drawer's placeholder.
    void setToolsDrawer(ToolsDrawer *drawer);
    // The scrim over the whole screen, the drawers' widths from its width.
    void layoutOverlays();

Q_SIGNALS:
    // The end drawer opened or closed (the app bar shows which).
    void endDrawerToggled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Escape closes the panel in front: the menu drawer, else the
    // suggestions and tools drawer; only while one shows.
    void closeFrontPanel();
    void updateEscape();
    void restoreFocus();
    bool panelHasFocus() const;

    QWidget *m_screen;
    QWidget *m_endDrawer;
    std::function<void()> m_focusFallback;
    QWidget *m_scrim = nullptr;
    MenuDrawer *m_menuDrawer = nullptr;
    QShortcut *m_escape = nullptr;
    bool m_endDrawerOpen = false;
    bool m_covered = false;
    bool m_hasTools = false;
    QPointer<QWidget> m_focusBeforePanel;
};
