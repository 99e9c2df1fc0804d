/*
 * Builds and runs a modal editor for a workflow of agents, in a wide or a narrow layout chosen by
 * the dialog's width. Typing and switches write into one TaskEditState, whose changed signal comes
 * back through followState, which corrects what differs on screen. Changes of layout, theme or
 * error messages go through rebuildBody, which swaps the whole body and carries focus and scroll
 * position across. Saving, closing and deleting an agent are coroutines: they can outlive the
 * dialog, so after a wait they test a QPointer to it before touching members. The order of
 * construction matters: state, then the context made from it, then the body, whose sections take
 * that context.
 */
#include "ui/workflows/task_edit_dialog.h"

#include "ui/widgets/small_widgets.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "core/material_colors.h"
#include "core/task_start.h"
#include "desktop/language_service.h"
#include "icons/app_icons.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/theme_palette.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/workflows/task_edit_agent_tabs.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "ui/workflows/task_edit_llm_section.h"
#include "ui/workflows/task_edit_output_section.h"
#include "ui/workflows/task_edit_prompts_section.h"
#include "ui/workflows/task_edit_routing_section.h"
#include "ui/workflows/task_edit_schedule_section.h"
#include "workflows/orvix_service.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace TaskEditRules;

namespace {

// Indexed by panel number in buildNarrow, so the order must match the titles there and the Section
// values that buildSection switches on. A new section needs an entry here as well, or the loop
// reads past the end.
const char *const kSectionIcons[]
    = { "filled/chat_bubble_outline", "filled/tune", "filled/route", "outlined/schedule", "outlined/output" };

QString chevronIcon(bool open)
{
    return open ? QStringLiteral("filled/expand_less") : QStringLiteral("filled/expand_more");
}

} // namespace

TaskEditDialog::TaskEditDialog(Services services, std::optional<TaskModel> task, bool isCopy,
    std::optional<qint64> focusAgentId, QWidget *parent)
    : QDialog(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("taskEditDialog"));
    m_state = std::make_unique<TaskEditState>(*m_services.orvix, *m_services.llm, m_services.account);
    // Made from the members, because the services parameter was moved from in the initializer
    // list. The state must exist first, as the context is given a reference to it.
    m_context.reset(new TaskEditContext { *m_state, m_services, this, {} });
    // Taken before the task is moved into the state on the next line.
    const bool hasTask = task.has_value();
    m_state->_initializeOrchestration(std::move(task), isCopy, focusAgentId);
    setWindowTitle(
        hasTask ? QStringLiteral("Edit Agent Orchestration") : QStringLiteral("New Agent Orchestration"));
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    // This is the width before an opener has sized the dialog. If the final width lies on the
    // other side of WideFrom, resizeEvent builds the body a second time.
    m_wide = width() >= WideFrom;

    // Connected after the state is initialized, so signals sent while it loads do not reach a
    // dialog that has no body yet.
    connect(m_state.get(), &TaskEditState::changed, this, &TaskEditDialog::followState);
    rebuildBody();
}

TaskEditDialog::~TaskEditDialog()
{
    // The sections read the records: they go first.
    delete m_body;
    // A save under way finishes its requests; only closing and telling are
    // skipped. The records then go when it ends.
    if (m_state && m_state->isSaving()) {
        // From here the state owns itself: the first change that reports no save under way deletes
        // it. It uses deleteLater because the lambda runs inside the state's own signal. The links
        // to this dialog are cut, so followState cannot be called on a dialog being destroyed.
        TaskEditState *state = m_state.release();
        QObject::disconnect(state, nullptr, this, nullptr);
        QObject::connect(state, &TaskEditState::changed, state, [state] {
            if (!state->isSaving())
                state->deleteLater();
        });
    }
}

void TaskEditDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Colours written into style sheets, such as the one of the selected section tab, are fixed
    // when built, so a switch between light and dark needs a new body. Comparing with m_builtDark
    // skips palette changes that stay on the same side.
    if (event->type() == QEvent::PaletteChange && m_body && ThemePalette::isDark(this) != m_builtDark)
        rebuildBody();
}

