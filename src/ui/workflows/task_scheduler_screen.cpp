/*
 * Shows a group's workflows as a table or as cards, chosen by the widget's width, under an app bar
 * and a filter bar. Data comes from OrvixService and the user's choices sit in WorkflowListState;
 * a change in either leads to follow(), which sets texts, badge, page and active view from the
 * current state. The filter controls do not touch the rows: they write to the list state, and its
 * signal brings the result back. The constructor builds the widgets and lets follow() fill them;
 * start() then asks the service for data.
 */
#include "ui/workflows/task_scheduler_screen.h"
#include "core/task_start.h"
#include "core/material_colors.h"
#include "ui/workflows/task_list_look.h"
#include "ui/workflows/workflow_cards.h"
#include "ui/workflows/workflow_list_state.h"
#include "ui/workflows/workflow_table.h"

#include "core/app_localizations.h"
#include "llm/llm_service.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/task_details_screen.h"
#include "ui/workflows/task_execution_dialog.h"
#include "workflows/orvix_service.h"
#include "workflows/run_override.h"
#include "workflows/workflow_list_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QScrollBar>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using WorkflowList::Tone;

using namespace TaskListLook;

// The order of construction matters: the list state must exist before the table and cards, which
// take it by reference, the page stack before its pages, and the controls before the connections
// that name them. The two services are held by reference and must outlive the screen.
TaskSchedulerScreen::TaskSchedulerScreen(OrvixService &orvix, LLMService &llm, WorkflowListAccount account,
    WorkflowOpeners openers, QWidget *parent)
    : QWidget(parent)
    , m_orvix(orvix)
    , m_llm(llm)
    , m_account(std::move(account))
    , m_openers(std::move(openers))
{
    setObjectName(QStringLiteral("taskSchedulerScreen"));
    // The frame first: the views follow after it has chosen the page and the
    // view, told by the list state, which follows the client after it.
    connect(&m_orvix, &OrvixService::changed, this, &TaskSchedulerScreen::follow);
    // Qt calls the slots of a signal in the order they were connected, so making the list state
    // after the connect above is what puts follow() ahead of it.
    m_listState = new WorkflowListState(orvix, m_account.email, this);
    // The workflows themselves it follows from the client.
    connect(m_listState, &WorkflowListState::changed, this, [this](WorkflowListState::Changes what) {
        // Masking out Tasks leaves zero when the workflows alone changed, and follow() is skipped
        // because the service's own signal already runs it. Tasks together with another flag still
        // leaves a bit set and gets through.
        if (what & ~WorkflowListState::Changes(WorkflowListState::Tasks))
            follow();
    });
    // A change of model touches the badge, so the bar alone is redone and the page and view are
    // left as they are.
    connect(&m_llm, &LLMService::changed, this, &TaskSchedulerScreen::rebuildBar);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);

    column->addLayout(buildAppBar());
    column->addWidget(buildFilterBar());
    // Made before its pages, because both build methods below use m_body as the parent.
    m_body = new QStackedWidget(this);
    m_body->addWidget(buildStatePage());
    m_body->addWidget(buildListPage());
    column->addWidget(m_body, 1);

    // The query is put in lower case here, so the list state gets "Report" as "report".
    connect(m_search, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_listState->setSearchQuery(text.toLower()); });
    connect(m_privateBox, &QCheckBox::toggled, this, [this](bool on) { setPrivateOnly(on); });
    // activated fires on a choice by the user and not on setCurrentIndex(), so
    // refreshOutputTypes() can move the combo without setting the filter again. Index 0 is the
    // entry for no filter and becomes nullopt; index 2 becomes the text of that entry.
    connect(m_outputCombo, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        setOutputTypeFilter(
            index <= 0 ? std::nullopt : std::optional<QString>(m_outputCombo->itemText(index)));
    });
    connect(m_reload, &QToolButton::clicked, this, &TaskSchedulerScreen::reload);
    connect(m_new, &QToolButton::clicked, this, [this] { openEditor(std::nullopt, false); });
    connect(m_filterButton, &QToolButton::clicked, this, &TaskSchedulerScreen::openFilterSheet);
    // The build methods leave tooltips, texts, the filter icon and the page unset. This first pass
    // fills them in; with no tasks held yet it lands on the state page.
    follow();
}

