#pragma once

#include "llm/llm_provider.h"
#include "workflows/task_model.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AppLocalizations;

// What the workflow list shows for each workflow, as plain values.
namespace WorkflowList {

// Widths of the table's columns, in order: actions, name, updated at,
// agents, schedule, status, enabled, last run, owner.
inline constexpr int kColumnWidths[9] = { 220, 200, 128, 320, 148, 120, 68, 128, 160 };
// Narrower than this, cards replace the table.
inline constexpr int kWideFrom = 600;

// "-" for none or empty; the first 16 characters with "T" as a blank.
QString shortDate(const std::optional<QString> &text);

enum class Tone { green, red, blue, orange, grey };

// The table's status chip colour for a raw status.
Tone statusTone(const QString &status);

struct Pill {
    QString text;
    Tone tone = Tone::orange;
    bool operator==(const Pill &) const = default;
};
// A card's status pill.
Pill statusPill(const TaskModel &task, const AppLocalizations &texts);

// A card's schedule: the cron text, else the hint, else "* * * * *".
QString cardSchedule(const TaskModel &task);
// "$ Zuletzt: $… · Gesamt: $…" when the workflow has a cost figure.
std::optional<QString> costLine(const TaskModel &task);

// The delete confirmation's sentence for a chain of chainCount members.
QString deleteQuestion(const QString &name, qsizetype chainCount);

// How a list of rows becomes another in place: for each wanted row, the
// index of the shown row it keeps (the same workflow id), or -1 for a row
// to make. Kept rows stay in their order, and of workflows listed once as
// many as can be are kept, so a row that moves costs the rows it passes
// nothing. Time n log n, memory linear in the rows.
QList<int> keptRows(const QList<std::optional<qint64>> &shown, const QList<std::optional<qint64>> &wanted);

// The distinct output types of all tasks, in code-unit order.
QStringList outputTypes(const QList<TaskModel> &tasks);

// The model badge of the app bar; none when neither a model is configured
// nor the server said which model it runs.
struct Badge {
    QString text;
    QString tooltip;
    bool operator==(const Badge &) const = default;
};
struct BadgeInput {
    bool configured = false;
    LLMProvider provider = LLMProvider::none;
    QString model;
    std::optional<ModelInfo> serverModel;
    QString languageCode = QStringLiteral("en");
};
std::optional<Badge> modelBadge(const BadgeInput &input);

} // namespace WorkflowList
