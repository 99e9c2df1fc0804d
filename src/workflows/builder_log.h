#pragma once

#include "workflows/task_model.h"

#include <QList>
#include <QString>

#include <optional>

// The visual builder's execution log: the stored output of each member of a
// workflow, classified line by line. Its rules are its own, apart from the
// run view's.
namespace BuilderLog {

enum class LineType { info, ai, tool, success, error, chain };

struct LogLine {
    LineType type = LineType::info;
    QString text; // as shown
    std::optional<QString> full; // the whole line, for tool results

    bool operator==(const LogLine &) const = default;
};

inline constexpr int kToolResultShown = 50; // UTF-16 code units of a tool result shown

LogLine _parseLine(const QString &line);
// Split at line feeds, trimmed, empty pieces dropped, each classified.
QList<LogLine> _parseOutput(const QString &output);
// For every member with output, in chain order: an empty chain line, the
// member's name as a chain line, then its output's lines.
QList<LogLine> chainLines(const QList<TaskModel> &chain);
// The shown texts joined by line feeds (shortened results as shown).
QString copyText(const QList<LogLine> &lines);

} // namespace BuilderLog