WorkflowRowActions TaskSchedulerScreen::rowActions()
{
    // The table and the cards each get a set of these callbacks, so a row acts the same in both.
    // openEditor passes isCopy through, which lets one entry point serve editing and copying.
    WorkflowRowActions actions;
    actions.isOwner = [this](const TaskModel &task) { return isOwner(task); };
    actions.run = [this](const TaskModel &task) { runTask(task); };
    actions.loadIntoChat = [this](const TaskModel &task) { loadIntoChat(task); };
    actions.toggleEnabled = [this](const TaskModel &task) { toggleEnabled(task); };
    actions.openDetails = [this](const TaskModel &task) { openDetails(task); };
    actions.openBuilder = [this](const TaskModel &task) { openBuilder(task); };
    actions.openEditor = [this](const TaskModel &task, bool isCopy) { openEditor(task, isCopy); };
    actions.remove = [this](const TaskModel &task) { deleteWorkflow(task); };
    return actions;
}

// The title and group, the model badge, reload, new and filter.
QHBoxLayout *TaskSchedulerScreen::buildAppBar()
{
    auto *bar = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    auto *title = new QLabel(QStringLiteral("Workflows"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_group = new QLabel(this);
    m_group->setObjectName(QStringLiteral("groupLabel"));
    QFont small = m_group->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_group->setFont(small);
    titles->addWidget(title);
    titles->addWidget(m_group);
    bar->addLayout(titles);
    bar->addStretch(1);
    m_badgeSpinner = smallSpinner(this);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("modelBadge"));
    // The empty strings are filled later: applyTexts() sets the tooltips, so that they can follow
    // the language, and rebuildBar() sets the filter button's icon, which depends on whether a
    // filter is on.
    m_reload = iconButton(QStringLiteral("filled/refresh"), QString(), QStringLiteral("reloadButton"), this);
    m_new = iconButton(QStringLiteral("filled/add"), QString(), QStringLiteral("newButton"), this);
    m_filterButton = iconButton(QString(), QString(), QStringLiteral("filterButton"), this);
    bar->addWidget(m_badgeSpinner);
    bar->addWidget(m_badge);
    bar->addWidget(m_reload);
    bar->addWidget(m_new);
    bar->addWidget(m_filterButton);
    return bar;
}

// Search and filters (one row; its parts depend on the layout).
QWidget *TaskSchedulerScreen::buildFilterBar()
{
    m_filterBar = new QWidget(this);
    auto *filters = new QHBoxLayout(m_filterBar);
    filters->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(m_filterBar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setClearButtonEnabled(true);
    m_privateBox = new QCheckBox(m_filterBar);
    m_privateBox->setObjectName(QStringLiteral("privateOnly"));
    m_outputCombo = new QComboBox(m_filterBar);
    m_outputCombo->setObjectName(QStringLiteral("outputTypeFilter"));
    // The stretch of 1 gives the spare width to the search field, including the room the check box
    // leaves when follow() hides it in the narrow layout.
    filters->addWidget(m_search, 1);
    filters->addWidget(m_privateBox);
    filters->addWidget(m_outputCombo);
    return m_filterBar;
}

// Loading, empty and failure: an icon, a text and a button.
QWidget *TaskSchedulerScreen::buildStatePage()
{
    m_statePage = new QWidget(m_body);
    auto *state = new QVBoxLayout(m_statePage);
    // Equal stretches above and below hold the icon, text and button in the middle. follow() swaps
    // their content for each state, so one page serves loading, empty and failure.
    state->addStretch(1);
    m_stateIcon = new QLabel(m_statePage);
    m_stateIcon->setAlignment(Qt::AlignCenter);
    QFont big = m_stateIcon->font();
    big.setPointSizeF(big.pointSizeF() * 3);
    m_stateIcon->setFont(big);
    m_stateText = new QLabel(m_statePage);
    m_stateText->setObjectName(QStringLiteral("stateText"));
    m_stateText->setAlignment(Qt::AlignCenter);
    m_stateText->setWordWrap(true);
    m_stateButton = new QToolButton(m_statePage);
    m_stateButton->setObjectName(QStringLiteral("stateButton"));
    m_stateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    state->addWidget(m_stateIcon);
    state->addWidget(m_stateText);
    state->addWidget(m_stateButton, 0, Qt::AlignHCenter);
    state->addStretch(1);
    return m_statePage;
}

// The table (wide), the cards (narrow) and the no-results note.
QWidget *TaskSchedulerScreen::buildListPage()
{
    m_listPage = new QWidget(m_body);
    auto *list = new QVBoxLayout(m_listPage);
    list->setContentsMargins(0, 0, 0, 0);
    m_table = new WorkflowTable(*m_listState, rowActions(), m_listPage);
    m_noResults = new QLabel(m_listPage);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    {
        // The search-off icon just above the centred text.
        auto *iconColumn = new QVBoxLayout(m_noResults);
        iconColumn->addStretch(1);
        iconColumn->addWidget(AppIcons::iconLabel(QStringLiteral("filled/search_off"),
                                  MaterialColors::grey500, 48, m_noResults),
            0, Qt::AlignHCenter);
        iconColumn->addSpacing(m_noResults->fontMetrics().height() * 2 + 8);
        iconColumn->addStretch(1);
    }
    m_cards = new WorkflowCards(*m_listState, rowActions(), m_listPage);
    list->addWidget(m_table, 1);
    list->addWidget(m_noResults, 1);
    list->addWidget(m_cards, 1);
    return m_listPage;
}

TaskSchedulerScreen::~TaskSchedulerScreen() = default;

// Without a plugin nothing is requested and the message is all that happens. Otherwise the group
// is set before either request goes out, and the two fetches are started without one waiting for
// the other.
void TaskSchedulerScreen::start()
{
    if (!m_account.hasPlugin) {
        m_lastMessage = QStringLiteral("No plugin loaded");
        showMessage(m_lastMessage, SnackBar::Kind::failure);
        return;
    }
    m_orvix.setGrpId(m_account.grpId);
    startTask(m_orvix.fetchModelInfo(), "Fetch model info");
    startTask(m_orvix.fetchTasks(), "Fetch tasks");
}

// Shared by the reload button, the retry button and the return from the visual builder. The fetch
// is not awaited here; its outcome reaches the screen through OrvixService::changed.
void TaskSchedulerScreen::reload() { startTask(m_orvix.fetchTasks(), "Fetch tasks"); }

TaskRules::TaskFilter TaskSchedulerScreen::filter() const { return m_listState->filter(); }

QList<TaskModel> TaskSchedulerScreen::listed() const { return m_listState->listed(); }

QSet<qint64> TaskSchedulerScreen::busyIds() const { return m_listState->busyIds(); }

QTableWidget *TaskSchedulerScreen::table() const { return m_table; }

QWidget *TaskSchedulerScreen::cardsHost() const { return m_cards->host(); }

// Goes through the line edit so that the visible text and the query agree; textChanged passes it
// on. Setting the text the field already holds emits nothing.
void TaskSchedulerScreen::setSearchText(const QString &text) { m_search->setText(text); }

void TaskSchedulerScreen::setPrivateOnly(bool on)
{
    // Keeps the box in step when the call comes from the filter sheet. setChecked() emits toggled,
    // which calls this method again; by then the box already matches, so the inner call goes
    // straight to the list state and the recursion ends after one level.
    if (m_privateBox->isChecked() != on)
        m_privateBox->setChecked(on);
    m_listState->setPrivateOnly(on);
}

void TaskSchedulerScreen::setOutputTypeFilter(std::optional<QString> type)
{
    m_listState->setOutputTypeFilter(std::move(type));
}

bool TaskSchedulerScreen::isAdmin() const { return TaskRules::_isCurrentUserAdmin(m_account.customer); }

bool TaskSchedulerScreen::isOwner(const TaskModel &task) const
{
    return TaskRules::_isTaskOwner(task, isAdmin(), m_account.email);
}

void TaskSchedulerScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Crossing the breakpoint changes the view and needs a full follow(); a resize within the wide
    // layout just refits the columns. If kWideFrom is 600, going from 590 to 610 runs follow(),
    // and from 610 to 900 runs fitColumns().
    if (isWide() != m_wasWide)
        follow();
    else if (m_wasWide)
        m_table->fitColumns();
}

void TaskSchedulerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Back from the visual builder, which is a page of its own.
    if (m_reloadOnShow) {
        // Cleared before the reload, so one return gives one fetch and later shows give none until
        // the flag is set again.
        m_reloadOnShow = false;
        reload();
    }
}

