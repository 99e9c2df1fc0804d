/*
 * Turns task records into the texts, colours and badges the workflow list shows, and works out
 * which rows can stay when one list becomes another. The functions keep no state between calls.
 * The table chip and the card pill map the raw status words separately, so a change to those words
 * has to be considered in both.
 */
#include "workflows/workflow_list_rules.h"

#include "core/app_localizations.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace WorkflowList {

QString shortDate(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return QStringLiteral("-");
    // Sixteen characters reach to the minutes: "2024-05-01T12:30:45" becomes "2024-05-01 12:30". A
    // shorter text is returned unchanged, its T included.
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
    // Checked before the status, so a disabled task shows grey even when its status is "failed".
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
    // One figure is enough for the line to appear; the one that is absent or null then reads
    // 0.0000.
    const auto value
        = [](const Json *v) { return v && !v->is_null() ? JsonUtil::text(*v) : QStringLiteral("0.0000"); };
    return QStringLiteral("$ Zuletzt: $") + value(last) + QString::fromUtf8(" · Gesamt: $") + value(total);
}

QString deleteQuestion(const QString &name, qsizetype chainCount)
{
    QString text
        = QStringLiteral("Are you sure you want to delete the workflow \"") + name + QStringLiteral("\"?");
    // A count of 1 adds nothing, a count of 3 gives "all 3 agents". arg() works on this literal
    // alone, so a "%1" inside the name stays as typed.
    if (chainCount > 1)
        text += QStringLiteral(" This will recursively delete all %1 agents in the chain.").arg(chainCount);
    return text;
}

QList<int> keptRows(const QList<std::optional<qint64>> &shown, const QList<std::optional<qint64>> &wanted)
{
    // Each wanted row takes the first shown row of its workflow not taken
    // yet (rows without an id count as one workflow), so a workflow listed
    // twice keeps its rows in their order. The rows kept are then the
    // longest run of those shown positions that rises, found by patience:
    // time n log n and memory in proportion to the rows, never a table of
    // both lists.
    QHash<qint64, qsizetype> firstOf;
    // The chain head for rows without an id, as firstOf holds the heads for rows with one; -1
    // means none is left.
    qsizetype firstWithout = -1;
    QList<qsizetype> nextSame(shown.size(), -1);
    // Walking backwards leaves the lowest position of a workflow as its head and links each row to
    // the next higher one. Shown ids 7, 9, 7 give firstOf[7] = 0, nextSame[0] = 2 and nextSame[2]
    // = -1.
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
        if (shown[i]) {
            nextSame[i] = firstOf.value(*shown[i], -1);
            firstOf.insert(*shown[i], i);
        } else {
            nextSame[i] = std::exchange(firstWithout, i);
        }
    }
    QList<qsizetype> from(wanted.size(), -1);
    for (qsizetype j = 0; j < wanted.size(); ++j) {
        // Points at the stored head itself, so taking a row moves the head on for the next wanted
        // row of that workflow. Nothing is inserted into the hash in this loop, which keeps the
        // pointer valid.
        qsizetype *head = &firstWithout;
        if (wanted[j]) {
            const auto it = firstOf.find(*wanted[j]);
            if (it == firstOf.end())
                continue;
            head = &it.value();
        }
        // The chain is used up: more rows of this workflow are wanted than are shown.
        if (*head < 0)
            continue;
        from[j] = *head;
        *head = nextSame[*head];
    }
    // ends[k]: the wanted row that ends the best rising run of k + 1 rows
    // found so far, the one whose shown position is lowest.
    QList<qsizetype> ends;
    QList<qsizetype> before(wanted.size(), -1);
    for (qsizetype j = 0; j < wanted.size(); ++j) {
        if (from[j] < 0)
            continue;
        // The positions behind ends rise strictly, because no shown row is taken twice, so a
        // binary search works. Shown A, B, C and wanted C, A, B give from = 2, 0, 1: C opens a
        // run, A replaces it, B extends A's run, and kept becomes -1, 0, 1.
        const auto at = std::lower_bound(ends.begin(), ends.end(), from[j],
            [&](qsizetype row, qsizetype position) { return from[row] < position; });
        // Has to come before the append below, which may invalidate the iterator.
        before[j] = at == ends.begin() ? -1 : *(at - 1);
        if (at == ends.end())
            ends.append(j);
        else
            *at = j;
    }
    QList<int> kept(wanted.size(), -1);
    // Follows the links back from the end of the longest run; wanted rows outside it stay -1.
    for (qsizetype j = ends.isEmpty() ? -1 : ends.last(); j >= 0; j = before[j])
        kept[j] = int(from[j]);
    return kept;
}

QStringList outputTypes(const QList<TaskModel> &tasks)
{
    QStringList types;
    for (const TaskModel &task : tasks) {
        if (!types.contains(task.outputType))
            types.append(task.outputType);
    }
    // The comparison goes by code unit, so "Zip" sorts before "email".
    std::sort(types.begin(), types.end());
    return types;
}

std::optional<Badge> modelBadge(const BadgeInput &input)
{
    // A configured client model wins over the one the server reports. Without a model name the
    // provider's name takes its place, in the badge and in the tooltip.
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
