#pragma once

#include <QElapsedTimer>
#include <QObject>

class ChatMessageModel;
class ChatService;
class QTimer;

// A fast stream sends far more chunks than a screen can show, and a reply
// read whole hands on all its chunks at once: the grown row is taken over
// once for all chunks handled in one pass of the event loop, and at most
// once per frame interval, so the engine's text is shared (and copied on its
// next append) that often, not per chunk. A chunk of a paced stream goes to
// its row in the next pass, so to the next frame.
class StreamedRowPacer : public QObject
{
public:
    StreamedRowPacer(ChatService &chat, ChatMessageModel *model, QObject *parent);

private:
    static constexpr int FrameMs = 16;
    void takeStreamedRow();

    ChatService &m_chat;
    ChatMessageModel *m_model;
    QTimer *m_timer = nullptr;
    qsizetype m_index = 0;
    QElapsedTimer m_sinceUpdate;
    bool m_due = false;
};