// Everything below the frame follows the records by itself; the frame only
// the workflow's own fields, the selected agent's name and the save mark.
void TaskEditDialog::followState()
{
    if (!m_body)
        return;
    // The header is swapped when the saving mark no longer matches what was drawn. buildHeaderBar
    // updates m_builtSaving, so further changes during the same save leave the new header alone.
    if (m_state->isSaving() != m_builtSaving && m_header) {
        auto *layout = static_cast<QVBoxLayout *>(m_body->layout());
        QWidget *old = m_header;
        m_header = buildHeaderBar();
        // The layout hands back the item that held the old header.
        delete layout->replaceWidget(old, m_header);
        // Deleted later, not now: the save may have been started by the Save button in this very
        // header, whose click handler can still be running.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        m_header->show();
    }
    // Compared first because setText moves the cursor to the end. While the user types in the
    // middle of the name, the state already holds the same text and the field is left untouched.
    if (m_nameField && m_nameField->text() != m_state->orchestrationName())
        m_nameField->setText(m_state->orchestrationName());
    // With no selected agent the name field keeps its text.
    const SubagentState *agent = m_state->selected();
    if (m_agentNameField && agent && m_agentNameField->text() != agent->name)
        m_agentNameField->setText(agent->name);
    for (const QPointer<QCheckBox> &box : m_switches) {
        if (!box)
            continue;
        const bool on = box->objectName() == QLatin1String("privateSwitch") ? m_state->isPrivate()
                                                                            : m_state->workflowEnabled();
        // A checkbox emits toggled just when its value really changes, and the handler then writes
        // back the value the state already has, so this does not start a loop.
        box->setChecked(on);
    }
}

void TaskEditDialog::rebuildBody()
{
    // Focus and scroll position are read from the old body before it is taken out, then put back
    // into the new one at the end.
    const TaskEditParts::FocusMemo focus = TaskEditParts::FocusMemo::take(m_body);
    int scroll = 0;
    if (m_body) {
        if (auto *area = m_body->findChild<QScrollArea *>(QStringLiteral("editorScroll")))
            scroll = area->verticalScrollBar()->value();
        // The parts stop following the records at once; out of the tree at
        // once, deleted later: the sender of the signal that asked for this
        // may live in it.
        for (QWidget *part : m_body->findChildren<QWidget *>()) {
            if (qobject_cast<TaskEditSection *>(part) || qobject_cast<TaskEditAgentTabs *>(part))
                QObject::disconnect(m_state.get(), nullptr, part, nullptr);
        }
        m_root->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // The build functions append to these lists, and the position in a list is the section or
    // panel number. Without clearing, a second narrow build would put its chevrons at 5 to 9 while
    // setExpandedPanel looks for them at 0 to 4.
    m_switches.clear();
    m_sectionTabs.clear();
    m_chevrons.clear();
    m_builtDark = ThemePalette::isDark(this);
    m_body = buildBody();
    m_root->addWidget(m_body);
    // A widget added to a window already on screen is not visible at once. Before the first
    // showing this is skipped, since the dialog then shows its children with itself.
    if (isVisible())
        m_body->show();
    if (auto *area = m_body->findChild<QScrollArea *>(QStringLiteral("editorScroll"))) {
        // Gives the page its full height now. Until then the scroll bar may have no range, and
        // setValue would cut the remembered position down to it.
        area->widget()->adjustSize();
        area->verticalScrollBar()->setValue(scroll);
    }
    focus.restore(m_body);
}

void TaskEditDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const bool wide = width() >= WideFrom;
    // Crossing the limit is what rebuilds: going from 749 to 750 pixels does, going from 800 to
    // 900 does not. The selected section and the open panel are separate numbers, so each layout
    // comes back as it was left.
    if (wide != m_wide) {
        m_wide = wide;
        rebuildBody();
    }
}

void TaskEditDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Showing can happen more than once, for example after a hide, but the prefill starts once.
    // The zero timer lets the showing finish first, and with this as its context it does not fire
    // after the dialog is gone.
    if (!m_prefillStarted) {
        m_prefillStarted = true;
        QTimer::singleShot(0, this, [this] { startTask(runPrefill(), "Prefilling the task"); });
    }
}

QCoro::Task<> TaskEditDialog::runPrefill()
{
    // Set here too, so that a direct call before the first showing keeps showEvent from starting a
    // second prefill.
    m_prefillStarted = true;
    co_await m_state->_loadPalvanePrefs();
}

void TaskEditDialog::closeEvent(QCloseEvent *event)
{
    // The window stays open for now, because requestClose may have to ask the user first. When
    // closing is agreed, done() ends the dialog.
    event->ignore();
    reject();
}

// Escape, the header's close button and closeEvent all meet here. requestClose must therefore end
// the dialog with done(), as calling reject() would lead straight back to this line.
void TaskEditDialog::reject() { startTask(requestClose(), "Closing the task editor"); }

QCoro::Task<bool> TaskEditDialog::requestClose()
{
    // When the state agrees to close, no question is shown and the coroutine finishes without
    // waiting.
    if (m_state->_onWillPop()) {
        done(QDialog::Rejected);
        co_return true;
    }
    // The question is a child of this dialog, so both can be destroyed while it waits for an
    // answer. Hence the two guarded pointers, tested separately after the wait.
    QPointer<TaskEditDialog> self(this);
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("unsavedChangesDialog"));
    ask->setWindowTitle(QStringLiteral("Unsaved Changes"));
    ask->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(ask);
    auto *text = new QLabel(QStringLiteral("You have unsaved changes in this workflow. "
                                           "Do you want to save your changes or discard them?"),
        ask);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(ask);
    QPushButton *discard = buttons->addButton(QStringLiteral("Discard"), QDialogButtonBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    QPushButton *saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("saveChangesButton"));
    MessageDialogs::keepDefaultSafe(discard, saveButton);
    // The question's own result codes: 2 discards and 1 saves. Escape or closing the box gives 0,
    // which matches neither test below, so the editor stays open with its changes.
    connect(discard, &QPushButton::clicked, ask, [ask] { ask->done(2); });
    connect(saveButton, &QPushButton::clicked, ask, [ask] { ask->done(1); });
    layout->addWidget(buttons);
    ask->open();
    const int answer = co_await MessageDialogs::untilFinished(ask);
    if (ask)
        ask->deleteLater();
    if (!self)
        co_return false;
    if (answer == 2) {
        done(QDialog::Rejected);
        co_return true;
    }
    // The save runs as a task of its own and closes the dialog itself if it succeeds. The answer
    // here is still false, because at this moment the editor has not been closed.
    if (answer == 1)
        startTask(save(), "Saving the task");
    co_return false;
}

void TaskEditDialog::styleSectionTab(QPushButton *tab, bool selected)
{
    if (selected) {
        tab->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; "
                                          "border-bottom: 3px solid %2; padding: 6px 10px; }")
                               .arg(TaskEditParts::accentText(this).name(), TaskEditParts::kAccent.name()));
    } else {
        tab->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 6px 10px; }"));
    }
}

void TaskEditDialog::setSelectedSection(int index)
{
    if (m_selectedSection == index)
        return;
    // Remembered in the narrow layout as well, where nothing is redrawn; the next wide build
    // starts with this section.
    m_selectedSection = index;
    if (!m_wide || !m_sectionScroll)
        return;
    for (int i = 0; i < m_sectionTabs.size(); ++i) {
        if (m_sectionTabs[i])
            styleSectionTab(m_sectionTabs[i], i == index);
    }
    // The scroll stays where it was, as far as the new section reaches.
    QScrollArea *area = m_sectionScroll;
    // Read before takeWidget, since an area without a widget has nothing to scroll and its
    // position would be lost.
    const int scroll = area->verticalScrollBar()->value();
    QWidget *old = area->takeWidget();
    // takeWidget hands ownership to the caller, so the old section must be deleted here. It is cut
    // off from the state first, so that it does not react to changes while it waits for deletion.
    if (old) {
        QObject::disconnect(m_state.get(), nullptr, old, nullptr);
        old->hide();
        old->deleteLater();
    }
    area->setWidget(buildSection(index));
    area->widget()->adjustSize();
    area->verticalScrollBar()->setValue(scroll);
}

