// The Routing Mode section: chaining, the branches and their conditions.
#include "ui/workflows/task_edit_dialog.h"

#include "ui/workflows/task_edit_dialog_parts.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TaskEditRules;
using namespace TaskEditParts;

QWidget *TaskEditDialog::buildRoutingSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("routingSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    const int index = selectedIndex();
    const QString mode = agent.routingMode();

    auto *modeCombo = new QComboBox(section);
    modeCombo->setObjectName(QStringLiteral("routingModeCombo"));
    const QColor ink = palette().color(QPalette::Text);
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("outlined/stop_circle"), ink),
        QStringLiteral("None (End of Chain)"), QStringLiteral("none"));
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("filled/arrow_forward"), ink),
        QStringLiteral("Sequential (Unconditional)"), QStringLiteral("sequential"));
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("filled/call_split"), ink),
        QStringLiteral("Conditional LLM"), QStringLiteral("conditional"));
    modeCombo->setCurrentIndex(modeCombo->findData(mode));
    connect(modeCombo, &QComboBox::activated, this, [this, modeCombo, index](int i) {
        m_state->setRoutingMode(index, modeCombo->itemData(i).toString());
    });
    col->addWidget(labelled(QStringLiteral("Routing Mode"), modeCombo));

    if (mode == QLatin1String("none")) {
        auto *notice = new QLabel(
            QStringLiteral("ℹ  No downstream routing — this agent is the end of the chain."), section);
        notice->setObjectName(QStringLiteral("endOfChainNotice"));
        notice->setStyleSheet(QStringLiteral("font-style: italic;"));
        notice->setForegroundRole(QPalette::PlaceholderText);
        notice->setWordWrap(true);
        col->addWidget(notice);
    } else if (mode == QLatin1String("sequential")) {
        QComboBox *next = agentTargetCombo(agent, QStringLiteral("sequentialTargetCombo"),
            agent.matchTargetKey,
            [this, index](std::optional<QString> key) { m_state->setMatchTarget(index, std::move(key)); });
        col->addWidget(labelled(QStringLiteral("Next Sequential Agent (default)"), next));
    } else {
        addConditionalBranches(col, agent, section);
    }
    col->addStretch(1);
    return section;
}

// A list of the other agents (by local key) to route to; the first entry ends the chain.
QComboBox *TaskEditDialog::agentTargetCombo(const SubagentState &agent, const QString &objectName,
    const std::optional<QString> &current, std::function<void(std::optional<QString>)> apply)
{
    auto *combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->addItem(QStringLiteral("End of Chain (No execution)"), QString());
    for (int i = 0; i < m_state->subagents.size(); ++i) {
        const SubagentState &other = m_state->subagents[i];
        if (other.localKey == agent.localKey)
            continue;
        combo->addItem(other.name, other.localKey);
    }
    combo->setCurrentIndex(current ? std::max(0, combo->findData(*current)) : 0);
    connect(combo, &QComboBox::activated, this, [combo, apply](int i) {
        const QString key = combo->itemData(i).toString();
        apply(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
    });
    return combo;
}

// The branches of a conditional agent: each a target and the condition the
// model judges, and a button for the second.
void TaskEditDialog::addConditionalBranches(QVBoxLayout *col, const SubagentState &agent, QWidget *section)
{
    const int index = selectedIndex();
    auto *heading = new QLabel(QStringLiteral("Branching conditions (evaluated by LLM):"), section);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    col->addWidget(heading);

    const auto branch = [&](const QString &title, const QColor &color, const QColor &ink,
                            const QString &removeTip, const QString &removeName, std::function<void()> remove,
                            QComboBox *target, QLineEdit *condition, const QString &hint) {
        QFrame *frame = box(color, section);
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
    QLineEdit *condition = lineEdit(QStringLiteral("conditionField"), agent.condition, nullptr);
    connect(condition, &QLineEdit::textEdited, this,
        [this, index](const QString &text) { m_state->subagents[index].condition = text; });
    branch(
        QStringLiteral("Branch #1"), kAccent, accentText(this), QStringLiteral("Remove Chaining"),
        QStringLiteral("removeChainingButton"), [this, index] { m_state->removeChaining(index); },
        agentTargetCombo(agent, QStringLiteral("matchTargetCombo"), agent.matchTargetKey,
            [this, index](std::optional<QString> key) {
                m_state->subagents[index].matchTargetKey = std::move(key);
                m_state->notifyChanged();
            }),
        condition, QStringLiteral("e.g. voltage < 13.7"));
    if (agent.hasNotMatchBranch) {
        QLineEdit *otherwise = lineEdit(QStringLiteral("notMatchDescField"), agent.notMatchDesc, nullptr);
        connect(otherwise, &QLineEdit::textEdited, this,
            [this, index](const QString &text) { m_state->subagents[index].notMatchDesc = text; });
        branch(
            QStringLiteral("Branch #2"), kTeal, tealText(this), QStringLiteral("Remove Branch #2"),
            QStringLiteral("removeBranch2Button"), [this, index] { m_state->removeNotMatchBranch(index); },
            agentTargetCombo(agent, QStringLiteral("notMatchTargetCombo"), agent.notMatchTargetKey,
                [this, index](std::optional<QString> key) {
                    m_state->subagents[index].notMatchTargetKey = std::move(key);
                    m_state->notifyChanged();
                }),
            otherwise, QStringLiteral("e.g. voltage >= 13.7"));
    }
    auto *add = new QPushButton(QStringLiteral("+  Add Branching Condition"), section);
    add->setObjectName(QStringLiteral("addBranchButton"));
    add->setMinimumHeight(48);
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; }")
                           .arg(kAccent.name()));
    connect(add, &QPushButton::clicked, this, [this, index] {
        m_state->subagents[index].hasNotMatchBranch = true;
        m_state->notifyChanged();
    });
    col->addWidget(add);
}
