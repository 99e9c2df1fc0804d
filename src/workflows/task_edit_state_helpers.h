#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// Readers of the stored plug-in data and small text helpers that the
// editor state's load, model and save parts share.
namespace TaskEditStateHelpers {

// A number as the editor shows it; a text as it is; empty for null.
QString textOfNumber(const Json &value);
// Whether name holds true.
bool trueMember(const Json &object, const char *name);
// Whether name holds anything but false (absent counts as true).
bool notFalseMember(const Json &object, const char *name);
// The integer under name, or fallback.
int intMember(const Json &object, const char *name, int fallback);
std::optional<QString> nonEmpty(const QString &text);
void sortCaseless(QStringList &list);

} // namespace TaskEditStateHelpers
