#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The web engine reads its switches from QTWEBENGINE_CHROMIUM_FLAGS, whatever
// else the environment put there. What the program adds must be read as
// switches however that value is written.
namespace EngineSwitches {

// The arguments as the engine splits the value: at blanks, where a double
// quote opens or closes a run whose blanks are kept, the quotes dropped.
QStringList split(const QString &value);

struct Rewritten {
    QByteArray value;
    // What was dropped or closed of the value as it came, for the log.
    QStringList notes;
};

// value with ours put last, so that the engine takes each of them as a switch
// and they win over the same switches given before: an unclosed quote is
// closed, "--" (after which nothing is a switch) is dropped with what follows
// it, and empty arguments are dropped.
Rewritten withSwitches(const QByteArray &value, const QStringList &ours);

} // namespace EngineSwitches
