/*
 * Turns a burst of message updates into one row update: the first after a take schedules the next
 * take, later ones just move the index, and the take reads the row as it stands by then.
 */
#include "ui/chat/streamed_row_pacer.h"

#include "chat/chat_service.h"
#include "ui/chat/transcript/chat_message_model.h"

#include <QTimer>

StreamedRowPacer::StreamedRowPacer(ChatService &chat, ChatMessageModel *model, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_model(model)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &StreamedRowPacer::takeStreamedRow);
    connect(&chat, &ChatService::messageUpdated, this, [this](qsizetype index, const ChatMessage &) {
        m_index = index;
        if (m_due)
            return;
        m_due = true;
        // An update 5 ms after the last take waits 11 ms; from 16 ms on, or before the first take,
        // it is queued.
        const qint64 wait = m_sinceUpdate.isValid() ? FrameMs - m_sinceUpdate.elapsed() : 0;
        if (wait > 0)
            m_timer->start(int(wait));
        else
            QMetaObject::invokeMethod(this, &StreamedRowPacer::takeStreamedRow, Qt::QueuedConnection);
    });
}

void StreamedRowPacer::takeStreamedRow()
{
    if (!m_due)
        return;
    m_due = false;
    m_sinceUpdate.start();
    const QList<ChatMessage> &history = m_chat.messages();
    if (m_index < history.size())
        m_model->updateMessage(m_index, history.at(m_index));
}
