#pragma once

#include <QPointer>
#include <QWidget>

class DovrelAIApp;
class QLabel;
class QStackedLayout;

// The home screen. While the account plug-in needs a sign-in it shows the
// plug-in's login card in place of the chat, and switches back by itself
// when the login state changes.
class ChatScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ChatScreen(DovrelAIApp &app, QWidget *parent = nullptr);

    bool isShowingLogin() const;
    QWidget *loginCard() const { return m_loginCard; }
    QWidget *chatArea() const { return m_chatArea; }

private:
    void rebuild();

    DovrelAIApp &m_app;
    QStackedLayout *m_stack = nullptr;
    QPointer<QWidget> m_loginCard;
    QWidget *m_chatArea = nullptr;
};