void TaskEditDialog::scrollToPanel(int index)
{
    auto *area = m_body ? m_body->findChild<QScrollArea *>(QStringLiteral("editorScroll")) : nullptr;
    auto *panel = area ? area->findChild<QWidget *>(QStringLiteral("panel%1").arg(index)) : nullptr;
    if (!panel)
        return;
    // After a rebuild the page has not been laid out yet. Sizing it now gives the panel its real
    // position before the area scrolls to it. In the wide layout no panel is found and the method
    // has already returned.
    area->widget()->adjustSize();
    area->ensureWidgetVisible(panel, 0, 0);
}

void TaskEditDialog::setExpandedPanel(int index)
{
    if (m_expandedPanel == index)
        return;
    // An index of -1 means that no panel is open. With panel 0 open, a click on header 2 changes
    // chevrons 0 and 2, shrinks panel 0 and grows panel 2. A second click on header 2 passes -1:
    // panel 2 closes, and animatePanel finds no panel for -1 and returns.
    const int previous = m_expandedPanel;
    m_expandedPanel = index;
    for (int i = 0; i < m_chevrons.size(); ++i) {
        if (m_chevrons[i] && (i == previous || i == index))
            AppIcons::setThemedPixmap(m_chevrons[i], chevronIcon(i == index), 20);
    }
    animatePanel(previous, false);
    animatePanel(index, true);
}

