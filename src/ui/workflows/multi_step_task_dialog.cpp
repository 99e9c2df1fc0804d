/*
 * Edits the steps of a workflow as one text, which can be handed back to the opener or saved to
 * the server under a name. The text lives in m_prompt, which is given to the step editor and read
 * again by Apply, by saving and by stepText. Apply and Cancel do not close the dialog themselves:
 * they call the callbacks in m_args, and the opener decides what closes. Saving leaves the dialog
 * open and runs as a coroutine, with m_isSaving keeping a second save out and m_savedId carrying
 * the result of one save into the next.
 */
#include "ui/workflows/multi_step_task_dialog.h"

#include "core/task_start.h"

#include "core/logger.h"
#include "icons/app_icons.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/sub_prompt_list_editor.h"
#include "workflows/orvix_service.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Applying and saving refuse an empty text with the same words.
const QString kNoSteps = QStringLiteral("Please enter at least one step");
const QString kAgentStepsTitle = QStringLiteral("Agent steps");

} // namespace

// Wide: a header whose close button just closes.
QWidget *MultiStepTaskDialog::buildHeader(QWidget *body)
{
    // Kept as a member because updateLayoutForWidth shows either this header or m_appBar.
    m_header = new QWidget(body);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(m_header);
    icon->setPixmap(AppIcons::named(
        QStringLiteral("filled/list"), palette().color(QPalette::Highlight), 24, devicePixelRatioF()));
    auto *titles = new QVBoxLayout;
    titles->addWidget(SmallWidgets::titleLabel(kAgentStepsTitle, m_header));
    auto *subtitle = new QLabel(QStringLiteral("Break complex instructions into sequential steps"), m_header);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(subtitle);
    QToolButton *headerClose = SmallWidgets::closeButton(QStringLiteral("agentStepsHeaderClose"), m_header);
    connect(headerClose, &QToolButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(icon);
    headerRow->addLayout(titles, 1);
    headerRow->addWidget(headerClose, 0, Qt::AlignTop);
    return m_header;
}

// The workflow's name with its save button and busy mark.
void MultiStepTaskDialog::addNameRow(QVBoxLayout *column, QWidget *body)
{
    auto *nameLabel = new QLabel(QStringLiteral("Workflow Name"), body);
    column->addWidget(nameLabel);
    auto *nameRow = new QHBoxLayout;
    m_name = new QLineEdit(body);
    m_name->setObjectName(QStringLiteral("workflowName"));
    m_name->setPlaceholderText(QStringLiteral("Enter a name to save this workflow"));
    m_name->addAction(AppIcons::icon(AppIcons::Glyph::Workflows, palette().color(QPalette::PlaceholderText)),
        QLineEdit::LeadingPosition);
    // A missing name and an empty one are treated alike: the field stays blank and shows its
    // placeholder.
    if (m_args.initialName && !m_args.initialName->isEmpty())
        m_name->setText(*m_args.initialName);
    m_saveButton = new QToolButton(body);
    m_saveButton->setObjectName(QStringLiteral("saveAsWorkflow"));
    AppIcons::setThemedIcon(m_saveButton, QStringLiteral("outlined/save"));
    m_saveButton->setToolTip(QStringLiteral("Save as workflow"));
    m_saveButton->setAutoRaise(true);
    connect(m_saveButton, &QToolButton::clicked, this,
        [this] { startTask(_saveAsWorkflow(), "Save as workflow"); });
    // Endless busy mark that takes the save button's place while a save runs; setSaving swaps the
    // two, so it starts hidden.
    m_saveBusy = new QProgressBar(body);
    m_saveBusy->setRange(0, 0);
    m_saveBusy->setTextVisible(false);
    m_saveBusy->setFixedSize(20, 20);
    m_saveBusy->hide();
    // Ties the label to the field, which lets accessibility tools announce the field by it.
    nameLabel->setBuddy(m_name);
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(m_saveButton);
    nameRow->addWidget(m_saveBusy);
    column->addLayout(nameRow);
}

// The step text and the tool groups are settled before the widgets are built, because the info
// text and the editor take them as input at creation.
MultiStepTaskDialog::MultiStepTaskDialog(OrvixService &orvix, WorkflowAccount account,
    std::function<QList<ToolGroup>()> toolGroups, Args args, QWidget *parent)
    : QDialog(parent)
    , m_orvix(orvix)
    , m_account(std::move(account))
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("MultiStepTaskDialog"));
    setWindowTitle(kAgentStepsTitle);
    m_prompt = new TextController(this);
    m_prompt->setText(WorkflowSave::initialStepText(m_args.initialText));

    // The groups are read once, here; a server connected later does not change an open dialog. An
    // unset function is skipped, since calling it would throw, and a failure inside it counts as
    // having no tools, so the steps can still be edited.
    QList<ToolGroup> groups;
    if (toolGroups) {
        try {
            groups = toolGroups();
        } catch (const std::exception &) {
            groups.clear();
        }
    }

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    // Narrow: an app bar whose close button cancels.
    QToolButton *appBarClose = nullptr;
    m_appBar = SmallWidgets::closeTitleBar(
        kAgentStepsTitle, QStringLiteral("agentStepsAppBarClose"), this, &appBarClose);
    m_appBar->setObjectName(QStringLiteral("agentStepsAppBar"));
    // Goes through the callback like the Cancel button, leaving the closing to the opener; the
    // workflow list, for one, closes this dialog in its onCancel.
    connect(appBarClose, &QToolButton::clicked, this, [this] {
        if (m_args.onCancel)
            m_args.onCancel();
    });
    root->addWidget(m_appBar);

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    root->addWidget(body, 1);

    column->addWidget(buildHeader(body));
    addNameRow(column, body);

    auto *infoBox = new QFrame(body);
    infoBox->setFrameShape(QFrame::StyledPanel);
    auto *infoRow = new QHBoxLayout(infoBox);
    auto *infoIcon = new QLabel(infoBox);
    infoIcon->setPixmap(AppIcons::pixmap(AppIcons::Glyph::Info, palette().color(QPalette::Highlight), 18));
    // The gear is mentioned just when there are tools to restrict; otherwise the text says how to
    // get them.
    m_info = new QLabel(groups.isEmpty()
            ? QStringLiteral(
                "Each step is processed sequentially. Connect MCP servers to enable per-step tool selection.")
            : QStringLiteral("Each step is processed sequentially. Tap ⚙ to restrict which tools the LLM may "
                             "use per step."),
        infoBox);
    m_info->setObjectName(QStringLiteral("agentStepsInfo"));
    m_info->setWordWrap(true);
    infoRow->addWidget(infoIcon, 0, Qt::AlignTop);
    infoRow->addWidget(m_info, 1);
    column->addWidget(infoBox);

    auto *scroll = new FormScrollArea(body);
    // The rows keep their height; the room below them stays empty.
    auto *rows = new QWidget;
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_editor
        = new SubPromptListEditor(m_prompt, groups, 2, 8, QStringLiteral("Enter your first step..."), true);
    // The editor is created without a parent; adding it to this layout makes it a child of rows,
    // which owns it from then on.
    rowsColumn->addWidget(m_editor);
    rowsColumn->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), body);
    m_cancel->setObjectName(QStringLiteral("agentStepsCancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_args.onCancel)
            m_args.onCancel();
    });
    m_apply = new QPushButton(QStringLiteral("Apply"), body);
    m_apply->setObjectName(QStringLiteral("agentStepsApply"));
    m_apply->setDefault(true);
    connect(m_apply, &QPushButton::clicked, this, &MultiStepTaskDialog::_applyTask);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    column->addLayout(buttons);

    // Chooses the header before the first show, so that the two forms of the title do not appear
    // together.
    updateLayoutForWidth();
}

