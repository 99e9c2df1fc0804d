#pragma once

#include "core/json.h"
#include "ui/workflows/workflow_openers.h"
#include "workflows/task_chain.h"
#include "workflows/task_rules.h"
#include "workflows/workflow_compile.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class LLMService;
class OrvixService;
class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

// The signed-in account as the workflow list needs it.
struct WorkflowListAccount {
    bool hasPlugin = false;
    std::optional<qint64> grpId;
    std::optional<QString> email; // the e-mail of the last sign-in
    std::optional<Json> customer; // "cus_is_admin" marks an administrator
};

// The workflows of the customer group: a table from 600 px on, cards below,
// with search, filters and every action on a workflow. It reads the one
// OrvixService and rebuilds whenever it changes.
class TaskSchedulerScreen : public QWidget
{
    Q_OBJECT
public:
    TaskSchedulerScreen(OrvixService &orvix, LLMService &llm, WorkflowListAccount account,
        WorkflowOpeners openers, QWidget *parent = nullptr);
    ~TaskSchedulerScreen() override;

    // Group, then model information and tasks side by side.
    void start();
    void reload();

    bool isWide() const { return width() >= 600; }
    QList<TaskModel> listed() const;
    TaskRules::TaskFilter filter() const;
    void setSearchText(const QString &text);
    void setPrivateOnly(bool on);
    void setOutputTypeFilter(std::optional<QString> type);
    void clickNameHeader();
    bool isAdmin() const;
    bool isOwner(const TaskModel &task) const;
    QSet<qint64> busyIds() const { return m_busyIds; }
    QTableWidget *table() const { return m_table; }
    QWidget *cardsHost() const { return m_cardsHost; }
    QString lastMessage() const { return m_lastMessage; }

    // The row actions.
    void runTask(const TaskModel &task);
    void loadIntoChat(const TaskModel &task);
    void deleteWorkflow(const TaskModel &task);
    void toggleEnabled(const TaskModel &task);
    void openDetails(const TaskModel &task);
    void openEditor(std::optional<TaskModel> task, bool isCopy);
    void openBuilder(const TaskModel &task);

    // For tests: the confirmation's answer instead of the dialog, and a short
    // run-view poll interval.
    std::function<bool(const QString &question)> confirmHook;
    std::optional<std::chrono::milliseconds> runViewInterval;

Q_SIGNALS:
    // "Load into Chat" here or in the details: the screen is done with this.
    void workflowLoaded(const WorkflowLoadResult &result);
    void deleteFinished(const TaskChain::ChainDeleteResult &result);
    void runStarted(bool ok);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> doDelete(TaskModel task);
    QCoro::Task<> doToggle(TaskModel task);
    QCoro::Task<> doRun(TaskModel task);
    QCoro::Task<> doOpenEditor(std::optional<TaskModel> task, bool isCopy);
    static QCoro::Task<> waitFor(QDialog *dialog);
    void rebuild();
    void applyTexts();
    void rebuildBar();
    QHBoxLayout *buildAppBar();
    QWidget *buildFilterBar();
    QWidget *buildStatePage();
    QWidget *buildListPage();
    void rebuildTable(const QList<TaskModel> &rows);
    // Each column as wide as its contents (the name on two lines, Agents
    // and Name at most their set widths); room left in the view puts the
    // name on one line, then the chips side by side.
    void fitTableColumns();
    void rebuildCards(const QList<TaskModel> &rows);
    QWidget *actionsWidget(const TaskModel &task, bool card);
    QWidget *chipsWidget(const TaskModel &task);
    void refreshOutputTypes();
    void showMessage(const QString &text, int kind, int ms = 4000);
    void openFilterSheet();

    OrvixService &m_orvix;
    LLMService &m_llm;
    WorkflowListAccount m_account;
    WorkflowOpeners m_openers;
    QString m_searchQuery;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
    QSet<qint64> m_busyIds;
    bool m_privateOnly = false;
    std::optional<QString> m_outputTypeFilter;
    bool m_reloadOnShow = false;
    bool m_wasWide = true;
    QString m_lastMessage;

    QLabel *m_group = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_badgeSpinner = nullptr;
    QToolButton *m_reload = nullptr;
    QToolButton *m_new = nullptr;
    QToolButton *m_filterButton = nullptr;
    QWidget *m_filterBar = nullptr;
    QLineEdit *m_search = nullptr;
    QCheckBox *m_privateBox = nullptr;
    QComboBox *m_outputCombo = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_statePage = nullptr;
    QLabel *m_stateIcon = nullptr;
    QLabel *m_stateText = nullptr;
    QToolButton *m_stateButton = nullptr;
    QWidget *m_listPage = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_noResults = nullptr;
    QScrollArea *m_cardsScroll = nullptr;
    QWidget *m_cardsHost = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
};