void TaskEditDialog::animatePanel(int index, bool opening)
{
    auto *panel = m_body ? m_body->findChild<QWidget *>(QStringLiteral("panel%1").arg(index)) : nullptr;
    // Under the header: the section.
    QLayoutItem *item = panel && panel->layout() ? panel->layout()->itemAt(1) : nullptr;
    QWidget *content = item ? item->widget() : nullptr;
    if (!content)
        return;
    // The panel grows to the section's full height or shrinks away from it.
    const int full = content->sizeHint().height();
    // Shown for both directions: an opening section was hidden, and a closing one must stay
    // visible while it shrinks. The maximum height is set to the start value at once, so the
    // section does not flash at full height.
    content->show();
    content->setMaximumHeight(opening ? 0 : full);
    // The section is the parent, so an animation still running when the body is replaced goes away
    // with it.
    auto *animation = new QPropertyAnimation(content, "maximumHeight", content);
    animation->setDuration(PanelAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(opening ? 0 : full);
    animation->setEndValue(opening ? full : 0);
    connect(animation, &QPropertyAnimation::finished, content, [content, opening] {
        // The limit is lifted at the end, otherwise an open section that later gets more rows
        // would stay cut off at the old height. A closed section is hidden instead of being held
        // at height 0.
        content->setMaximumHeight(QWIDGETSIZE_MAX);
        content->setVisible(opening);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TaskEditDialog::selectAgent(const QString &localKey) { m_state->selectAgent(localKey); }

QCoro::Task<> TaskEditDialog::save()
{
    const SubagentState *selected = m_state->selected();
    // Ignores a second request while a save is running, and a state that has no agent selected.
    if (m_state->isSaving() || !selected)
        co_return;
    // An agent without instructions is never saved, whichever agent and
    // section are shown: the form goes to its prompt.
    for (const SubagentState &agent : m_state->subagents()) {
        // Stops at the first agent without instructions. Selecting it changes what selected must
        // point to, so the pointer is read again and the checks below run on that agent. With
        // agents A, B and C where B and C lack instructions, the form goes to B.
        if (hasInstructions(agent))
            continue;
        if (agent.localKey != selected->localKey) {
            m_state->selectAgent(agent.localKey);
            selected = m_state->selected();
        }
        if (m_wide)
            setSelectedSection(int(Section::Prompts));
        break;
    }
    // In the wide layout one section exists at a time, so that one is checked; m_selectedSection
    // is read after the loop above may have moved it to the prompts. The narrow layout holds all
    // five.
    QList<Section> built;
    if (m_wide) {
        built.append(Section(m_selectedSection));
    } else {
        built = { Section::Prompts, Section::LLM, Section::Routing, Section::Schedule, Section::Output };
    }
    QHash<QString, QString> errors;
    const AppLocalizations &texts = m_context->texts();
    for (const FieldError &error : validateForm(m_state->orchestrationName(), *selected, built, texts)) {
        // The first message for a field wins; later ones for the same field are dropped.
        if (!errors.contains(error.field))
            errors.insert(error.field, error.message);
    }
    // The messages stand under their fields: the form is built again when they change.
    const bool hadErrors = !m_context->errors.isEmpty();
    // Must be stored before rebuildBody, because the fields pick up their messages while they are
    // built.
    m_context->errors = errors;
    if (!errors.isEmpty()) {
        // Narrow: an error in a closed panel opens that panel and scrolls to it.
        const auto hasErrors = [selected, &texts](int panel) {
            // The test for a negative number covers the case where all panels are closed, as -1 is
            // no section.
            return panel >= 0 && !validateSection(*selected, Section(panel), texts).isEmpty();
        };
        // If the open panel has an error itself, it stays open. Otherwise the first faulty one is
        // chosen: with panel 0 open and an error in Schedule alone, m_expandedPanel becomes 3. It
        // is set directly, without animation, because the rebuild below draws that panel open.
        if (!m_wide && !hasErrors(m_expandedPanel)) {
            for (Section section : built) {
                if (hasErrors(int(section))) {
                    m_expandedPanel = int(section);
                    break;
                }
            }
        }
        rebuildBody();
        if (!m_wide && hasErrors(m_expandedPanel))
            scrollToPanel(m_expandedPanel);
        co_return;
    }
    // The form is valid now, so messages left from an earlier attempt are removed before the save
    // starts. Without earlier messages the body is kept as it is.
    if (hadErrors)
        rebuildBody();
    // The dialog may be destroyed while the requests run; its destructor lets the state finish
    // them. After the wait no member may be used until this pointer has been tested.
    QPointer<TaskEditDialog> self(this);
    const TaskEditState::SaveOutcome outcome = co_await m_state->_saveOrchestration();
    if (!self)
        co_return;
    if (outcome.ok) {
        // Success is told on the opener, because this dialog is about to close. A failure is told
        // on the dialog itself, which stays open with the edits in place.
        if (QWidget *opener = parentWidget())
            SnackBar::show(opener, outcome.message, SnackBar::Kind::success);
        // Goes past reject(), so the question about unsaved changes is not asked.
        done(QDialog::Accepted);
    } else {
        SnackBar::show(this, outcome.message, SnackBar::Kind::failure);
    }
}

QWidget *TaskEditDialog::buildBody()
{
    // Just buildWide sets this again. In the narrow layout it stays null, which setSelectedSection
    // takes as a sign that there is no section to swap.
    m_sectionScroll = nullptr;
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("editorBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = buildHeaderBar();
    layout->addWidget(m_header);
    if (m_state->subagents().isEmpty()) {
        auto *busy = new QProgressBar(body);
        // An equal minimum and maximum of 0 turns the bar into a busy indicator without a
        // percentage. It stands in for the form while the state has no agents.
        busy->setRange(0, 0);
        layout->addWidget(busy, 1, Qt::AlignCenter);
        return body;
    }
    QWidget *content = m_wide ? buildWide() : buildNarrow();
    content->setParent(body);
    layout->addWidget(content, 1);
    return body;
}

QWidget *TaskEditDialog::buildHeaderBar()
{
    // Recorded here, so both callers, buildBody and followState, keep the flag in step with what
    // the header shows.
    m_builtSaving = m_state->isSaving();
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("editorAppBar"));
    bar->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 12, 6);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(AppIcons::icon(AppIcons::Glyph::Close, palette().color(QPalette::WindowText)));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &TaskEditDialog::reject);
    row->addWidget(close);
    auto *title = SmallWidgets::titleLabel(m_state->hasTask() ? QStringLiteral("Edit Agent Orchestration")
                                                              : QStringLiteral("New Agent Orchestration"),
        bar);
    row->addWidget(title, 1);
    if (m_state->isSaving()) {
        auto *busy = new QProgressBar(bar);
        busy->setObjectName(QStringLiteral("savingIndicator"));
        busy->setRange(0, 0);
        busy->setFixedSize(20, 20);
        busy->setTextVisible(false);
        row->addWidget(busy);
    } else {
        auto *saveButton = new QPushButton(m_context->texts().save(), bar);
        AppIcons::setThemedIcon(saveButton, QStringLiteral("outlined/save"));
        saveButton->setObjectName(QStringLiteral("saveButton"));
        connect(saveButton, &QPushButton::clicked, this, [this] { startTask(save(), "Saving the task"); });
        row->addWidget(saveButton);
    }
    return bar;
}

QWidget *TaskEditDialog::workflowNameField()
{
    QLineEdit *edit
        = TaskEditParts::lineEdit(QStringLiteral("workflowNameField"), m_state->orchestrationName(), nullptr);
    // textEdited fires for the user's typing but not for setText, so the corrections made by
    // followState are not written back as edits.
    connect(edit, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_state->setOrchestrationName(text); });
    m_nameField = edit;
    return m_context->labelled(
        QStringLiteral("Global Workflow Name"), edit, QString::fromLatin1(Field::workflowName));
}

// Edits the selected agent, whichever it is when the user types.
QWidget *TaskEditDialog::agentNameField(const QString &label)
{
    const SubagentState *agent = m_state->selected();
    QLineEdit *edit
        = TaskEditParts::lineEdit(QStringLiteral("agentNameField"), agent ? agent->name : QString(), nullptr);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (const SubagentState *selected = m_state->selected())
            m_state->setAgentField(selected->localKey, &SubagentState::name, text);
    });
    m_agentNameField = edit;
    return m_context->labelled(label, edit);
}