MultiStepTaskDialog::~MultiStepTaskDialog() = default;

QString MultiStepTaskDialog::stepText() const { return m_prompt->text(); }

// Trimming makes a text of blanks and line breaks count as empty, and the opener receives the
// trimmed text. It is a local copy, so the reference stays valid while the callback closes this
// dialog; nothing here touches a member after that call.
void MultiStepTaskDialog::_applyTask()
{
    const QString text = m_prompt->text().trimmed();
    if (text.isEmpty()) {
        SnackBar::show(this, kNoSteps, SnackBar::Kind::refusal);
        return;
    }
    if (m_args.onApply)
        m_args.onApply(text);
}

// Checks the input, finds out whether to create, update or refuse, asks if needed, writes and
// reports. Once setSaving(true) has run, each way out with the dialog still alive must call
// setSaving(false), or the save button stays hidden and further saves are turned away.
QCoro::Task<> MultiStepTaskDialog::_saveAsWorkflow()
{
    appLogger().info(QStringLiteral("_saveAsWorkflow called"));
    // Holds for the whole run, including the time a question is open. Nothing waits between this
    // test and setSaving(true), so two clicks cannot both get past it.
    if (m_isSaving)
        co_return;
    const QString text = m_prompt->text().trimmed();
    if (text.isEmpty()) {
        SnackBar::show(this, kNoSteps, SnackBar::Kind::refusal);
        co_return;
    }
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        SnackBar::show(this, QStringLiteral("Please enter a workflow name"), SnackBar::Kind::refusal);
        co_return;
    }
    // The dialog may be closed during each of the waits below, so members are used after one only
    // when this pointer is still set.
    QPointer<MultiStepTaskDialog> self(this);
    setSaving(true);
    // The name and text were copied above, so what gets written is what was checked here.
    // m_savedId tells the lookup which workflow this dialog has already stored.
    const WorkflowSave::Target target
        = WorkflowSave::findSaveTarget(m_orvix.tasks(), name, m_account, m_savedId);
    using Action = WorkflowSave::Target::Action;
    if (target.action == Action::Refuse) {
        QCoro::Task<> shown
            = MessageDialogs::alert(this, QStringLiteral("Cannot save workflow"), target.message);
        co_await std::move(shown);
        if (self)
            setSaving(false);
        co_return;
    }
    if (target.action == Action::ConfirmUpdate) {
        QCoro::Task<bool> asked = MessageDialogs::confirm(this, QStringLiteral("Overwrite workflow?"),
            target.message, QStringLiteral("Cancel"), QStringLiteral("Overwrite"), true);
        const bool overwrite = co_await std::move(asked);
        if (!self)
            co_return;
        // Declining is not an error: the button comes back and the dialog stays as it was, so
        // another name can be tried.
        if (!overwrite) {
            setSaving(false);
            co_return;
        }
    }
    appLogger().info(QStringLiteral("Saving workflow \"") + name + QStringLiteral("\" to server"));
    std::optional<TaskModel> saved;
    try {
        // Refuse has returned by now, so what remains is either a new workflow or an update,
        // confirmed where that was required.
        if (target.action == Action::Create) {
            QCoro::Task<std::optional<TaskModel>> creating
                = m_orvix.createTask(WorkflowSave::newWorkflowTask(name, text));
            saved = co_await std::move(creating);
        } else {
            TaskModel::Changes changes;
            // The prompt is the one field set in the changes; the rest is left to copyWith on the
            // existing task.
            changes.prompt = text;
            const TaskModel updated = target.task->copyWith(changes);
            // Relies on findSaveTarget supplying a task with an id for each action other than
            // Create and Refuse.
            const qint64 id = *target.task->id;
            QCoro::Task<std::optional<TaskModel>> updating = m_orvix.updateTask(id, updated);
            saved = co_await std::move(updating);
        }
    } catch (const std::exception &failure) {
        // Logged before the dialog is checked, so a failed save leaves a trace even if the user
        // has closed the dialog meanwhile.
        const QString message = QStringLiteral("Error saving workflow: ") + failureText(failure);
        appLogger().error(message);
        if (self) {
            setSaving(false);
            SnackBar::show(this, message, SnackBar::Kind::failure);
        }
        co_return;
    }
    if (!self)
        co_return;
    setSaving(false);
    // The service can also fail without throwing, by returning no task; that is reported like an
    // error and m_savedId keeps its former value.
    if (!saved) {
        appLogger().error(QStringLiteral("Failed to save workflow \"") + name + QStringLiteral("\""));
        SnackBar::show(this, QStringLiteral("Failed to save workflow"), SnackBar::Kind::failure);
        co_return;
    }
    // If the first save creates workflow 12, the next one passes 12 to findSaveTarget.
    m_savedId = saved->id;
    appLogger().info(QStringLiteral("Workflow \"") + name + QStringLiteral("\" saved successfully"));
    SnackBar::show(this,
        QStringLiteral("Workflow \"") + name + QStringLiteral("\" saved successfully to server"),
        SnackBar::Kind::success);
}

