#include "workflows/workflow_list_rules.h"

#include "core/app_localizations.h"

#include <algorithm>

namespace WorkflowList {

QString shortDate(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return QStringLiteral("-");
    if (text->size() >= 16)
        return text->left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
    return *text;
}

Tone statusTone(const QString &status)
{
    if (status == QLatin1String("success") || status == QLatin1String("completed"))
        return Tone::green;
    if (status == QLatin1String("failed"))
        return Tone::red;
    if (status == QLatin1String("running"))
        return Tone::blue;
    return Tone::orange;
}

Pill statusPill(const TaskModel &task, const AppLocalizations &texts)
{
    if (!task.enabled)
        return { texts.disabled(), Tone::grey };
    const QString status = task.status;
    if (status == QLatin1String("success") || status == QLatin1String("completed")
        || status == QLatin1String("ok"))
        return { QStringLiteral("OK"), Tone::green };
    if (status == QLatin1String("failed") || status == QLatin1String("error"))
        return { QStringLiteral("FAIL"), Tone::red };
    if (status == QLatin1String("running"))
        return { QStringLiteral("RUNNING"), Tone::blue };
    return { status.toUpper(), Tone::orange };
}

QString cardSchedule(const TaskModel &task)
{
    if (!task.schedule.isEmpty())
        return task.schedule;
    if (task.scheduleHint)
        return *task.scheduleHint;
    return QStringLiteral("* * * * *");
}

std::optional<QString> costLine(const TaskModel &task)
{
    const Json *last = TaskPluginData::member(task, TaskPluginData::costLast);
    const Json *total = TaskPluginData::member(task, TaskPluginData::costTotal);
    if (!last && !total)
        return std::nullopt;
    const auto value
        = [](const Json *v) { return v && !v->is_null() ? JsonUtil::text(*v) : QStringLiteral("0.0000"); };
    return QStringLiteral("$ Zuletzt: $") + value(last) + QString::fromUtf8(" · Gesamt: $") + value(total);
}

QString deleteQuestion(const QString &name, qsizetype chainCount)
{
    QString text
        = QStringLiteral("Are you sure you want to delete the workflow \"") + name + QStringLiteral("\"?");
    if (chainCount > 1)
        text += QStringLiteral(" This will recursively delete all %1 agents in the chain.").arg(chainCount);
    return text;
}

QList<int> keptRows(const QList<std::optional<qint64>> &shown, const QList<std::optional<qint64>> &wanted)
{
    const auto same = [&](qsizetype i, qsizetype j) { return shown[i] == wanted[j]; };
    QList<int> kept(wanted.size(), -1);
    // The rows both lists start and end with, then the longest common
    // subsequence of what lies between, read back from its table of lengths.
    qsizetype first = 0;
    while (first < shown.size() && first < wanted.size() && same(first, first)) {
        kept[first] = int(first);
        ++first;
    }
    qsizetype n = shown.size();
    qsizetype m = wanted.size();
    while (n > first && m > first && same(n - 1, m - 1)) {
        kept[m - 1] = int(n - 1);
        --n;
        --m;
    }
    const qsizetype width = m - first + 1;
    QList<int> common((n - first + 1) * width, 0);
    const auto at = [&](qsizetype i, qsizetype j) { return (i - first) * width + (j - first); };
    for (qsizetype i = n - 1; i >= first; --i) {
        for (qsizetype j = m - 1; j >= first; --j) {
            common[at(i, j)] = same(i, j) ? common[at(i + 1, j + 1)] + 1
                                          : std::max(common[at(i + 1, j)], common[at(i, j + 1)]);
        }
    }
    qsizetype i = first;
    qsizetype j = first;
    while (i < n && j < m) {
        if (same(i, j)) {
            kept[j++] = int(i++);
        } else if (common[at(i + 1, j)] >= common[at(i, j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
}

QStringList outputTypes(const QList<TaskModel> &tasks)
{
    QStringList types;
    for (const TaskModel &task : tasks) {
        if (!types.contains(task.outputType))
            types.append(task.outputType);
    }
    std::sort(types.begin(), types.end());
    return types;
}

std::optional<Badge> modelBadge(const BadgeInput &input)
{
    if (input.configured) {
        const QString provider = LLMProviders::name(input.provider);
        const QString model = input.model.isEmpty() ? provider : input.model;
        return Badge { model,
            QStringLiteral("Client LLM\nProvider: ") + provider + QStringLiteral("\nModel: ") + model };
    }
    if (input.serverModel) {
        const ModelInfo &info = *input.serverModel;
        return Badge { info.modelName,
            (info.isSlm ? QStringLiteral("SLM") : QStringLiteral("LLM")) + QString::fromUtf8(" • ")
                + info.category + QLatin1Char('\n') + info.getHint(input.languageCode) };
    }
    return std::nullopt;
}

} // namespace WorkflowList