void TaskSchedulerScreen::refreshOutputTypes()
{
    // Taken from the service's full task list and not from the filtered one, so choosing a type
    // does not remove the others from the combo.
    const QStringList types = WorkflowList::outputTypes(m_orvix.tasks());
    QStringList items { isWide() ? localized(&AppLocalizations::allOutputTypes, "All output types")
                                 : QStringLiteral("Alle Workflows") };
    items += types;
    QStringList current;
    for (int i = 0; i < m_outputCombo->count(); ++i)
        current << m_outputCombo->itemText(i);
    // follow() runs on every service change, and clear() would drop the selection and disturb an
    // open popup, so the entries are replaced when they really differ. A switch between wide and
    // narrow counts as a difference, because the first entry reads differently.
    if (current != items) {
        m_outputCombo->clear();
        m_outputCombo->addItems(items);
    }
    const std::optional<QString> &type = m_listState->outputTypeFilter();
    // No filter gives index 0, the first entry. findText() gives -1 for a type that is not among
    // the entries, and max() turns that into 0, as -1 would leave the combo blank.
    const int index = type ? m_outputCombo->findText(*type) : 0;
    m_outputCombo->setCurrentIndex(std::max(0, index));
}

void TaskSchedulerScreen::rebuildBar()
{
    m_group->setText(m_orvix.grpId() ? QStringLiteral("Group: %1").arg(*m_orvix.grpId()) : QString());
    m_group->setVisible(m_orvix.grpId().has_value());
    // One id in the busy set is enough: the spinner then takes the badge's place, and reload and
    // new are disabled until the set is empty again.
    const bool busy = !m_listState->busyIds().isEmpty();
    m_badgeSpinner->setVisible(busy);
    WorkflowList::BadgeInput input;
    input.configured = m_llm.isConfigured();
    input.provider = m_llm.currentProvider();
    input.model = m_llm.currentModel();
    input.serverModel = m_orvix.modelInfo();
    // The first two letters of the locale name are the language, so "de_AT" gives "de".
    input.languageCode = AppLocalizations::currentLocale().name().left(2);
    const std::optional<WorkflowList::Badge> badge = WorkflowList::modelBadge(input);
    m_badge->setVisible(!busy && badge.has_value());
    if (badge) {
        m_badge->setText(badge->text);
        m_badge->setToolTip(badge->tooltip);
        // The font size comes to 9.75pt in the wide layout and 8.25pt in the narrow one. It is
        // part of the style sheet, so the bar has to be rebuilt when the width crosses the
        // breakpoint; follow() does that.
        m_badge->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid palette(midlight); border-radius: 9px;"
                           " padding: 2px 8px; font-size: %1pt; }")
                .arg(isWide() ? 13 * 0.75 : 11 * 0.75));
    }
    m_reload->setEnabled(!busy);
    m_new->setEnabled(!busy);
    // follow() hides the private check box in the narrow layout, and this button with its sheet
    // offers that choice there.
    m_filterButton->setVisible(!isWide());
    const bool filtered = m_listState->isFiltered();
    m_filterButton->setIcon(filterIcon(palette().color(QPalette::ButtonText), filtered));
}

