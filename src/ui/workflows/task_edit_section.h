#pragma once

#include "records/mcp_models.h"
#include "records/skill_def.h"
#include "workflows/task_edit_state.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class AppLocalizations;
class LLMService;
class MultiMCPManager;
class OrvixService;
class QLineEdit;
class QVBoxLayout;

// What the orchestration editor reads from the application.
struct TaskEditServices {
    OrvixService *orvix = nullptr;
    LLMService *llm = nullptr;
    TaskEditAccount account;
    std::function<QList<ToolGroup>()> toolGroups = [] { return QList<ToolGroup>(); };
    // When given, its changes rebuild the step editor's tool choice.
    MultiMCPManager *mcp = nullptr;
    // The skill picker; completes with none when closed without a choice.
    std::function<QCoro::Task<std::optional<SkillDef>>(QWidget *)> pickSkill;
    // The interface language when the editor was opened.
    QLocale locale = QLocale(QLocale::English);
};

// What the editor's frame and every section share: the records, the
// services, the messages of the last check and the window that snack bars
// and questions open over.
struct TaskEditContext {
    TaskEditState &state;
    TaskEditServices &services;
    QWidget *host = nullptr;
    // Field name to message, after the last save attempt.
    QHash<QString, QString> errors;

    const AppLocalizations &texts() const;
    // A field with its caption above, a help line and the field's message below.
    QWidget *labelled(
        const QString &label, QWidget *field, const QString &errorField = {}, const QString &help = {}) const;
};

// One section of the editor for the selected agent. It builds its fields
// from the records and follows them: a change of another agent chosen, or
// of a part the section names (rebuildsOn()), builds them again; any other
// change sets the values in place, so a field being typed in stays as it is.
class TaskEditSection : public QWidget
{
    Q_OBJECT
public:
    TaskEditSection(TaskEditContext &context, const QString &objectName, QWidget *parent = nullptr);

    // Builds the fields again from the records.
    void rebuild();
    // Follows a change of the records.
    void refresh(TaskEditState::Changes what = TaskEditState::Everything);

protected:
    virtual void build(QVBoxLayout *col, const SubagentState &agent) = 0;
    // The changes that decide which fields there are for this agent.
    virtual TaskEditState::Changes rebuildsOn(const SubagentState &agent) const = 0;
    // Sets a field from the records while the fields stay.
    void onRefresh(std::function<void(const SubagentState &)> sync);
    // Keeps edit showing a text of the agent.
    void follow(QLineEdit *edit, QString SubagentState::*member);
    // The key of the agent the fields were built for.
    const QString &agentKey() const { return m_agentKey; }
    TaskEditState &state() const { return m_context.state; }
    QWidget *labelled(
        const QString &label, QWidget *field, const QString &errorField = {}, const QString &help = {}) const
    {
        return m_context.labelled(label, field, errorField, help);
    }

    TaskEditContext &m_context;

private:
    QVBoxLayout *m_col = nullptr;
    QString m_agentKey;
    QList<std::function<void(const SubagentState &)>> m_syncs;
};
