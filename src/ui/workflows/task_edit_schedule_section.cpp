/*
 * Shows a cron field for an agent that starts on its own, or a notice for one marked as dependent.
 * An edited schedule goes into the shared state, and the setter registered in build() carries
 * changes made elsewhere back into the field.
 */
#include "ui/workflows/task_edit_schedule_section.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/workflows/custom_cron_field.h"
#include "ui/workflows/task_edit_dialog_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

TaskEditScheduleSection::TaskEditScheduleSection(TaskEditContext &context, QWidget *parent)
    : TaskEditSection(context, QStringLiteral("scheduleSection"), parent)
{
}

TaskEditState::Changes TaskEditScheduleSection::rebuildsOn(const SubagentState &) const
{
    // This flag alone switches between notice and field. The schedule is left out on purpose, as
    // naming it would replace the field during an edit.
    return TaskEditState::AgentDependent;
}

void TaskEditScheduleSection::build(QVBoxLayout *col, const SubagentState &agent)
{
    if (agent.isDependent) {
        QFrame *notice = TaskEditParts::box(MaterialColors::amber700, this);
        notice->setObjectName(QStringLiteral("dependentScheduleNotice"));
        auto *row = new QHBoxLayout(notice);
        row->addWidget(
            AppIcons::iconLabel(QStringLiteral("filled/warning"), MaterialColors::orange900, 20, notice));
        auto *text = new QLabel(m_context.texts().scheduleIgnoredForDependentAgents(), notice);
        text->setStyleSheet(QStringLiteral("font-weight: bold;"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(notice);
        // No setter has been registered on this path, so a later refresh() has nothing to update
        // here.
        return;
    }
    // An open schedule picker belongs to the field, which stays while the
    // agent does: the user's choices in it survive any other change.
    auto *field = new CustomCronField;
    field->setObjectName(QStringLiteral("cronField"));
    field->setLabel(m_context.texts().scheduleCron());
    field->setCron(agent.schedule);
    const QString key = agent.localKey;
    // Connected after setCron(), so the initial value is not taken for an edit.
    connect(field, &CustomCronField::cronChanged, this,
        [this, key](const QString &text) { state().setAgentField(key, &SubagentState::schedule, text); });
    QPointer<CustomCronField> guard(field);
    // The comparison keeps the field's own edit, coming back through the state, from setting it
    // again.
    onRefresh([guard](const SubagentState &a) {
        if (guard && guard->cron() != a.schedule)
            guard->setCron(a.schedule);
    });
    col->addWidget(field);
}
