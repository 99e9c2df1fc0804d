#include "ui/workflows/workflow_rows.h"

#include "ui/workflows/task_list_look.h"
#include "ui/workflows/workflow_list_state.h"

#include <QLabel>

using namespace TaskListLook;

namespace WorkflowRows {

QList<Shown> shownRows(
    const QList<TaskModel> &listed, const TaskRules::TaskIndex &tasks, const QSet<qint64> &busyIds)
{
    QList<Shown> rows;
    rows.reserve(listed.size());
    for (const TaskModel &task : listed) {
        Shown row { task, task.id && busyIds.contains(*task.id), {} };
        for (const TaskModel &member : TaskRules::_getOrchestrationSubagents(task, tasks))
            row.members.append(member.name);
        rows.append(std::move(row));
    }
    return rows;
}

QList<int> keptRows(const QList<Shown> &shown, const QList<Shown> &wanted)
{
    const auto ids = [](const QList<Shown> &rows) {
        QList<std::optional<qint64>> list;
        list.reserve(rows.size());
        for (const Shown &row : rows)
            list.append(row.task.id);
        return list;
    };
    return WorkflowList::keptRows(ids(shown), ids(wanted));
}

QList<bool> staying(const QList<int> &kept, qsizetype count)
{
    QList<bool> stays(count, false);
    for (int from : kept) {
        if (from >= 0)
            stays[from] = true;
    }
    return stays;
}

QLabel *privateLock(QWidget *parent)
{
    QLabel *lock = AppIcons::iconLabel(QStringLiteral("filled/lock"), MaterialColors::orange600, 16, parent);
    lock->setObjectName(QStringLiteral("privateLock"));
    return lock;
}

QWidget *chips(const QStringList &members, const QWidget *context)
{
    auto *host = new QWidget;
    auto *flow = new FlowLayout(host, 4);
    flow->setContentsMargins(2, 4, 2, 4);
    // Teal as text: a shade that reads at 4.5:1 on either ground.
    const QColor teal = darkPalette(context) ? MaterialColors::teal300 : MaterialColors::teal700;
    for (const QString &name : members)
        flow->addWidget(chip(name, teal, host));
    return host;
}

QWidget *actions(const TaskModel &task, bool card, const WorkflowListState &state,
    const WorkflowRowActions &actions, QWidget *context)
{
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    const bool busy = task.id && state.busyIds().contains(*task.id);
    if (busy && !card) {
        row->addWidget(smallSpinner(host));
        return host;
    }
    const bool owner = actions.isOwner(task);
    if (card) {
        auto *clock = iconButton(QStringLiteral("outlined/schedule"),
            owner ? (task.enabled ? localized(&AppLocalizations::enabled, "Enabled")
                                  : localized(&AppLocalizations::disabled, "Disabled"))
                  : QStringLiteral("Only owner can toggle schedule"),
            QStringLiteral("toggleButton"), host);
        clock->setEnabled(owner);
        QObject::connect(
            clock, &QToolButton::clicked, context, [toggle = actions.toggleEnabled, task] { toggle(task); });
        row->addWidget(clock);
    }
    if (busy)
        row->addWidget(smallSpinner(host));
    else {
        auto *run = iconButton(QStringLiteral("filled/play_arrow"), localized(&AppLocalizations::run, "Run"),
            QStringLiteral("runButton"), host, MaterialColors::green800);
        QObject::connect(run, &QToolButton::clicked, context, [start = actions.run, task] { start(task); });
        row->addWidget(run);
    }
    auto *load = iconButton(QStringLiteral("filled/chat_bubble_outline"), QStringLiteral("Load into Chat"),
        QStringLiteral("loadButton"), host);
    QObject::connect(
        load, &QToolButton::clicked, context, [load = actions.loadIntoChat, task] { load(task); });
    row->addWidget(load);
    QToolButton *builder = nullptr;
    QToolButton *edit = nullptr;
    if (owner) {
        builder = iconButton(QStringLiteral("filled/account_tree"), QStringLiteral("Visual Builder"),
            QStringLiteral("builderButton"), host);
        QObject::connect(
            builder, &QToolButton::clicked, context, [open = actions.openBuilder, task] { open(task); });
        edit = iconButton(QStringLiteral("outlined/edit"), localized(&AppLocalizations::edit, "Edit"),
            QStringLiteral("editButton"), host);
        QObject::connect(
            edit, &QToolButton::clicked, context, [open = actions.openEditor, task] { open(task, false); });
        if (card) {
            row->addWidget(edit);
            row->addWidget(builder);
        } else {
            row->addWidget(builder);
            row->addWidget(edit);
        }
    }
    auto *copy = iconButton(QStringLiteral("outlined/content_copy"),
        localized(&AppLocalizations::copy, "Copy"), QStringLiteral("copyButton"), host);
    QObject::connect(
        copy, &QToolButton::clicked, context, [open = actions.openEditor, task] { open(task, true); });
    row->addWidget(copy);
    if (owner) {
        auto *remove = iconButton(QStringLiteral("outlined/delete"),
            localized(&AppLocalizations::deleteLabel, "Delete"), QStringLiteral("deleteButton"), host,
            SmallWidgets::deleteRed());
        QObject::connect(
            remove, &QToolButton::clicked, context, [drop = actions.remove, task] { drop(task); });
        row->addWidget(remove);
    }
    row->addStretch(1);
    return host;
}

} // namespace WorkflowRows
