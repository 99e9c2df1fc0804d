#pragma once

#include "core/http_client.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include <algorithm>

// Checks that something does NOT happen, without a wait on the clock: a
// loaded machine can outlast any fixed wait before the faulty event comes,
// and the check would then pass on a fault. Instead what is already queued
// runs now, the time an object waits for is made to pass, and requests are
// seen as the program sends them, not when a server reads them.

// Runs everything already queued: posted events, queued signals and the
// coroutines they resume, timers due now; what those queue in turn runs in
// the next round.
inline void runQueued()
{
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Makes the time pass that root and its children wait for: every armed timer
// fires now and every running animation reaches its end; then what that
// queued runs.
inline void runOutTimers(QObject *root)
{
    for (int round = 0; round < 5; ++round) {
        bool any = false;
        for (QTimer *timer : root->findChildren<QTimer *>()) {
            if (timer->isActive()) {
                timer->start(0);
                any = true;
            }
        }
        for (QAbstractAnimation *animation : root->findChildren<QAbstractAnimation *>()) {
            if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() > 0) {
                animation->setCurrentTime(animation->totalDuration());
                any = true;
            }
        }
        runQueued();
        if (!any)
            return;
    }
}

// The requests the program sends while it lives ("GET /tasks"), seen as each
// is sent (the HTTP helper's test hook).
class SentRequests
{
public:
    SentRequests()
    {
        Http::setOperationObserver([this](const HttpRequest &request) {
            const QMutexLocker lock(&m_mutex);
            m_sent.append(QString::fromLatin1(request.method) + u' ' + request.url.path());
        });
    }
    ~SentRequests() { Http::setOperationObserver({}); }
    SentRequests(const SentRequests &) = delete;
    SentRequests &operator=(const SentRequests &) = delete;

    QStringList all() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_sent;
    }
    qsizetype size() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_sent.size();
    }
    // Those sent with this method to a path that ends in pathEnd.
    qsizetype count(const QString &method, const QString &pathEnd) const
    {
        const QMutexLocker lock(&m_mutex);
        return std::count_if(m_sent.cbegin(), m_sent.cend(),
            [&](const QString &line) { return line.startsWith(method + u' ') && line.endsWith(pathEnd); });
    }

private:
    mutable QMutex m_mutex;
    QStringList m_sent;
};
