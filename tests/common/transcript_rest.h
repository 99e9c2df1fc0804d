#pragma once

#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QEvent>
#include <QObject>
#include <QTest>

// Every row on screen has its layout and the view knows its height.
inline bool shownRowsMeasured(const TranscriptView &view)
{
    const MessageDelegate *delegate = view.messageDelegate();
    const QAbstractItemModel *model = view.model();
    const QRect shown = view.viewport()->rect();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QRect rect = view.visualRect(model->index(row, 0));
        if (rect.intersects(shown)
            && (!delegate->isLaidOut(row)
                || rect.height() != delegate->layoutFor(row, view.viewport()->width()).size.height()))
            return false;
    }
    return true;
}

// Waits for a frame that begins with nothing left to lay out or measure:
// after it the view is at rest. Frames are asked for until then, since the
// view paints only what changed.
inline bool waitForRestingFrame(TranscriptView &view, int timeoutMs = 5000)
{
    struct Spy : QObject {
        const TranscriptView *view = nullptr;
        bool rested = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && shownRowsMeasured(*view))
                rested = true;
            return false;
        }
    } spy;
    spy.view = &view;
    view.viewport()->installEventFilter(&spy);
    view.viewport()->update();
    return QTest::qWaitFor(
        [&] {
            if (!spy.rested)
                view.viewport()->update();
            return spy.rested;
        },
        timeoutMs);
}
