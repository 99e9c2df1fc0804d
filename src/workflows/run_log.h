#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

// Reading a workflow run: task statuses and the log lines the run view shows.
namespace RunLog {

// Kinds of log line, in this order.
enum class LineType { info, ai, tool, success, error, chain };

struct LogLine {
    LineType type = LineType::info;
    QString text; // as shown
    std::optional<QString> full; // the whole trimmed line when text was cut

    bool operator==(const LogLine &) const = default;
};

// Arguments and results longer than this are cut in the shown text.
inline constexpr int kMaxShownRest = 200;

// Statuses compared after lower-casing.
bool isActiveStatus(const QString &status); // running, cancelling
bool isFinalStatus(const QString &status); // completed, failed, error, cancelled, timeout
bool isFailureStatus(const QString &status); // failed, error, cancelled, timeout

// Classifies one line by the first rule that applies (tool calls and their
// results, argument lines, then keywords).
LogLine _parseLine(const QString &line);
// Each non-empty trimmed line of text, classified.
QList<LogLine> _parseOutput(const QString &text);
// A live_logs entry as text: strings as they are, anything else as JSON.
QString entryText(const Json &entry);

} // namespace RunLog