// Each label before its switch, as a label reads before what it names.
QCheckBox *TaskEditDialog::workflowSwitch(const QString &name, const QString &text, QWidget *parent)
{
    auto *toggle = new ToggleSwitch(text, parent);
    toggle->setObjectName(name);
    toggle->setLayoutDirection(Qt::RightToLeft);
    // The object name decides which value the switch stands for: any name other than privateSwitch
    // means the enabled flag. followState makes the same test, so the names must agree in both
    // places.
    const bool isPrivate = name == QLatin1String("privateSwitch");
    // Set before toggled is connected, so that showing the stored value does not count as a change
    // made by the user.
    toggle->setChecked(isPrivate ? m_state->isPrivate() : m_state->workflowEnabled());
    connect(toggle, &QCheckBox::toggled, this, [this, isPrivate](bool on) {
        if (isPrivate)
            m_state->setPrivate(on);
        else
            m_state->setWorkflowEnabled(on);
    });
    m_switches.append(toggle);
    return toggle;
}

QWidget *TaskEditDialog::buildAgentTabs()
{
    auto *tabs = new TaskEditAgentTabs(*m_state);
    connect(tabs, &TaskEditAgentTabs::deleteRequested, this,
        [this](const QString &key) { startTask(deleteAgent(key), "Deleting an agent"); });
    return tabs;
}

// The key is taken by value: the coroutine keeps its own copy while it waits, even if the tab that
// sent it is rebuilt meanwhile.
QCoro::Task<> TaskEditDialog::deleteAgent(QString localKey)
{
    const int index = m_state->indexOfKey(localKey);
    // Refuses the root agent at index 0, and a negative index for a key that is not in the list.
    if (index <= 0)
        co_return;
    const QString name = m_state->tabLabel(localKey);
    QPointer<TaskEditDialog> self(this);
    const QString title = QStringLiteral("Delete Agent");
    const QString question = QStringLiteral("Are you sure you want to delete \"%1\"?").arg(name);
    const QString cancel = QStringLiteral("Cancel");
    const QString confirm = QStringLiteral("Delete");
    const bool yes = co_await MessageDialogs::confirm(this, title, question, cancel, confirm, true);
    if (!self || !yes)
        co_return;
    // Removed by key, not by the index found above, which may no longer fit if the agents changed
    // while the question was open.
    m_state->removeSubagent(localKey);
}

