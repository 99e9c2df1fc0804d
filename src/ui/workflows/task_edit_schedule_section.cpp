// The Schedule section and its cron field.
#include "ui/workflows/task_edit_dialog.h"

#include "core/material_colors.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "icons/app_icons.h"
#include "ui/workflows/custom_cron_field.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace TaskEditRules;
using namespace TaskEditParts;

QWidget *TaskEditDialog::cronField(SubagentState &agent)
{
    auto *field = new CustomCronField;
    field->setObjectName(QStringLiteral("cronField"));
    field->setLabel(texts().scheduleCron());
    field->setCron(agent.schedule);
    const QString key = agent.localKey;
    connect(field, &CustomCronField::cronChanged, this, [this, key](const QString &text) {
        const int index = m_state->indexOfKey(key);
        if (index >= 0)
            m_state->subagents[index].schedule = text;
    });
    return field;
}

QWidget *TaskEditDialog::buildScheduleSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("scheduleSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    if (!agent.isDependent) {
        col->addWidget(cronField(agent));
    } else {
        QFrame *notice = box(MaterialColors::amber700, section);
        notice->setObjectName(QStringLiteral("dependentScheduleNotice"));
        auto *row = new QHBoxLayout(notice);
        row->addWidget(
            AppIcons::iconLabel(QStringLiteral("filled/warning"), MaterialColors::orange900, 20, notice));
        auto *text = new QLabel(texts().scheduleIgnoredForDependentAgents(), notice);
        text->setStyleSheet(QStringLiteral("font-weight: bold;"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(notice);
    }
    col->addStretch(1);
    return section;
}
