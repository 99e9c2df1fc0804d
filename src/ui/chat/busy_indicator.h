#pragma once

#include "ui/chat/cards/chat_colors.h"

#include <QWidget>

#include <optional>

class BusyCircle;
class ChatService;
enum class ProcessingType;
class QFrame;
class QLabel;
class QToolButton;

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
    std::optional<ProcessingType> m_kindShown;
};
