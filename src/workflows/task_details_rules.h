#pragma once

#include "core/json.h"
#include "llm/llm_provider.h"
#include "llm/llm_service.h"
#include "workflows/task_model.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// What the workflow details screen shows, as plain values.
namespace TaskDetails {

// 999, 1.0K, 1.3M.
QString formatNum(qint64 n);
// 1.5 s from 1000 ms on, "12 ms" from 1 to 999, else "—".
QString formatDuration(qint64 ms);
// "$0.0123"; "—" for none or 0.
QString formatCost(std::optional<double> usd);
// An ISO 8601 date-time in local time as "yyyy-MM-dd HH:mm:ss"; a text that
// does not read is returned unchanged.
QString _formatDateTime(const QString &text);

// The statistics of a task's last run, from its execution-log answer.
struct RunStatistics {
    qint64 durationMs = 0;
    QString status;
    bool successful = false;
    qint64 totalTokens = 0;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    std::optional<double> lastCost;
    std::optional<double> totalCost;
    qint64 charsSent = 0;
    qint64 toolCalls = 0;
    qint64 messages = 0;
    bool estimated = false; // the costs were estimated from the tokens
};

// How the last run's status reads: done; failed (an error, a cancel, a
// time-out, or no status at all); or not finished (pending, queued,
// running and the like), which is no failure.
enum class RunOutcome { succeeded, failed, notFinished };
RunOutcome runOutcome(const RunStatistics &statistics);

using CostFunction = std::function<std::optional<double>(LLMProvider provider, const QString &model,
    qint64 promptTokens, qint64 completionTokens, const std::optional<QString> &baseUrl)>;

// The first entry of "execution_history" (either spelling of each key);
// without a price the cost is estimated from the tokens with cost, by the
// task's own provider and model. logs none: no run yet.
RunStatistics lastRunStatistics(
    const std::optional<Json> &logs, const TaskModel &task, const CostFunction &cost);

// One step's section of a combined output headed "### Step n"; none when
// absent. Index 0 of an output without any header is the whole output.
std::optional<QString> _getAgentOutput(const std::optional<QString> &output, int index);
// "ALL" as soon as a step allows every tool, else the tool names of all
// steps in order of first appearance, or "NONE".
QString _getToolsLabel(const QString &prompt);

// One output file of a task.
struct OutputFile {
    QString filename;
    QString path;
    QString size; // bytes as text
    QString type;
    QString createdAt;

    bool operator==(const OutputFile &) const = default;
};
// Entries of the server's file list; "name" and "modified" stand in for
// "filename" and "created_at" when only they are given.
QList<OutputFile> outputFiles(const std::optional<Json> &files);
// "12KB - pdf (2025-03-01 14:05:09)".
QString fileSubtitle(const OutputFile &file);

// The labels and values of a task's model rows.
struct LLMRows {
    ModelSettings llm1;
    std::optional<Llm2Config> llm2;
};
LLMRows llmRowsOf(const LLMService &llm);
QList<QPair<QString, QString>> llmConfigRows(const TaskModel &task, const LLMRows &llm);

} // namespace TaskDetails
