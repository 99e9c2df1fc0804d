/*
 * Shows and hides the two panels of the chat and keeps three things in step with them: the scrim,
 * the Escape shortcut and the keyboard focus. Opening a panel remembers the focused widget;
 * closing one that holds the focus gives it back, or calls the fallback. The menu drawer's state
 * is its own visibility, while the end drawer's is m_endDrawerOpen, which outlasts a covering
 * dialog that hides the widget.
 */
#include "ui/chat/chat_panels.h"

#include "ui/chat/menu_drawer.h"
#include "ui/chat/tools_drawer.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPushButton>
#include <QShortcut>

ChatPanels::ChatPanels(QWidget *screen, QWidget *endDrawer, std::function<void()> focusFallback)
    : QObject(screen)
    , m_screen(screen)
    , m_endDrawer(endDrawer)
    , m_focusFallback(std::move(focusFallback))
{
    // The menu drawer floats over the chat, with a scrim that closes it.
    m_scrim = new QWidget(screen);
    m_scrim->setObjectName(QStringLiteral("drawerScrim"));
    m_scrim->setStyleSheet(QStringLiteral("#drawerScrim { background: rgba(0, 0, 0, 90); }"));
    m_scrim->setAttribute(Qt::WA_StyledBackground);
    m_scrim->installEventFilter(this);
    m_scrim->hide();
    m_menuDrawer = new MenuDrawer(screen);
    m_menuDrawer->hide();
    // Escape closes the drawers, as a tap beside the menu drawer does; one
    // key for both, so that it never has two meanings.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), screen);
    m_escape->setObjectName(QStringLiteral("closePanelShortcut"));
    m_escape->setContext(Qt::WindowShortcut);
    // Disabled while no panel shows, so that Escape stays free for other uses in the window.
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, &ChatPanels::closeFrontPanel);
}

void ChatPanels::closeFrontPanel()
{
    if (isMenuDrawerOpen())
        closeMenuDrawer();
    else if (m_endDrawerOpen)
        setEndDrawerOpen(false);
}

void ChatPanels::updateEscape() { m_escape->setEnabled(isMenuDrawerOpen() || m_endDrawerOpen); }

bool ChatPanels::panelHasFocus() const
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (m_menuDrawer->isAncestorOf(focus) || m_endDrawer->isAncestorOf(focus));
}

void ChatPanels::restoreFocus()
{
    // The remembered widget may have been deleted, which clears the QPointer, or hidden or
    // disabled since; it could not take the focus then.
    if (m_focusBeforePanel && m_focusBeforePanel->isVisible() && m_focusBeforePanel->isEnabled())
        m_focusBeforePanel->setFocus(Qt::OtherFocusReason);
    else if (m_focusFallback)
        m_focusFallback();
}

void ChatPanels::openMenuDrawer()
{
    if (m_covered)
        return;
    // With the focus already in a panel the earlier widget stays remembered, so closing leads back
    // to the chat and not into the other drawer.
    if (!isMenuDrawerOpen() && !m_endDrawer->isAncestorOf(QApplication::focusWidget()))
        m_focusBeforePanel = QApplication::focusWidget();
    m_scrim->show();
    m_menuDrawer->show();
    updateEscape();
    layoutOverlays();
    m_scrim->raise();
    m_menuDrawer->raise();
    // Keys go to the drawer: its items, and Escape to close it.
    m_menuDrawer->setFocus(Qt::PopupFocusReason);
    for (QPushButton *item : m_menuDrawer->findChildren<QPushButton *>()) {
        // isVisibleTo skips items hidden within the drawer. If no button is left, the drawer
        // itself keeps the focus.
        if (item->isVisibleTo(m_menuDrawer)) {
            item->setFocus(Qt::PopupFocusReason);
            break;
        }
    }
}

void ChatPanels::closeMenuDrawer()
{
    // Read before hiding, because Qt moves the focus away from a widget that is hidden.
    const bool hadFocus = isMenuDrawerOpen() && panelHasFocus();
    m_menuDrawer->hide();
    m_scrim->hide();
    updateEscape();
    if (hadFocus)
        restoreFocus();
}

bool ChatPanels::isMenuDrawerOpen() const { return m_menuDrawer->isVisible(); }

void ChatPanels::setEndDrawerOpen(bool open)
{
    const bool wasOpen = m_endDrawerOpen;
    if (open && !wasOpen && !isMenuDrawerOpen())
        m_focusBeforePanel = QApplication::focusWidget();
    const bool hadFocus = wasOpen && !open && panelHasFocus();
    // A request to open while a dialog covers the chat counts as closed.
    m_endDrawerOpen = open && !m_covered;
    m_endDrawer->setVisible(m_endDrawerOpen);
    updateEscape();
    Q_EMIT endDrawerToggled();
    if (hadFocus)
        restoreFocus();
}

// Covering hides the end drawer but leaves m_endDrawerOpen as it is, so uncovering brings it back.
// The menu drawer is closed for good.
void ChatPanels::setCovered(bool covered)
{
    m_covered = covered;
    if (covered) {
        closeMenuDrawer();
        m_endDrawer->hide();
    } else {
        m_endDrawer->setVisible(m_endDrawerOpen);
    }
    // closeMenuDrawer runs updateEscape, which does not look at m_covered and can leave the key on
    // for the hidden end drawer; this has to come last to turn it off.
    m_escape->setEnabled(!covered && (isMenuDrawerOpen() || m_endDrawerOpen));
}

void ChatPanels::setToolsDrawer(ToolsDrawer *drawer)
{
    connect(drawer, &ToolsDrawer::closeRequested, this, [this] { setEndDrawerOpen(false); });
    // Deleting the placeholder also takes it out of the layout, so the tools drawer has the space
    // to itself.
    if (QWidget *placeholder = m_endDrawer->findChild<QWidget *>(QStringLiteral("endDrawerPlaceholder")))
        delete placeholder;
    m_endDrawer->layout()->addWidget(drawer);
    m_hasTools = true;
    m_endDrawer->setFixedWidth(ToolsDrawer::widthFor(m_screen->width()));
}

void ChatPanels::layoutOverlays()
{
    const int width = m_screen->width();
    m_scrim->setGeometry(m_screen->rect());
    // At least 56 pixels of scrim stay free beside the drawer to tap on: a 400 pixel screen allows
    // it 344 at most.
    m_menuDrawer->setGeometry(0, 0, std::min(MenuDrawer::Width, width - 56), m_screen->height());
    if (m_hasTools)
        m_endDrawer->setFixedWidth(std::min(ToolsDrawer::widthFor(width), width));
}

bool ChatPanels::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrim && event->type() == QEvent::MouseButtonPress) {
        closeMenuDrawer();
        // The press ends here and is not passed on to the screen behind the scrim.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
