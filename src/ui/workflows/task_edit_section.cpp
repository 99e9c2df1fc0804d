/*
 * Gives the editor's sections their common life cycle. The state's changed signal enters
 * refresh(), which either has the subclass build its widgets again or runs the setters that
 * build() registered. The constructor builds nothing, as build() is pure virtual there; the agent
 * key starts empty, so the first refresh() for an agent with a key does it.
 */
#include "ui/workflows/task_edit_section.h"

#include "core/app_localizations.h"
#include "ui/widgets/small_widgets.h"
#include "ui/workflows/task_edit_dialog_parts.h"

#include <QAbstractAnimation>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

const AppLocalizations &TaskEditContext::texts() const
{
    return AppLocalizations::forLocale(services.locale);
}

QWidget *TaskEditContext::labelled(
    const QString &label, QWidget *field, const QString &errorField, const QString &help) const
{
    auto *block = new QWidget;
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 2, 0, 2);
    col->setSpacing(2);
    if (!label.isEmpty()) {
        auto *caption = new QLabel(label, block);
        QFont f = caption->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        caption->setFont(f);
        col->addWidget(caption);
    }
    // The block takes over the field, so callers may create it without a parent.
    field->setParent(block);
    col->addWidget(field);
    if (!help.isEmpty()) {
        QLabel *note = TaskEditParts::muted(help, block);
        QFont f = note->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        note->setFont(f);
        col->addWidget(note);
    }
    // The message is read once, while the block is built; new errors appear only after another
    // build. For a field called "name" the label is named "nameError".
    if (!errorField.isEmpty() && errors.contains(errorField)) {
        auto *error = new QLabel(errors.value(errorField), block);
        error->setObjectName(errorField + QStringLiteral("Error"));
        error->setStyleSheet(QStringLiteral("color: %1;").arg(SmallWidgets::errorText(host).name()));
        col->addWidget(error);
    }
    return block;
}

TaskEditSection::TaskEditSection(TaskEditContext &context, const QString &objectName, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(objectName);
    m_col = new QVBoxLayout(this);
    m_col->setContentsMargins(0, 8, 0, 8);
    connect(&context.state, &TaskEditState::changed, this, &TaskEditSection::refresh);
}

void TaskEditSection::rebuild()
{
    const SubagentState *agent = m_context.state.selected();
    if (!agent)
        return;
    const TaskEditParts::FocusMemo focus = TaskEditParts::FocusMemo::take(this);
    // Out of the tree at once, deleted later: the sender of the signal that
    // asked for this may be one of them. A running panel animation stays.
    const QObjectList parts = children();
    // parts is a copy, because setParent(nullptr) takes the child out of the live list during the
    // loop.
    for (QObject *child : parts) {
        if (child == m_col || qobject_cast<QAbstractAnimation *>(child))
            continue;
        if (auto *w = qobject_cast<QWidget *>(child)) {
            w->hide();
            w->setParent(nullptr);
        }
        child->deleteLater();
    }
    // Deleting a layout item does not delete its widget, which deleteLater() already takes care
    // of.
    while (QLayoutItem *item = m_col->takeAt(0))
        delete item;
    // The old setters belong to the old widgets, so they must go before build() registers new
    // ones.
    m_syncs.clear();
    m_agentKey = agent->localKey;
    build(m_col, *agent);
    m_col->addStretch(1);
    if (!isWindow())
        TaskEditParts::chainFocusAfter(this);
    focus.restore(this);
}

void TaskEditSection::refresh(TaskEditState::Changes what)
{
    const SubagentState *agent = m_context.state.selected();
    if (!agent)
        return;
    const TaskEditState::Changes rebuilds = rebuildsOn(*agent) | TaskEditState::Task | TaskEditState::Other;
    // Another agent always means a rebuild, whatever the flags say.
    if (agent->localKey != m_agentKey || (what & rebuilds)) {
        rebuild();
        return;
    }
    for (const auto &sync : m_syncs)
        sync(*agent);
}

void TaskEditSection::onRefresh(std::function<void(const SubagentState &)> sync)
{
    m_syncs.append(std::move(sync));
}

void TaskEditSection::follow(QLineEdit *edit, QString SubagentState::*member)
{
    QPointer<QLineEdit> guard(edit);
    onRefresh([guard, member](const SubagentState &agent) {
        // Setting an equal text would still move the cursor to the end, so the field being typed
        // in is left alone.
        if (guard && guard->text() != agent.*member)
            guard->setText(agent.*member);
    });
}