void TaskSchedulerScreen::applyTexts()
{
    m_reload->setToolTip(localized(&AppLocalizations::reload, "Reload"));
    m_new->setToolTip(localized(&AppLocalizations::newWorkflow, "New Workflow"));
    m_filterButton->setToolTip(localized(&AppLocalizations::filter, "Filter"));
    m_search->setPlaceholderText(localized(&AppLocalizations::searchWorkflows, "Search workflows..."));
    m_privateBox->setText(localized(&AppLocalizations::privateOnly, "Private only"));
    m_table->applyTexts();
    m_noResults->setText(localized(&AppLocalizations::noResultsFound, "No results found"));
}

void TaskSchedulerScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The shell sets the window's locale when the language changes: the
    // rows' texts too.
    if (event->type() == QEvent::LocaleChange && m_table) {
        // The null test above is for a locale event that comes while the constructor has not yet
        // made the table. follow() renews the frame's texts, but the rows hold texts of their own,
        // so the view in use is rebuilt as well.
        follow();
        if (isWide())
            m_table->rebuild();
        else
            m_cards->rebuild();
    }
}

void TaskSchedulerScreen::follow()
{
    // Recorded first, so that the next resizeEvent() compares with the layout this pass was made
    // for.
    m_wasWide = isWide();
    applyTexts();
    rebuildBar();
    const bool wide = isWide();
    m_privateBox->setVisible(wide);
    refreshOutputTypes();
    const QList<TaskModel> &tasks = m_orvix.tasks();
    // The unfiltered list decides the page. With 0 tasks the state page shows and the filter bar
    // goes. With 12 tasks of which none match, the list page stays with the no-results note, and
    // the filter bar is there to undo the choice. A reload over existing rows leaves them on
    // screen, since loading is shown on the state page alone.
    if (tasks.isEmpty()) {
        m_body->setCurrentWidget(m_statePage);
        m_filterBar->setVisible(false);
        // Drops the connection an earlier pass made. Without this each pass would add one more,
        // and a click after three passes in the failure state would call reload() three times.
        m_stateButton->disconnect(this);
        // Loading is tested before the error, so a retry shows the hourglass even while the last
        // error message is still held.
        if (m_orvix.isLoading()) {
            m_stateIcon->setPixmap(AppIcons::named(
                QStringLiteral("filled/hourglass_empty"), MaterialColors::grey500, 48, devicePixelRatioF()));
            m_stateText->setText(QString());
            m_stateButton->hide();
        } else if (m_orvix.errorMessage()) {
            m_stateIcon->setPixmap(AppIcons::named(
                QStringLiteral("filled/error"), MaterialColors::red700, 48, devicePixelRatioF()));
            m_stateText->setText(AppLocalizations::forLocale(AppLocalizations::currentLocale())
                                     .errorMessage(*m_orvix.errorMessage()));
            m_stateText->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red700.name()));
            m_stateButton->setText(localized(&AppLocalizations::retry, "Retry"));
            AppIcons::setThemedIcon(m_stateButton, QStringLiteral("filled/refresh"));
            m_stateButton->show();
            connect(m_stateButton, &QToolButton::clicked, this, &TaskSchedulerScreen::reload);
        } else {
            m_stateIcon->setPixmap(AppIcons::named(
                QStringLiteral("outlined/schedule"), MaterialColors::grey500, 48, devicePixelRatioF()));
            m_stateText->setText(localized(&AppLocalizations::noWorkflowsFound, "No workflows found"));
            // The label is reused between states, so the red of a failure has to be taken off
            // again.
            m_stateText->setStyleSheet(QString());
            m_stateButton->setText(localized(&AppLocalizations::createWorkflow, "Create Workflow"));
            AppIcons::setThemedIcon(m_stateButton, QStringLiteral("filled/add"));
            m_stateButton->show();
            connect(m_stateButton, &QToolButton::clicked, this, [this] { openEditor(std::nullopt, false); });
        }
        return;
    }
    m_filterBar->setVisible(true);
    m_body->setCurrentWidget(m_listPage);
    m_noResults->setVisible(listed().isEmpty());
    // The view of this width shows the rows, and follows them from now on.
    m_cards->setActive(!wide);
    m_table->setActive(wide);
}

