#pragma once

#include "workflows/task_details_rules.h"
#include "workflows/task_model.h"
#include "workflows/workflow_compile.h"

#include <QDialog>

class LLMService;
class OrvixService;
class QFrame;
class QVBoxLayout;
class SubPromptStep;

// One workflow, read-only: its stored fields, the statistics of its last
// run, each agent (or each step of a single agent) with prompt, tools, model
// and output, and the files the run produced, which can be downloaded. Its
// one action is "Load into Chat".
class TaskDetailsScreen : public QDialog
{
    Q_OBJECT
public:
    TaskDetailsScreen(
        TaskModel task, bool isDialog, OrvixService &orvix, LLMService &llm, QWidget *parent = nullptr);
    ~TaskDetailsScreen() override;

    int selectedAgentIndex() const { return m_selected; }
    void selectAgent(int index);
    // The last statistics drawn, and the files of the root.
    const TaskDetails::RunStatistics &statistics() const { return m_stats; }
    const QList<TaskDetails::OutputFile> &rootFiles() const { return m_rootFiles; }
    // Requests still under way.
    int pendingRequests() const { return m_pending; }
    QString lastMessage() const { return m_lastMessage; }

    void loadIntoChat();
    void downloadFile(qint64 taskId, const QString &fileName);
    void downloadAll();

Q_SIGNALS:
    void workflowLoaded(const WorkflowLoadResult &result);
    void closedWithoutValue();
    void downloadFinished();

protected:
    void done(int result) override;

private:
    void rebuild();
    void addSummaryRows(QWidget *host);
    QWidget *moreDetails(QWidget *host);
    QWidget *agentSelector(const QList<TaskModel> &chain, int count, QWidget *host);
    QFrame *agentCard(const TaskModel &member, const SubPromptStep &step, bool chained, QWidget *host);
    void addOutputs(bool multi, QWidget *host);
    QCoro::Task<> loadStatistics(qint64 generation);
    QCoro::Task<> loadFiles(qint64 taskId, bool root, qint64 generation);
    QCoro::Task<> runDownload(std::optional<qint64> taskId, QString fileName);
    QWidget *statisticsCard();
    QWidget *filesList(const QList<TaskDetails::OutputFile> &files, qint64 taskId);
    void message(const QString &text, int kind, int ms);

    TaskModel m_task;
    bool m_isDialog;
    OrvixService &m_orvix;
    LLMService &m_llm;
    int m_selected = 0;
    qint64 m_generation = 0;
    int m_pending = 0;
    bool m_loaded = false;
    TaskDetails::RunStatistics m_stats;
    QList<TaskDetails::OutputFile> m_rootFiles;
    QString m_lastMessage;
    QVBoxLayout *m_content = nullptr;
    QWidget *m_statsSlot = nullptr;
    QWidget *m_rootFilesSlot = nullptr;
    QWidget *m_memberFilesSlot = nullptr;
};
