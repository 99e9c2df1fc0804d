// The Prompts section: the agent's prompt, its steps and its skill.
#include "core/task_start.h"
#include "ui/workflows/task_edit_dialog.h"

#include "core/material_colors.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "icons/app_icons.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TaskEditRules;
using namespace TaskEditParts;

QWidget *TaskEditDialog::buildPromptsSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("promptsSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    auto *heading = new QLabel(texts().prompt(), section);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    col->addWidget(heading);

    auto *skillRow = new QHBoxLayout;
    skillRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/psychology"), kAccent, 20, section));
    QLabel *skillText = nullptr;
    if (agent.skill) {
        skillText = new QLabel(QStringLiteral("Skill attached: \"%1\"").arg(agent.skill->name), section);
        skillText->setStyleSheet(QStringLiteral("color: %1;").arg(accentText(this).name()));
    } else {
        skillText = muted(QStringLiteral("No Skill attached (1 skill per agent)"), section);
    }
    skillText->setObjectName(QStringLiteral("skillLabel"));
    skillText->setWordWrap(false);
    skillText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    skillRow->addWidget(skillText, 1);
    if (agent.skill) {
        auto *remove = new QToolButton(section);
        remove->setObjectName(QStringLiteral("removeSkillButton"));
        remove->setAutoRaise(true);
        remove->setIcon(AppIcons::icon(AppIcons::Glyph::Close, palette().color(QPalette::WindowText)));
        remove->setToolTip(QStringLiteral("Remove attached Skill"));
        connect(remove, &QToolButton::clicked, this, [this] {
            m_state->selected().skill.reset();
            m_state->notifyChanged();
        });
        skillRow->addWidget(remove);
    }
    auto *attach = new QPushButton(QStringLiteral("Attach Skill"), section);
    attach->setIcon(AppIcons::namedIcon(QStringLiteral("filled/auto_awesome"), MaterialColors::amber600));
    attach->setObjectName(QStringLiteral("attachSkillButton"));
    connect(attach, &QPushButton::clicked, this, [this] { startTask(attachSkill(), "Attaching a skill"); });
    skillRow->addWidget(attach);
    col->addLayout(skillRow);

    // The step editor works on a controller; its text goes straight into the
    // agent's record.
    auto *controller = new TextController(section);
    controller->setText(agent.prompt);
    const QString key = agent.localKey;
    connect(controller, &TextController::textChanged, this, [this, controller, key] {
        const int index = m_state->indexOfKey(key);
        if (index >= 0)
            m_state->subagents[index].prompt = controller->text();
    });
    auto *editor = new SubPromptListEditor(
        controller, m_services.toolGroups(), 4, 12, texts().prompt(), true, section);
    editor->setObjectName(QStringLiteral("stepListEditor"));
    col->addWidget(editor);
    col->addStretch(1);
    return section;
}

QCoro::Task<> TaskEditDialog::attachSkill()
{
    if (!m_services.pickSkill)
        co_return;
    const QString key = m_state->selected().localKey;
    QPointer<TaskEditDialog> self(this);
    const std::optional<SkillDef> picked = co_await m_services.pickSkill(this);
    if (!self || !picked)
        co_return;
    const int index = m_state->indexOfKey(key);
    if (index < 0)
        co_return;
    AgentSkill skill;
    skill.name = picked->name;
    skill.goal = picked->goal;
    skill.content = picked->skillDef;
    skill.requiredTools = picked->toolNames;
    m_state->subagents[index].skill = skill;
    m_state->notifyChanged();
}
