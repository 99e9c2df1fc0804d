/*
 * Builds the form that decides where the selected agent's result goes next. build() reads the
 * routing mode from the agent's record and lays out the mode list, then the part that fits the
 * mode: a notice, one target list, or the branch boxes. The widgets are only a view: each user
 * action writes to the shared TaskEditState under the agent's local key, and the base class
 * answers the state's changed signal by building the section again or setting its texts in place.
 */
#include "ui/workflows/task_edit_routing_section.h"

#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/workflows/task_edit_dialog_parts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TaskEditRoutingSection::TaskEditRoutingSection(TaskEditContext &context, QWidget *parent)
    : TaskEditSection(context, QStringLiteral("routingSection"), parent)
{
}

// refresh() in the base class adds Task and Other to this set by itself, so only this section's
// own reasons are named. A flag listed here replaces the widgets, so it should stand for a change
// in which widgets exist or in what the target lists offer.
TaskEditState::Changes TaskEditRoutingSection::rebuildsOn(const SubagentState &) const
{
    // The targets list the other agents by name.
    return TaskEditState::AgentRouting | TaskEditState::Agents | TaskEditState::AgentName;
}

void TaskEditRoutingSection::build(QVBoxLayout *col, const SubagentState &agent)
{
    // Copied so that the handlers below can hold it by value. They run long after build() has
    // returned and must not keep a reference to the record.
    const QString key = agent.localKey;
    const RoutingMode mode = agent.routingMode();

    auto *modeCombo = new QComboBox(this);
    modeCombo->setObjectName(QStringLiteral("routingModeCombo"));
    const QColor ink = palette().color(QPalette::Text);
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("outlined/stop_circle"), ink),
        QStringLiteral("None (End of Chain)"), int(RoutingMode::none));
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("filled/arrow_forward"), ink),
        QStringLiteral("Sequential (Unconditional)"), int(RoutingMode::sequential));
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("filled/call_split"), ink),
        QStringLiteral("Conditional LLM"), int(RoutingMode::conditional));
    // The modes are stored as plain ints so that findData() can compare them, and the handler
    // below casts them back. A mode without an entry would give -1, which leaves the list with
    // nothing selected.
    modeCombo->setCurrentIndex(modeCombo->findData(int(mode)));
    // activated comes only from a choice by the user, so the setCurrentIndex() above cannot write
    // the mode back to the state. The change may rebuild this section while the handler is still
    // running; rebuild() deletes its old widgets later, so the list outlives its own signal.
    connect(modeCombo, &QComboBox::activated, this, [this, modeCombo, key](int i) {
        state().setRoutingMode(key, RoutingMode(modeCombo->itemData(i).toInt()));
    });
    col->addWidget(labelled(QStringLiteral("Routing Mode"), modeCombo));

    if (mode == RoutingMode::none) {
        auto *notice = new QLabel(
            QStringLiteral("ℹ  No downstream routing — this agent is the end of the chain."), this);
        notice->setObjectName(QStringLiteral("endOfChainNotice"));
        notice->setStyleSheet(QStringLiteral("font-style: italic;"));
        notice->setForegroundRole(QPalette::PlaceholderText);
        notice->setWordWrap(true);
        col->addWidget(notice);
    } else if (mode == RoutingMode::sequential) {
        // The sequential target sits in matchTargetKey, the same field that the first conditional
        // branch shows, but it is written through setMatchTarget() instead of setAgentField().
        QComboBox *next = agentTargetCombo(agent, QStringLiteral("sequentialTargetCombo"),
            agent.matchTargetKey,
            [this, key](std::optional<QString> target) { state().setMatchTarget(key, std::move(target)); });
        col->addWidget(labelled(QStringLiteral("Next Sequential Agent (default)"), next));
    } else {
        // Takes whatever mode is neither none nor sequential.
        addConditionalBranches(col, agent);
    }
}

