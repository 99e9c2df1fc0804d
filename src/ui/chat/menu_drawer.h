#pragma once

#include "plugins/app_branding.h"
#include "ui/chat/cards/chat_colors.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The menu drawer's panel: branding header, the menu items, the theme item.
class MenuDrawer : public QFrame
{
    Q_OBJECT
public:
    explicit MenuDrawer(QWidget *parent = nullptr);
    static constexpr int Width = 304;
    // An item's frame from the drawer's edges, and its icon and text inside
    // the frame: every text of the drawer starts at their sum.
    static constexpr int ItemInset = 12;
    static constexpr int ItemPadding = 12;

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
