#pragma once

#include "core/json.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/workflow_openers.h"
#include "ui/workflows/workflow_rows.h"
#include "workflows/task_chain.h"
#include "workflows/task_rules.h"
#include "workflows/workflow_compile.h"
#include "workflows/workflow_list_rules.h"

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
class WorkflowCards;
class WorkflowListState;
class WorkflowTable;

// The signed-in account as the workflow list needs it.
struct WorkflowListAccount {
    bool hasPlugin = false;
    std::optional<qint64> grpId;
    std::optional<QString> email; // the e-mail of the last sign-in
    std::optional<Json> customer; // "cus_is_admin" marks an administrator
};

// The workflows of the customer group: a table from 600 px on, cards below,
// with search, filters and every action on a workflow. The list's choices
// live in a WorkflowListState; the table (workflow_table.h) and the cards
// (workflow_cards.h) follow it and the one OrvixService by themselves. This
// frame holds the app bar, the filter bar and the loading, empty and
// failure page, which it sets in place, chooses the view for the width and
// carries out the rows' actions.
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

    bool isWide() const { return width() >= WorkflowList::kWideFrom; }
    QList<TaskModel> listed() const;
    TaskRules::TaskFilter filter() const;
    void setSearchText(const QString &text);
    void setPrivateOnly(bool on);
    void setOutputTypeFilter(std::optional<QString> type);
    bool isAdmin() const;
    bool isOwner(const TaskModel &task) const;
    QSet<qint64> busyIds() const;
    QTableWidget *table() const;
    QWidget *cardsHost() const;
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
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> doDelete(TaskModel task);
    QCoro::Task<> doToggle(TaskModel task);
    QCoro::Task<> doRun(TaskModel task);
    QCoro::Task<> doOpenEditor(std::optional<TaskModel> task, bool isCopy);
    static QCoro::Task<> waitFor(QDialog *dialog);
    // Follows the list state and the service: the bars, the page and the view.
    void follow();
    void applyTexts();
    void rebuildBar();
    QHBoxLayout *buildAppBar();
    QWidget *buildFilterBar();
    QWidget *buildStatePage();
    QWidget *buildListPage();
    WorkflowRowActions rowActions();
    void refreshOutputTypes();
    void showMessage(const QString &text, SnackBar::Kind kind, int ms = 4000);
    void openFilterSheet();

    OrvixService &m_orvix;
    LLMService &m_llm;
    WorkflowListAccount m_account;
    WorkflowOpeners m_openers;
    WorkflowListState *m_listState = nullptr;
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
    WorkflowTable *m_table = nullptr;
    QLabel *m_noResults = nullptr;
    WorkflowCards *m_cards = nullptr;
};
