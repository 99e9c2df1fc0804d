#pragma once

#include "common/coro_test.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QEvent>
#include <QObject>
#include <QTest>

#include <memory>
#include <source_location>

// A clock for the layouts' time limits that moves msPerReading at each
// reading and not otherwise: what a slice makes, and which layout counts as
// heavy, is then the same on a loaded machine as on a quiet one.
inline MessageLayoutCache::Clock readingClock(int msPerReading = 1)
{
    return [now = std::make_shared<qint64>(0), msPerReading] { return *now += msPerReading; };
}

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
inline void waitForRestingFrame(
    TranscriptView &view, std::source_location where = std::source_location::current())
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
    waitUntil(
        [&] {
            if (!spy.rested)
                view.viewport()->update();
            return spy.rested;
        },
        where);
}