QWidget *TaskEditDialog::buildWide()
{
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(16, 16, 16, 16);

    auto *card = new QFrame(page);
    card->setObjectName(QStringLiteral("workflowCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *cardRow = new QHBoxLayout(card);
    cardRow->addWidget(workflowNameField(), 1);
    cardRow->addWidget(
        workflowSwitch(QStringLiteral("privateSwitch"), m_context->texts().privateLabel(), card));
    cardRow->addWidget(
        workflowSwitch(QStringLiteral("enabledSwitch"), QStringLiteral("Workflow Enabled:"), card));
    col->addWidget(card);

    col->addWidget(buildAgentTabs());
    col->addWidget(agentNameField(QStringLiteral("Active Agent Tab Label Name")));

    auto *sections = new QWidget(page);
    auto *sectionRow = new QHBoxLayout(sections);
    sectionRow->setContentsMargins(0, 4, 0, 0);
    const AppLocalizations &texts = m_context->texts();
    // In the order of the Section values, because the position in this list is the number given to
    // setSelectedSection and from there to buildSection.
    const QStringList names = { texts.prompt(), QStringLiteral("LLM Override"),
        QStringLiteral("Routing Mode"), texts.schedule(), texts.outputType() };
    for (int i = 0; i < names.size(); ++i) {
        auto *tab = new QPushButton(names[i], sections);
        tab->setObjectName(QStringLiteral("sectionTab%1").arg(i));
        tab->setFlat(true);
        tab->setCursor(Qt::PointingHandCursor);
        styleSectionTab(tab, i == m_selectedSection);
        connect(tab, &QPushButton::clicked, this, [this, i] { setSelectedSection(i); });
        sectionRow->addWidget(tab);
        m_sectionTabs.append(tab);
    }
    sectionRow->addStretch(1);
    col->addWidget(sections);
    auto *line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);

    auto *scroll = new FormScrollArea(page);
    scroll->setObjectName(QStringLiteral("editorScroll"));
    // Just the chosen section is built; the others are made when their tab is clicked.
    scroll->setWidget(buildSection(m_selectedSection));
    m_sectionScroll = scroll;
    col->addWidget(scroll, 1);
    return page;
}

QWidget *TaskEditDialog::buildNarrow()
{
    auto *scroll = new FormScrollArea;
    scroll->setObjectName(QStringLiteral("editorScroll"));
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(workflowNameField());
    col->addWidget(workflowSwitch(QStringLiteral("enabledSwitch"), QStringLiteral("Workflow Enabled"), page));
    col->addWidget(workflowSwitch(QStringLiteral("privateSwitch"), m_context->texts().privateLabel(), page));
    auto *line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    col->addWidget(buildAgentTabs());
    col->addWidget(agentNameField(QStringLiteral("Agent Label Name")));

    const QStringList titles = { QStringLiteral("Prompts / Instructions"), QStringLiteral("LLM Override"),
        QStringLiteral("Routing Mode"), QStringLiteral("Schedule"), QStringLiteral("Output") };
    for (int i = 0; i < titles.size(); ++i) {
        auto *panel = new QFrame(page);
        panel->setObjectName(QStringLiteral("panel%1").arg(i));
        panel->setFrameShape(QFrame::StyledPanel);
        auto *panelCol = new QVBoxLayout(panel);
        panelCol->setContentsMargins(8, 4, 8, 8);
        auto *header = new QPushButton(panel);
        header->setObjectName(QStringLiteral("panelHeader%1").arg(i));
        header->setFlat(true);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const bool open = i == m_expandedPanel;
        header->setText(titles[i]);
        AppIcons::setThemedIcon(header, QLatin1String(kSectionIcons[i]));
        header->setStyleSheet(QStringLiteral(
            "QPushButton { text-align: left; font-weight: bold; padding: 6px; border: none; }"));
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 6, 0);
        headerRow->addStretch(1);
        auto *chevron = new QLabel(header);
        // The chevron lies on top of the header button. Without this attribute a click on it might
        // not reach the button and the panel would not toggle.
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        AppIcons::setThemedPixmap(chevron, chevronIcon(open), 20);
        headerRow->addWidget(chevron);
        m_chevrons.append(chevron);
        connect(header, &QPushButton::clicked, this,
            [this, i] { setExpandedPanel(m_expandedPanel == i ? -1 : i); });
        panelCol->addWidget(header);
        // Every section is built, open or closed, so the form holds them all.
        QWidget *content = buildSection(i);
        // The parent comes first: setParent hides a widget, and making one visible while it has no
        // parent would open it as a window of its own.
        content->setParent(panel);
        content->setVisible(open);
        panelCol->addWidget(content);
        col->addWidget(panel);
    }
    // Takes up the spare height, so closed panels stay together at the top instead of spreading
    // out.
    col->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// Returns a filled section without a parent; the caller puts it into a scroll area or a panel,
// which then owns it. A number outside the Section values gives an empty widget, so callers need
// no null test.
QWidget *TaskEditDialog::buildSection(int section)
{
    TaskEditSection *built = nullptr;
    switch (Section(section)) {
    case Section::Prompts:
        built = new TaskEditPromptsSection(*m_context);
        break;
    case Section::LLM:
        built = new TaskEditLLMSection(*m_context);
        break;
    case Section::Routing:
        built = new TaskEditRoutingSection(*m_context);
        break;
    case Section::Schedule:
        built = new TaskEditScheduleSection(*m_context);
        break;
    case Section::Output:
        built = new TaskEditOutputSection(*m_context);
        break;
    }
    if (!built)
        return new QWidget;
    built->rebuild();
    return built;
}

TaskEditDialog::Services TaskEditDialog::servicesOf(DovrelAIApp &app)
{
    Services services;
    services.orvix = &app.orvixService();
    services.llm = &app.llmService();
    PluginManager *plugins = &app.pluginManager();
    // The active plugin is looked up at each call, so the editor follows a change of plugin while
    // it is open. The lambdas keep plain pointers into the app, which must therefore outlive the
    // services.
    services.account.palvanePluginActive = [plugins] {
        ProjectPlugin *plugin = plugins->activePlugin();
        return plugin && plugin->id() == QLatin1String(PalvaneAIPlugin::kId);
    };
    services.account.customer = [plugins]() -> std::optional<Json> {
        ProjectPlugin *plugin = plugins->activePlugin();
        // With no active plugin, or one whose provider is of another type, the cast gives null and
        // the customer is reported as absent.
        const auto *auth = plugin ? qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider()) : nullptr;
        return auth ? auth->customer() : std::nullopt;
    };
    MultiMCPManager *mcp = &app.multiMcpManager();
    services.mcp = mcp;
    services.toolGroups = [mcp] { return mcp->toolGroups(); };
    services.locale = app.languageService().currentLocale();
    return services;
}

QCoro::Task<bool> TaskEditDialog::openModal(Services services, QWidget *parent, std::optional<TaskModel> task,
    bool isCopy, std::optional<qint64> focusAgentId)
{
    auto *dialog = new TaskEditDialog(std::move(services), std::move(task), isCopy, focusAgentId, parent);
    // The dialog deletes itself once closed, so the pointer must not be used after the wait below;
    // what remains is the result code.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A dialog route that fills the window.
    if (QWidget *window = parent ? parent->window() : nullptr)
        dialog->setGeometry(window->geometry());
    else
        dialog->resize(1000, 760);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    QCoro::Task<int> closed = MessageDialogs::untilFinished(dialog);
    const int result = co_await std::move(closed);
    // In this code save() is what closes with Accepted, after the state reported success.
    // Discarding, or closing without changes, gives Rejected and so false.
    co_return result == QDialog::Accepted;
}
