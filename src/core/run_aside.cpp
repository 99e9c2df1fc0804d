/*
 * Serialises small JSON at once, large JSON on a worker, both as futures.
 */
#include "core/run_aside.h"

std::atomic<quint64> &asideWorksStarted()
{
    static std::atomic<quint64> started { 0 };
    return started;
}

QFuture<QByteArray> dumpAside(Json value)
{
    // Exactly 262144 already goes to the worker.
    if (JsonUtil::textSize(value) < WriteAsideFrom)
        return QtFuture::makeReadyFuture(JsonUtil::dump(value));
    return runAside([value = std::move(value)] { return JsonUtil::dump(value); });
}
