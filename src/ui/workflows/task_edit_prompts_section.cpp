/*
 * Builds the part of the form where a skill is attached to the agent and its prompt is edited. A
 * change of skill goes to TaskEditState and comes back as a rebuild, while the prompt travels
 * between the step editor and the record through a TextController, without one. Attaching a skill
 * waits for a picker and writes only if the editor is still there afterwards.
 */
#include "ui/workflows/task_edit_prompts_section.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "core/task_start.h"
#include "icons/app_icons.h"
#include "tools/multi_mcp_manager.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "workflows/task_edit_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TaskEditPromptsSection::TaskEditPromptsSection(TaskEditContext &context, QWidget *parent)
    : TaskEditSection(context, QStringLiteral("promptsSection"), parent)
{
    // The step editor is handed the tool groups when it is made, so a change in the manager is
    // answered with a rebuild. Without a manager there is nothing to listen to.
    if (context.services.mcp)
        connect(context.services.mcp, &MultiMCPManager::changed, this, &TaskEditPromptsSection::rebuild);
}

TaskEditState::Changes TaskEditPromptsSection::rebuildsOn(const SubagentState &) const
{
    // The prompt is left out on purpose: the refresh below keeps it current, and a rebuild would
    // replace the editor while it is being typed in.
    return TaskEditState::AgentSkillChoice;
}

void TaskEditPromptsSection::build(QVBoxLayout *col, const SubagentState &agent)
{
    const QString key = agent.localKey;
    auto *heading = new QLabel(m_context.texts().prompt(), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    col->addWidget(heading);

    auto *skillRow = new QHBoxLayout;
    skillRow->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/psychology"), TaskEditParts::kAccent, 20, this));
    QLabel *skillText = nullptr;
    if (agent.skill) {
        skillText = new QLabel(QStringLiteral("Skill attached: \"%1\"").arg(agent.skill->name), this);
        skillText->setStyleSheet(QStringLiteral("color: %1;").arg(TaskEditParts::accentText(this).name()));
    } else {
        skillText = TaskEditParts::muted(QStringLiteral("No Skill attached (1 skill per agent)"), this);
    }
    skillText->setObjectName(QStringLiteral("skillLabel"));
    // Undoes the wrapping that muted() turns on, so both variants stay on one line.
    skillText->setWordWrap(false);
    // With the Ignored policy the label's text does not count towards the row's width; a long
    // skill name would otherwise force the whole form wider.
    skillText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    skillRow->addWidget(skillText, 1);
    if (agent.skill) {
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeSkillButton"));
        remove->setAutoRaise(true);
        remove->setIcon(AppIcons::icon(AppIcons::Glyph::Close, palette().color(QPalette::WindowText)));
        remove->setToolTip(QStringLiteral("Remove attached Skill"));
        connect(remove, &QToolButton::clicked, this, [this, key] { state().setSkill(key, std::nullopt); });
        skillRow->addWidget(remove);
    }
    auto *attach = new QPushButton(QStringLiteral("Attach Skill"), this);
    attach->setIcon(AppIcons::namedIcon(QStringLiteral("filled/auto_awesome"), MaterialColors::amber600));
    attach->setObjectName(QStringLiteral("attachSkillButton"));
    connect(attach, &QPushButton::clicked, this, [this] { startTask(attachSkill(), "Attaching a skill"); });
    skillRow->addWidget(attach);
    col->addLayout(skillRow);

    // The step editor works on a controller; its text goes straight into the
    // agent's record.
    auto *controller = new TextController(this);
    // Set before the connect, so loading the stored prompt is not written back as an edit.
    controller->setText(agent.prompt);
    connect(controller, &TextController::textChanged, this,
        [this, controller, key] { state().setAgentField(key, &SubagentState::prompt, controller->text()); });
    QPointer<TextController> guard(controller);
    onRefresh([guard](const SubagentState &a) {
        // An edit is stored and can return here as a refresh. Equal text stops the circle, so the
        // controller is not set again during typing.
        if (guard && guard->text() != a.prompt)
            guard->setText(a.prompt);
    });
    auto *editor = new SubPromptListEditor(
        controller, m_context.services.toolGroups(), 4, 12, m_context.texts().prompt(), true, this);
    editor->setObjectName(QStringLiteral("stepListEditor"));
    col->addWidget(m_context.labelled(QString(), editor, QString::fromLatin1(TaskEditRules::Field::prompt)));
}

QCoro::Task<> TaskEditPromptsSection::attachSkill()
{
    if (!m_context.services.pickSkill)
        co_return;
    // The editor outlives this section when its layout changes meanwhile.
    TaskEditContext &context = m_context;
    // Read before the wait, as it comes from this section. The skill goes to the agent for which
    // the picker was opened.
    const QString key = agentKey();
    QPointer<QWidget> host(context.host);
    const std::optional<SkillDef> picked = co_await context.services.pickSkill(context.host);
    // Without a pick the agent keeps the skill it had.
    if (!host || !picked)
        co_return;
    AgentSkill skill;
    skill.name = picked->name;
    skill.goal = picked->goal;
    // Two fields change their names on the way: skillDef becomes content, and toolNames becomes
    // requiredTools.
    skill.content = picked->skillDef;
    skill.requiredTools = picked->toolNames;
    context.state.setSkill(key, skill);
}