// Sets the guard flag and the widgets together so they cannot disagree. It touches child widgets,
// so a coroutine must check its QPointer before calling it.
void MultiStepTaskDialog::setSaving(bool saving)
{
    m_isSaving = saving;
    m_saveButton->setEnabled(!saving);
    m_saveButton->setVisible(!saving);
    m_saveBusy->setVisible(saving);
}

void MultiStepTaskDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    updateLayoutForWidth();
}

void MultiStepTaskDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Wide size is 70 % by 80 % of the area plus 48 pixels each way: 1000 by 800 gives 748 by 688.
    SmallWidgets::placeOverWindow(this, NarrowWidth,
        [](const QRect &area) { return QSize(int(area.width() * 0.7) + 48, int(area.height() * 0.8) + 48); });
    // The parent window may have changed since construction, and placing the dialog brings no
    // resize event if its size stays the same.
    updateLayoutForWidth();
}

// Goes by the width of the parent's window. When opened from the workflow list that window is the
// list dialog itself, so a list 592 wide gives the narrow form. Just the header changes here; the
// step rows are not rebuilt.
void MultiStepTaskDialog::updateLayoutForWidth()
{
    const QWidget *window = parentWidget() ? parentWidget()->window() : this;
    m_narrow = window->width() < NarrowWidth;
    SmallWidgets::showNarrowOrWideFrame(m_narrow, m_appBar, m_header);
}