// A list of the other agents (by local key) to route to; the first entry ends the chain.
QComboBox *TaskEditRoutingSection::agentTargetCombo(const SubagentState &agent, const QString &objectName,
    const std::optional<QString> &current, std::function<void(std::optional<QString>)> apply)
{
    // Made without a parent: both callers pass the list on to labelled(), which puts it into its
    // block.
    auto *combo = new QComboBox;
    combo->setObjectName(objectName);
    // The entry carries an empty key, which the handler below turns into nullopt. A real agent
    // must therefore have a non-empty local key to be a possible target.
    combo->addItem(QStringLiteral("End of Chain (No execution)"), QString());
    // The agent itself is skipped, so the list does not offer a route straight back to it. Keys
    // and not names are stored as data, so two agents of the same name stay distinct.
    for (const SubagentState &other : state().subagents()) {
        if (other.localKey == agent.localKey)
            continue;
        combo->addItem(other.name, other.localKey);
    }
    // With agents A, B and C and A being edited, the entries are end of chain (0), B (1) and C
    // (2), so a current key of C selects 2. A key that is not in the list gives -1, which max()
    // raises to 0, the end of the chain.
    combo->setCurrentIndex(current ? std::max(0, combo->findData(*current)) : 0);
    connect(combo, &QComboBox::activated, this, [combo, apply](int i) {
        const QString key = combo->itemData(i).toString();
        apply(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
    });
    return combo;
}

// The branches of a conditional agent: each a target and the condition the
// model judges, and a button for the second.
void TaskEditRoutingSection::addConditionalBranches(QVBoxLayout *col, const SubagentState &agent)
{
    // Held by value for the handlers, as in build().
    const QString key = agent.localKey;
    auto *heading = new QLabel(QStringLiteral("Branching conditions (evaluated by LLM):"), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    col->addWidget(heading);

    // Lays out one branch box. Capturing by reference is fine because the lambda is only called
    // within this function; the handler that outlives it, remove, is passed by value and moved
    // into the connection. The target and condition widgets come in without a parent and are
    // adopted by labelled().
    const auto branch = [&](const QString &title, const QColor &color, const QColor &ink,
                            const QString &removeTip, const QString &removeName, std::function<void()> remove,
                            QComboBox *target, QLineEdit *condition, const QString &hint) {
        QFrame *frame = TaskEditParts::box(color, this);
        auto *frameCol = new QVBoxLayout(frame);
        auto *head = new QHBoxLayout;
        auto *label = new QLabel(title, frame);
        label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(ink.name()));
        head->addWidget(label, 1);
        auto *removeButton = new QToolButton(frame);
        removeButton->setObjectName(removeName);
        removeButton->setAutoRaise(true);
        removeButton->setIcon(
            AppIcons::namedIcon(QStringLiteral("outlined/delete"), SmallWidgets::deleteRed()));
        removeButton->setToolTip(removeTip);
        connect(removeButton, &QToolButton::clicked, this, std::move(remove));
        head->addWidget(removeButton);
        frameCol->addLayout(head);
        frameCol->addWidget(labelled(QStringLiteral("Target Agent"), target));
        condition->setPlaceholderText(hint);
        frameCol->addWidget(labelled(QStringLiteral("Condition description"), condition));
        col->addWidget(frame);
    };
    // The targets here leave a sequential choice as it was.
    const auto setTarget = [this, key](std::optional<QString> SubagentState::*member) {
        // Returns a setter in the shape that agentTargetCombo() expects, bound to one member of
        // the record. For example, setTarget(&SubagentState::notMatchTargetKey) yields a handler
        // that writes the second branch's target and leaves the first alone.
        return [this, key, member](
                   std::optional<QString> target) { state().setAgentField(key, member, std::move(target)); };
    };
    QLineEdit *condition
        = TaskEditParts::lineEdit(QStringLiteral("conditionField"), agent.condition, nullptr);
    // textEdited is sent for typing but not for setText(), so a value that follow() sets from the
    // records does not return to the state as an edit.
    connect(condition, &QLineEdit::textEdited, this,
        [this, key](const QString &text) { state().setAgentField(key, &SubagentState::condition, text); });
    // Registered anew on each build, since rebuild() clears the earlier setters together with
    // their widgets.
    follow(condition, &SubagentState::condition);
    branch(
        QStringLiteral("Branch #1"), TaskEditParts::kAccent, TaskEditParts::accentText(this),
        QStringLiteral("Remove Chaining"), QStringLiteral("removeChainingButton"),
        [this, key] { state().removeChaining(key); },
        agentTargetCombo(agent, QStringLiteral("matchTargetCombo"), agent.matchTargetKey,
            setTarget(&SubagentState::matchTargetKey)),
        condition, QStringLiteral("e.g. voltage < 13.7"));
    // The second branch is shown by its own flag and not by whether its texts are filled, so a
    // freshly added, still empty branch appears too.
    if (agent.hasNotMatchBranch) {
        QLineEdit *otherwise
            = TaskEditParts::lineEdit(QStringLiteral("notMatchDescField"), agent.notMatchDesc, nullptr);
        connect(otherwise, &QLineEdit::textEdited, this, [this, key](const QString &text) {
            state().setAgentField(key, &SubagentState::notMatchDesc, text);
        });
        follow(otherwise, &SubagentState::notMatchDesc);
        branch(
            QStringLiteral("Branch #2"), TaskEditParts::kTeal, TaskEditParts::tealText(this),
            QStringLiteral("Remove Branch #2"), QStringLiteral("removeBranch2Button"),
            [this, key] { state().removeNotMatchBranch(key); },
            agentTargetCombo(agent, QStringLiteral("notMatchTargetCombo"), agent.notMatchTargetKey,
                setTarget(&SubagentState::notMatchTargetKey)),
            otherwise, QStringLiteral("e.g. voltage >= 13.7"));
    }
    auto *add = new QPushButton(QStringLiteral("+  Add Branching Condition"), this);
    add->setObjectName(QStringLiteral("addBranchButton"));
    add->setMinimumHeight(48);
    add->setProperty("filled", true);
    add->setProperty("fillColour", TaskEditParts::kAccent);
    // The second branch is a flag and not a list entry, so a click while it is already shown
    // writes true again and adds no further box.
    connect(add, &QPushButton::clicked, this,
        [this, key] { state().setAgentField(key, &SubagentState::hasNotMatchBranch, true); });
    col->addWidget(add);
}
