/*
 * Shows the saved workflows as a searchable list, hands the chosen one to a callback, and lets a
 * row be previewed, edited or deleted. The constructor builds the widgets and starts the fetch;
 * its result fills m_templates, and _buildTemplatesList turns that list, the search text, the
 * selection and the narrow flag into fresh row widgets. Row buttons carry just an id and look the
 * row up again when clicked, so they do not depend on list data from the time the row was built.
 * The coroutines keep a QPointer to the dialog and check it after each wait before touching
 * members.
 */
#include "ui/workflows/load_prompt_template_dialog.h"

#include "core/task_start.h"

#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/multi_step_task_dialog.h"
#include "workflows/orvix_service.h"
#include "workflows/task_chain.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the window title, both alternative headers and the load button, so these stay the same
// text.
const QString kTitle = QStringLiteral("Load Workflow");

} // namespace

// The order matters at the end: _loadServerWorkflows runs at once up to its first suspension and
// already rebuilds the list, so the search field, the stack and the list layout must exist before
// it is started.
LoadPromptTemplateDialog::LoadPromptTemplateDialog(OrvixService &orvix, WorkflowAccount account,
    std::function<QList<ToolGroup>()> toolGroups, OnLoad onLoad, QWidget *parent)
    : QDialog(parent)
    , m_orvix(orvix)
    , m_account(std::move(account))
    , m_toolGroups(std::move(toolGroups))
    , m_onLoad(std::move(onLoad))
{
    setObjectName(QStringLiteral("LoadPromptTemplateDialog"));
    setWindowTitle(kTitle);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    // Filled in through the last argument of closeTitleBar. This bar and m_header below are two
    // forms of the same title; updateLayoutForWidth picks which one shows.
    QToolButton *appBarClose = nullptr;
    m_appBar
        = SmallWidgets::closeTitleBar(kTitle, QStringLiteral("loadWorkflowAppBarClose"), this, &appBarClose);
    connect(appBarClose, &QToolButton::clicked, this, &QDialog::reject);
    root->addWidget(m_appBar);

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    root->addWidget(body, 1);

    m_header = new QWidget(body);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *folder = new QLabel(m_header);
    folder->setPixmap(AppIcons::named(QStringLiteral("outlined/folder_open"),
        palette().color(QPalette::Highlight), 24, devicePixelRatioF()));
    QToolButton *headerClose = SmallWidgets::closeButton(QStringLiteral("loadWorkflowClose"), m_header);
    connect(headerClose, &QToolButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(folder);
    headerRow->addWidget(SmallWidgets::titleLabel(kTitle, m_header), 1);
    headerRow->addWidget(headerClose);
    column->addWidget(m_header);

    m_search = new QLineEdit(body);
    m_search->setObjectName(QStringLiteral("workflowSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search workflows..."));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(AppIcons::icon(AppIcons::Glyph::Search, palette().color(QPalette::PlaceholderText)),
        QLineEdit::LeadingPosition);
    // Typing filters the rows already held in m_templates; it does not ask the server again.
    connect(m_search, &QLineEdit::textChanged, this, &LoadPromptTemplateDialog::_buildTemplatesList);
    column->addWidget(m_search);

    // The order in which pages are added is fixed: 0 is the busy mark, 1 the list, 2 the empty
    // text. _buildTemplatesList switches by these numbers, so a page inserted in between would
    // shift them.
    m_stack = new QStackedWidget(body);
    auto *busyPage = new QWidget;
    auto *busyColumn = new QVBoxLayout(busyPage);
    auto *busy = new QProgressBar(busyPage);
    busy->setObjectName(QStringLiteral("loadWorkflowBusy"));
    // A range of 0 to 0 makes QProgressBar show an endless busy animation instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    busyColumn->addStretch(1);
    busyColumn->addWidget(busy, 0, Qt::AlignCenter);
    busyColumn->addStretch(1);
    m_stack->addWidget(busyPage);

    auto *scroll = new FormScrollArea;
    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    scroll->setWidget(m_listHost);
    m_stack->addWidget(scroll);

    auto *emptyPage = new QWidget;
    auto *emptyColumn = new QVBoxLayout(emptyPage);
    QLabel *inbox
        = AppIcons::iconLabel(QStringLiteral("filled/inbox"), MaterialColors::grey500, 48, emptyPage);
    m_empty = new QLabel(emptyPage);
    m_empty->setObjectName(QStringLiteral("loadWorkflowEmpty"));
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(inbox, 0, Qt::AlignCenter);
    emptyColumn->addWidget(m_empty, 0, Qt::AlignCenter);
    emptyColumn->addStretch(1);
    m_stack->addWidget(emptyPage);
    column->addWidget(m_stack, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), body);
    m_cancel->setObjectName(QStringLiteral("loadWorkflowCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_load = new QPushButton(kTitle, body);
    m_load->setObjectName(QStringLiteral("loadWorkflowLoad"));
    // As the default button it also answers Enter typed in the search field; with nothing selected
    // that leads to the hint in _loadTemplate.
    m_load->setDefault(true);
    connect(m_load, &QPushButton::clicked, this, &LoadPromptTemplateDialog::_loadTemplate);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_load);
    column->addLayout(buttons);

    // Sets m_narrow before rows can be built, since buildRow places the action buttons by it.
    updateLayoutForWidth();
    startTask(_loadServerWorkflows(), "Load server workflows");
}

LoadPromptTemplateDialog::~LoadPromptTemplateDialog() = default;

// Rows are replaced after a successful fetch; when the fetch throws, the failure is logged and
// m_templates keeps what it held before, which is nothing on the first load. Both ways end with
// the loading flag cleared and the list rebuilt, so the busy page does not stay up.
QCoro::Task<> LoadPromptTemplateDialog::_loadServerWorkflows()
{
    // The dialog can be destroyed while the request is under way. The coroutine frame outlives it,
    // so members may be used after the wait only once this pointer has been checked.
    QPointer<LoadPromptTemplateDialog> self(this);
    m_isLoading = true;
    _buildTemplatesList();
    try {
        QCoro::Task<QList<TaskModel>> fetching = m_orvix.fetchTasks();
        co_await std::move(fetching);
        if (!self)
            co_return;
        // The awaited return value is not used; the rows come from the service's own task list,
        // the same one _deleteTemplate later searches for the root task.
        m_templates = WorkflowTemplates::displayTemplates(m_orvix.tasks(), m_account);
    } catch (const std::exception &failure) {
        appLogger().error(QStringLiteral("Failed to load server workflows: ") + failureText(failure));
        if (!self)
            co_return;
    }
    // A reload may drop the chosen workflow. With 7 selected and only 3 and 9 returned, rowById(7)
    // finds nothing and the selection is cleared, so the load button asks for a choice again.
    if (m_selectedId && !rowById(*m_selectedId))
        m_selectedId.reset();
    m_isLoading = false;
    _buildTemplatesList();
}

QList<DisplayTemplate> LoadPromptTemplateDialog::shownTemplates() const
{
    return WorkflowTemplates::_getFilteredTemplates(m_templates, m_search->text());
}

// Searches m_templates rather than the filtered rows, so a selection hidden by the search text
// still resolves. It returns a copy, which callers may keep across a wait or a rebuild. A row
// without an id matches no number.
std::optional<DisplayTemplate> LoadPromptTemplateDialog::rowById(qint64 id) const
{
    for (const DisplayTemplate &row : m_templates) {
        if (row.id == id)
            return row;
    }
    return std::nullopt;
}

// The highlight is decided in buildRow, so a changed selection becomes visible through a rebuild.
// Passing nullopt clears the selection.
void LoadPromptTemplateDialog::select(std::optional<qint64> id)
{
    if (m_selectedId == id)
        return;
    m_selectedId = id;
    _buildTemplatesList();
}

// Finds the row by the object name buildRow gave it. The result is null while loading or when the
// search hides the row, and the pointer is good only until the next rebuild.
QWidget *LoadPromptTemplateDialog::rowWidget(qint64 id) const
{
    return m_listHost->findChild<QWidget *>(QStringLiteral("workflowRow_%1").arg(id));
}

// Discards the current rows first and then picks one of the three pages, so it can be called at
// any time after construction and no old row survives into the busy or empty state.
void LoadPromptTemplateDialog::_buildTemplatesList()
{
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A row's own button may be what rebuilds the list.
            widget->hide();
            // deleteLater leaves the old widget alive until control returns to the event loop.
            // Without clearing its name, rowWidget could find this dying row instead of its
            // replacement.
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        // takeAt gives up ownership of the item, and deleting an item does not delete its widget,
        // hence the separate deleteLater above. The trailing stretch has no widget and is freed
        // here.
        delete item;
    }
    if (m_isLoading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    const QList<DisplayTemplate> shown = shownTemplates();
    appLogger().info(QStringLiteral("Building workflows list with %1 server workflows").arg(shown.size()));
    if (shown.isEmpty()) {
        // An empty result has two causes: with no search text there is nothing to list, otherwise
        // the filter removed it.
        m_empty->setText(m_search->text().isEmpty() ? QStringLiteral("No workflows available")
                                                    : QStringLiteral("No workflows match your search"));
        m_stack->setCurrentIndex(2);
        return;
    }
    for (int i = 0; i < shown.size(); ++i) {
        // Dividers go between rows, so three rows get two. They sit in the same layout and are
        // removed by the loop above.
        if (i > 0) {
            auto *divider = new QFrame(m_listHost);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            m_list->addWidget(divider);
        }
        m_list->addWidget(buildRow(shown.at(i)));
    }
    // Takes up the spare height, so that a short list stays at the top with its rows at their
    // natural height.
    m_list->addStretch(1);
    m_stack->setCurrentIndex(1);
}

QWidget *LoadPromptTemplateDialog::buildRow(const DisplayTemplate &row)
{
    const AppLocalizations &l10n = AppLocalizations::forLocale(locale());
    // A row without an id gets -1. No such row matches that in rowById, so its buttons find
    // nothing and return.
    const qint64 id = row.id.value_or(-1);
    // The first test is needed because two empty optionals compare equal: without it, a row
    // lacking an id would look selected whenever nothing is selected.
    const bool selected = row.id && m_selectedId == row.id;
    auto *frame = new QFrame(m_listHost);
    frame->setObjectName(QStringLiteral("workflowRow_%1").arg(id));
    frame->setProperty("selected", selected);
    if (selected) {
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlpha(45);
        // The selector names this one frame because QLabel is a QFrame too; a bare QFrame rule
        // would also tint the labels inside. Alpha 45 of 255 is about 18 % of the highlight
        // colour.
        frame->setStyleSheet(
            QStringLiteral("QFrame#%1 { background: rgba(%2, %3, %4, %5); border-radius: 6px; }")
                .arg(frame->objectName())
                .arg(tint.red())
                .arg(tint.green())
                .arg(tint.blue())
                .arg(tint.alpha()));
    }
    auto *outer = new QHBoxLayout(frame);
    outer->setContentsMargins(8, 6, 8, 6);
    auto *radio = new QRadioButton(frame);
    radio->setObjectName(QStringLiteral("workflowRadio"));
    radio->setChecked(selected);
    radio->setAutoExclusive(false);
    connect(radio, &QRadioButton::clicked, this, [this, id] { select(id); });
    auto *tree = new QLabel(frame);
    tree->setPixmap(AppIcons::pixmap(AppIcons::Glyph::Workflows, palette().color(QPalette::Highlight), 22));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new QLabel(row.name, frame);
    name->setObjectName(QStringLiteral("workflowName"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    name->setFont(nameFont);
    auto *category = new QLabel(row.category, frame);
    QFont small = category->font();
    // Scales with the user's font: 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    category->setFont(small);
    // On the selected row's tint the quiet grey reads at under 4.5:1.
    category->setForegroundRole(selected ? QPalette::WindowText : QPalette::PlaceholderText);
    texts->addWidget(name);
    texts->addWidget(category);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(0);
    auto *show = SmallWidgets::iconButton(
        QStringLiteral("filled/visibility"), l10n.showPrompts(), QStringLiteral("showPrompt"), frame);
    // The handlers capture the id by value. The row reference points into a list local to
    // _buildTemplatesList and would dangle by the time of a click.
    connect(show, &QToolButton::clicked, this, [this, id] { showPrompt(id); });
    auto *edit = SmallWidgets::iconButton(QStringLiteral("outlined/edit"),
        frame->palette().color(QPalette::Highlight), l10n.editWorkflow(), QStringLiteral("editWorkflow"),
        frame);
    connect(edit, &QToolButton::clicked, this, [this, id] { editTemplate(id); });
    actions->addWidget(show);
    actions->addWidget(edit);
    if (row.owned) {
        auto *remove = SmallWidgets::deleteButton(
            l10n.deleteWorkflowTooltip(), QStringLiteral("deleteWorkflow"), frame);
        connect(remove, &QToolButton::clicked, this,
            [this, id] { startTask(_deleteTemplate(id), "Delete template"); });
        actions->addWidget(remove);
    }
    // Narrow windows put the buttons on their own line under the texts, with a stretch keeping
    // them left; wide ones put them at the right end of the row.
    if (m_narrow) {
        actions->addStretch(1);
        texts->addLayout(actions);
    }
    outer->addWidget(radio, 0, Qt::AlignTop);
    outer->addWidget(tree, 0, Qt::AlignTop);
    outer->addLayout(texts, 1);
    if (!m_narrow)
        outer->addLayout(actions);
    frame->setCursor(Qt::PointingHandCursor);
    // A tap anywhere on the row chooses it.
    struct RowClick : QObject {
        std::function<void()> onClick;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonRelease)
                onClick();
            return false;
        }
    };
    auto *click = new RowClick;
    click->setParent(frame);
    click->onClick = [this, id] { select(id); };
    // The labels let mouse events pass up to the frame, while the buttons keep a left click for
    // themselves, so pressing one does not also select the row. The filter is a child of the
    // frame, and both survive the rebuild that select triggers because rows are deleted later, not
    // at once.
    frame->installEventFilter(click);
    return frame;
}

// Without a selection the user gets a hint; a row that is gone or has no name ends quietly. The
// text is passed on as a single prompt (false), whereas editTemplate passes its result as
// multi-step (true).
void LoadPromptTemplateDialog::_loadTemplate()
{
    if (!m_selectedId) {
        SnackBar::show(this, QStringLiteral("Please select a workflow"), SnackBar::Kind::refusal);
        return;
    }
    const std::optional<DisplayTemplate> row = rowById(*m_selectedId);
    if (!row || row->name.isEmpty())
        return;
    if (m_onLoad)
        m_onLoad(row->prompt, false, row->name, true);
}

void LoadPromptTemplateDialog::showPrompt(qint64 id)
{
    const std::optional<DisplayTemplate> row = rowById(id);
    if (!row)
        return;
    // open() returns at once, so the dialog lives on the heap and deletes itself on closing. It
    // holds its own copy of the name and text, unaffected by a later reload.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("workflowPromptDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(row->name);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(SmallWidgets::titleLabel(row->name, dialog));
    auto *text = new QPlainTextEdit(row->prompt, dialog);
    text->setObjectName(QStringLiteral("workflowPromptText"));
    text->setReadOnly(true);
    text->setMinimumSize(420, 260);
    column->addWidget(text, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("workflowPromptClose"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->open();
}

// One steps dialog at a time: m_steps is a QPointer that turns null when that dialog is destroyed,
// which lets the next edit through.
void LoadPromptTemplateDialog::editTemplate(qint64 id)
{
    const std::optional<DisplayTemplate> row = rowById(id);
    if (!row || m_steps)
        return;
    const QString name = row->name;
    QPointer<LoadPromptTemplateDialog> self(this);
    MultiStepTaskDialog::Args args;
    args.initialText = row->prompt;
    args.initialName = name;
    args.onApply = [self, name](const QString &text) {
        if (!self)
            return;
        // Close the steps dialog, then this one, then hand the text over.
        if (self->m_steps)
            self->m_steps->close();
        // Copied before accept(), whose signals may lead the owner to drop this dialog; the call
        // after it then needs no member.
        const OnLoad onLoad = self->m_onLoad;
        self->accept();
        if (onLoad)
            onLoad(text, true, name, true);
    };
    // Cancelling closes just the steps dialog, leaving the list open with its selection.
    args.onCancel = [self] {
        if (self && self->m_steps)
            self->m_steps->close();
    };
    auto *steps = new MultiStepTaskDialog(m_orvix, m_account, m_toolGroups, std::move(args), this);
    steps->setAttribute(Qt::WA_DeleteOnClose);
    m_steps = steps;
    MessageDialogs::openDismissible(steps, 0.87);
}

// Asks, deletes the chain on the server and then removes the row locally without a new fetch. The
// row is held as a copy, since its name is needed for messages after waits during which
// m_templates may change.
QCoro::Task<> LoadPromptTemplateDialog::_deleteTemplate(qint64 id)
{
    const std::optional<DisplayTemplate> row = rowById(id);
    if (!row || !row->id)
        co_return;
    QPointer<LoadPromptTemplateDialog> self(this);
    QCoro::Task<bool> asked = MessageDialogs::confirm(this, QStringLiteral("Delete Workflow"),
        QStringLiteral("Are you sure you want to delete workflow \"") + row->name + QStringLiteral("\"?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    const bool confirmed = co_await std::move(asked);
    if (!confirmed || !self)
        co_return;
    // The whole chain goes: deleting the root alone would leave its agents
    // on the server with nothing that lists them.
    std::optional<TaskModel> root;
    // Looked up after the answer, because the task list may have changed while the question was
    // open. If the root is gone by then, there is nothing to delete.
    for (const TaskModel &task : m_orvix.tasks()) {
        if (task.id == id)
            root = task;
    }
    if (!root)
        co_return;
    QCoro::Task<TaskChain::ChainDeleteResult> deleting
        = TaskChain::deleteChain(&m_orvix, *root, m_orvix.tasks());
    const TaskChain::ChainDeleteResult result = co_await std::move(deleting);
    if (!self)
        co_return;
    // A chain can be deleted in part, so a failure is reported here without ending the method;
    // what happens to the row is decided separately below.
    if (!result.ok()) {
        appLogger().error(QStringLiteral("Failed to delete workflow \"") + row->name + QStringLiteral("\": ")
            + result.failureText());
        SnackBar::show(this,
            QStringLiteral("Could not delete every part of \"") + row->name + QStringLiteral("\":\n")
                + result.failureText(),
            SnackBar::Kind::failure, 8000);
    }
    // The row follows its root. For root 5 with agents 6 and 7, a failure on 7 alone still removes
    // the row, while a failure on 5 keeps it so the user can try again.
    if (!result.deleted.contains(id))
        co_return;
    m_templates.removeIf([id](const DisplayTemplate &t) { return t.id == id; });
    // Reset directly rather than through select(), which would rebuild the list a second time.
    if (m_selectedId == id)
        m_selectedId.reset();
    _buildTemplatesList();
}

// Rows depend on m_narrow but not on the exact width, so they are rebuilt just when the flag
// flips, as from 620 to 590, and not from 900 to 700. During loading there are no rows; the end of
// the load builds them with the current flag.
void LoadPromptTemplateDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const bool wasNarrow = m_narrow;
    updateLayoutForWidth();
    if (wasNarrow != m_narrow && !m_isLoading)
        _buildTemplatesList();
}

void LoadPromptTemplateDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The wide size leaves a 48 pixel margin in total and stops at 700: an area of 800 by 600
    // gives 700 by 552.
    SmallWidgets::placeOverWindow(this, NarrowWidth, [](const QRect &area) {
        return QSize(std::min(700, area.width() - 48), std::min(700, area.height() - 48));
    });
}

// Measures the parent's window, not the dialog, which is smaller by design: in an area 640 wide
// the dialog asks for 592, and its own width would wrongly count as narrow.
void LoadPromptTemplateDialog::updateLayoutForWidth()
{
    const QWidget *window = parentWidget() ? parentWidget()->window() : this;
    m_narrow = window->width() < NarrowWidth;
    SmallWidgets::showNarrowOrWideFrame(m_narrow, m_appBar, m_header);
}
