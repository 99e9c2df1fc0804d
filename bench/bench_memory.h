#pragma once

// A process's memory as Linux reports it in /proc, for the memory cases.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// The value of a "Name:   1234 kB" line of a /proc file, in MiB.
inline std::optional<double> procMiB(const QString &path, const QByteArray &field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return std::nullopt;
}

// Proportional set size: each shared page divided among the processes that map it.
inline std::optional<double> pssMiB(const QString &pid = QStringLiteral("self"))
{
    return procMiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
}

// A line of the process's own status, such as "VmRSS:" or "VmHWM:".
inline std::optional<double> statusMiB(const QByteArray &field)
{
    return procMiB(QStringLiteral("/proc/self/status"), field);
}

// Starts the process's peak resident size ("VmHWM:") again from what it
// holds now, so that a case's peak is its own.
inline bool resetPeakResident()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}
