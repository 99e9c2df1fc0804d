#include "core/task_start.h"

namespace TaskStart::detail {

// The failure's text only: the task's arguments, which may hold a key, stay
// out of the log.
void logEscapedFailure(const QString &what, const std::exception_ptr &failure)
{
    appLogger().error(QStringLiteral("%1 failed: %2").arg(what, failureText(failure)));
}

} // namespace TaskStart::detail