void TaskSchedulerScreen::showMessage(const QString &text, SnackBar::Kind kind, int ms)
{
    // Recorded even when no snack bar is shown, so lastMessage() also tells the result of an
    // action that ended while the screen was hidden.
    m_lastMessage = text;
    if (isVisible())
        SnackBar::show(this, text, kind, ms);
}

void TaskSchedulerScreen::openFilterSheet()
{
    // A new sheet is made for each opening, filled from the list state and deleted on closing, so
    // it needs no updating in between.
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("filterSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(localized(&AppLocalizations::filter, "Filter"));
    auto *column = new QVBoxLayout(sheet);
    auto *title = new QLabel(localized(&AppLocalizations::filter, "Filter"), sheet);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    auto *priv = new QCheckBox(localized(&AppLocalizations::privateOnly, "Private only"), sheet);
    priv->setIcon(AppIcons::namedIcon(QStringLiteral("filled/lock"), MaterialColors::orange600));
    priv->setChecked(m_listState->privateOnly());
    // setPrivateOnly() also ticks the box in the filter bar, so widening the window shows the same
    // choice. The sheet stays open here, while picking an output type closes it.
    connect(priv, &QCheckBox::toggled, this, [this](bool on) { setPrivateOnly(on); });
    column->addWidget(priv);
    column->addWidget(new QLabel(localized(&AppLocalizations::outputType, "Output Type"), sheet));
    auto *combo = new QComboBox(sheet);
    combo->addItem(localized(&AppLocalizations::allOutputTypes, "All output types"));
    combo->addItems(WorkflowList::outputTypes(m_orvix.tasks()));
    if (const std::optional<QString> &type = m_listState->outputTypeFilter())
        combo->setCurrentIndex(std::max(0, combo->findText(*type)));
    connect(combo, qOverload<int>(&QComboBox::activated), sheet, [this, combo, sheet](int index) {
        setOutputTypeFilter(index <= 0 ? std::nullopt : std::optional<QString>(combo->itemText(index)));
        sheet->close();
    });
    column->addWidget(combo);
    if (m_listState->isFiltered()) {
        auto *clear = new QToolButton(sheet);
        clear->setText(QStringLiteral("Clear filters"));
        // Resets the private and output type choices; the search text has its own field and is
        // left alone.
        connect(clear, &QToolButton::clicked, sheet, [this, sheet] {
            setPrivateOnly(false);
            setOutputTypeFilter(std::nullopt);
            sheet->close();
        });
        column->addWidget(clear);
    }
    sheet->resize(width(), sheet->sizeHint().height());
    // open() returns at once and makes the sheet window-modal, so the event loop goes on and
    // follow() can still run underneath.
    sheet->open();
}
