#include "ui/chat/chat_screen.h"

#include "plugins/project_plugin.h"
#include "plugins/plugin_manager.h"
#include "app/dovrelai_app.h"

#include <QLabel>
#include <QListView>
#include <QStackedLayout>
#include <QVBoxLayout>

ChatScreen::ChatScreen(DovrelAIApp &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("chatScreen"));
    m_stack = new QStackedLayout(this);
    m_chatArea = new QWidget(this);
    m_chatArea->setObjectName(QStringLiteral("chatArea"));
    auto *chatLayout = new QVBoxLayout(m_chatArea);
    auto *messages = new QListView(m_chatArea);
    messages->setObjectName(QStringLiteral("messageList"));
    chatLayout->addWidget(messages);
    m_stack->addWidget(m_chatArea);
    connect(&m_app.pluginManager(), &PluginManager::changed, this, &ChatScreen::rebuild);
    rebuild();
}

bool ChatScreen::isShowingLogin() const
{
    return m_loginCard && m_stack->currentWidget() == m_loginCard;
}

void ChatScreen::rebuild()
{
    PluginManager &plugins = m_app.pluginManager();
    const bool needsLogin = plugins.needsAuthentication() && plugins.activePlugin();
    if (needsLogin) {
        if (!m_loginCard) {
            m_loginCard = plugins.activePlugin()->buildLoginWidget([](bool) {});
            if (m_loginCard)
                m_stack->addWidget(m_loginCard);
        }
        if (m_loginCard)
            m_stack->setCurrentWidget(m_loginCard);
        return;
    }
    m_stack->setCurrentWidget(m_chatArea);
    if (m_loginCard) {
        // A fresh card (empty busy state) for the next sign-in.
        m_stack->removeWidget(m_loginCard);
        m_loginCard->deleteLater();
        m_loginCard = nullptr;
    }
}
