/*
 * Shows one workflow task read-only, with its fields, last-run figures, agents, outputs and files,
 * and lets the user download files or load the workflow into the chat. rebuild() empties the page
 * and lays it out again from m_task and the service's task list, leaving slots that
 * loadStatistics() and loadFiles() fill once their answers arrive. Each rebuild raises
 * m_generation, and a load whose number no longer matches drops its answer, so late replies cannot
 * land in a newer page. Choosing an agent just stores the index and rebuilds. Downloads run apart
 * from this cycle and report through m_lastMessage, the snack bar and downloadFinished().
 */
#include "ui/workflows/task_details_screen.h"
#include "ui/widgets/small_widgets.h"
#include "core/task_start.h"
#include "desktop/app_theme.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/theme_palette.h"

#include "chat/file_download_service.h"
#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "records/sub_prompt_types.h"
#include "icons/app_icons.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/snack_bar.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

// Kinds for message(), which maps them to the snack bar's own; a value it does not know is shown
// as plain.
enum { kPlain = 0, kFailure = 1, kSuccess = 2 };

// Scales the label's own font, so headings follow the application font: 10 pt becomes 11 pt.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    label->setFont(f);
    return label;
}

// Builds a small caption above a boxed, selectable value. The caption is also stored as the
// "label" property, so a row can be found without reading its child labels.
QWidget *valueRow(const QString &label, const QString &value, QWidget *parent, bool error = false)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("detailRow"));
    row->setProperty("label", label);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    auto *name = new QLabel(label, row);
    name->setStyleSheet(QStringLiteral("font-size: 11px;"));
    name->setForegroundRole(QPalette::PlaceholderText);
    auto *box = new QLabel(value, row);
    box->setObjectName(QStringLiteral("detailValue"));
    box->setWordWrap(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Values come from the task, so they are shown literally; otherwise a QLabel would guess the
    // format and render text that looks like HTML.
    box->setTextFormat(Qt::PlainText);
    box->setStyleSheet(error
            ? QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 4px; padding: 4px; }")
                  .arg(MaterialColors::red800.name())
            : QStringLiteral(
                "QLabel { border: 1px solid palette(midlight); border-radius: 4px; padding: 4px; }"));
    column->addWidget(name);
    column->addWidget(box);
    return row;
}

// A titled panel that opens and closes.
QWidget *panel(const QString &title, QWidget *content, bool open, QWidget *parent)
{
    // The host takes over the content widget, so callers may pass one without a parent.
    auto *host = new QWidget(parent);
    host->setObjectName(QStringLiteral("panel"));
    host->setProperty("title", title);
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    auto *toggle = new QToolButton(host);
    toggle->setObjectName(QStringLiteral("panelToggle"));
    toggle->setCheckable(true);
    toggle->setChecked(open);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    toggle->setText(title);
    // Holds the button pointer by value, because the toggled handler keeps a copy of this lambda
    // after panel() has returned.
    const auto chevron = [toggle](bool on) {
        AppIcons::setThemedIcon(
            toggle, on ? QStringLiteral("filled/expand_more") : QStringLiteral("filled/chevron_right"));
    };
    // setChecked() ran before the handler is connected, so the first icon and visibility have to
    // be set by hand.
    chevron(open);
    // setParent() hides a widget, so setVisible() must come after it.
    content->setParent(host);
    content->setVisible(open);
    QObject::connect(toggle, &QToolButton::toggled, host, [content, chevron](bool on) {
        chevron(on);
        content->setVisible(on);
    });
    column->addWidget(toggle);
    column->addWidget(content);
    return host;
}

// Sizes a read-only box to its text up to maxHeight, beyond which it scrolls. Only line breaks are
// counted, not wrapped lines. With a line spacing of 15, three breaks give 5 * 15 + 16 = 91
// pixels; forty would give 646 and are cut to 350 when that is the limit.
QWidget *textBox(const QString &text, bool mono, int maxHeight)
{
    auto *view = new QPlainTextEdit(text);
    view->setReadOnly(true);
    // The font is set before the height is worked out, since the height uses the view's font
    // metrics.
    if (mono) {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(f.pointSizeF() * 0.85);
        view->setFont(f);
    }
    const int lines = int(text.count(QLatin1Char('\n'))) + 2;
    view->setFixedHeight(std::min(maxHeight, lines * view->fontMetrics().lineSpacing() + 16));
    return view;
}

// Empties a layout and the layouts nested in it, but leaves the layout itself in place for
// refilling. Widgets are released with deleteLater(), so they live on until control is back in the
// event loop; the layout items are deleted at once.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        // A nested layout is itself the item, so it has to be emptied before the delete below
        // destroys it.
        if (QLayout *l = item->layout())
            clearLayout(l);
        delete item;
    }
}

} // namespace

// isDialog changes only the close button's icon and tooltip here; both forms close through
// reject().
TaskDetailsScreen::TaskDetailsScreen(
    TaskModel task, bool isDialog, OrvixService &orvix, LLMService &llm, QWidget *parent)
    : QDialog(parent)
    , m_task(std::move(task))
    , m_isDialog(isDialog)
    , m_orvix(orvix)
    , m_llm(llm)
{
    setObjectName(QStringLiteral("taskDetailsScreen"));
    setWindowTitle(localized(&AppLocalizations::workflowDetails, "Workflow Details"));
    // The ground is chosen inside the callback, so each run of it picks the shade for the theme in
    // force. The style selector uses the object name set above, which keeps the background off
    // child widgets; the two names must match.
    ThemePalette::follow(this, [this] {
        setStyleSheet(
            QStringLiteral("QDialog#taskDetailsScreen { background: %1; }")
                .arg((ThemePalette::isDark(this) ? MaterialColors::grey850 : QColor(Qt::white)).name()));
    });
    auto *column = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("detailsClose"));
    close->setAutoRaise(true);
    AppIcons::setThemedIcon(
        close, m_isDialog ? QStringLiteral("filled/close") : QStringLiteral("filled/arrow_back"));
    close->setToolTip(m_isDialog ? QStringLiteral("Close") : QStringLiteral("Back"));
    auto *title
        = SmallWidgets::titleLabel(localized(&AppLocalizations::workflowDetails, "Workflow Details"), this);
    auto *load = new QToolButton(this);
    load->setObjectName(QStringLiteral("detailsLoad"));
    load->setAutoRaise(true);
    AppIcons::setThemedIcon(load, QStringLiteral("filled/chat_bubble_outline"));
    load->setToolTip(QStringLiteral("Load into Chat"));
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(load);
    column->addLayout(bar);
    auto *scroll = new FormScrollArea(this);
    auto *body = new QWidget(scroll);
    // body owns this layout, and rebuild() gets body back through m_content->parentWidget() to use
    // as parent for the rows.
    m_content = new QVBoxLayout(body);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(load, &QToolButton::clicked, this, &TaskDetailsScreen::loadIntoChat);
    // Needs m_content, so it comes after the scroll area is set up.
    rebuild();
}

TaskDetailsScreen::~TaskDetailsScreen() = default;

// accept() and reject() both end here, as does closing the window, so this one place covers every
// way out. The signal is left out when loadIntoChat() has already delivered a result.
void TaskDetailsScreen::done(int result)
{
    if (!m_loaded)
        Q_EMIT closedWithoutValue();
    QDialog::done(result);
}

// The index is not checked here; rebuild() resets it to 0 when it is past the last agent.
void TaskDetailsScreen::selectAgent(int index)
{
    m_selected = index;
    rebuild();
}

void TaskDetailsScreen::loadIntoChat()
{
    // Must be set before accept(), because done() reads it to decide whether the dialog closed
    // without a value.
    m_loaded = true;
    Q_EMIT workflowLoaded(
        WorkflowCompiler::buildLoadResult(m_task, m_orvix.tasks(), WorkflowCompiler::SkillHeader::Omit));
    accept();
}

// Agents come from one of two sources: a chain of separate workflows, or the steps inside this
// task's own prompt. A chain counts only from two members on. Example: a chain of 3 gives three
// agents; a chain of 1 with a four-step prompt gives four; one step and no chain shows a single
// card without a selector.
void TaskDetailsScreen::rebuild()
{
    // Raised before anything is torn down, so loads started for the old page see a different
    // number and stop.
    ++m_generation;
    clearLayout(m_content);
    const QList<SubPromptStep> steps = decodeAgentPromptSteps(m_task.prompt);
    const QList<TaskModel> chain = TaskRules::_getOrchestrationSubagents(m_task, m_orvix.tasks());
    const bool chained = chain.size() > 1;
    const bool multi = chained || steps.size() > 1;
    const int count = chained ? int(chain.size()) : int(steps.size());
    // The task list can change between rebuilds. With agent 3 selected and only two left, the
    // index falls back to 0, which keeps chain[m_selected] below within range.
    if (m_selected >= count)
        m_selected = 0;
    QWidget *host = m_content->parentWidget();

    addSummaryRows(host);
    // The card sits in its own slot so that loadStatistics() can replace it without touching the
    // rest of the page.
    m_statsSlot = new QWidget(host);
    m_statsSlot->setObjectName(QStringLiteral("statisticsSlot"));
    new QVBoxLayout(m_statsSlot);
    // A first version without logs or prices, shown until the logs arrive; for a task without an
    // ID it is the final one.
    m_stats = TaskDetails::lastRunStatistics(std::nullopt, m_task, {});
    m_statsSlot->layout()->addWidget(statisticsCard());
    m_content->addWidget(m_statsSlot);

    m_content->addWidget(moreDetails(host));

    m_content->addWidget(heading(QStringLiteral("Agents"), host));
    if (multi)
        m_content->addWidget(agentSelector(chained ? chain : QList<TaskModel>(), count, host));
    // In a chain the card describes the selected workflow; otherwise it describes this task, and
    // the step supplies prompt and tools.
    const TaskModel member = chained ? chain[m_selected] : m_task;
    // steps.first() is evaluated even when the index is valid, so the decoded list must hold at
    // least one step. In a chain the index can exceed this task's steps; the fallback is harmless
    // there because agentCard() ignores the step.
    m_content->addWidget(agentCard(member, steps.value(m_selected, steps.first()), chained, host));
    addOutputs(multi, host);

    // The list belongs to the page just removed; loadFiles() sets it again for the root task.
    m_rootFiles.clear();
    const qint64 generation = m_generation;
    // Loads start only now, since agentCard() and addOutputs() create the slots they write to.
    // loadStatistics() checks for a missing ID itself, while loadFiles() needs one passed in.
    startTask(loadStatistics(generation), "Load statistics");
    if (m_task.id)
        startTask(loadFiles(*m_task.id, true, generation), "Load files");
    // The selected chain member's files go into the slot inside its card, separate from the root
    // task's files.
    if (chained && member.id)
        startTask(loadFiles(*member.id, false, generation), "Load files");
}

// ID, name, schedule, type, status, owner: what a workflow is at a glance.
void TaskDetailsScreen::addSummaryRows(QWidget *host)
{
    const auto flag = [](bool on) {
        return on ? localized(&AppLocalizations::yes, "Yes") : localized(&AppLocalizations::no, "No");
    };

    // A task without an ID gets a dash, so the row is present either way.
    m_content->addWidget(
        valueRow(QStringLiteral("ID"), m_task.id ? QString::number(*m_task.id) : QStringLiteral("-"), host));
    m_content->addWidget(valueRow(QStringLiteral("Name"), m_task.name, host));
    m_content->addWidget(valueRow(localized(&AppLocalizations::schedule, "Schedule"), m_task.schedule, host));
    if (m_task.scheduleHint)
        m_content->addWidget(valueRow(
            localized(&AppLocalizations::scheduleHint, "Schedule Hint"), *m_task.scheduleHint, host));
    m_content->addWidget(
        valueRow(localized(&AppLocalizations::outputType, "Output Type"), m_task.outputType, host));
    m_content->addWidget(valueRow(QStringLiteral("Status"), m_task.status, host));
    m_content->addWidget(valueRow(QStringLiteral("Private"),
        TaskPluginData::flag(m_task, TaskPluginData::isPrivate) ? QStringLiteral("Yes")
                                                                : QStringLiteral("No"),
        host));
    // Rows such as this one appear only when there is a value, so the number of rows varies from
    // task to task.
    if (const std::optional<QString> owner = TaskRules::_getTaskOwner(m_task))
        m_content->addWidget(valueRow(QStringLiteral("Owner"), *owner, host));
    m_content->addWidget(
        valueRow(localized(&AppLocalizations::enabled, "Enabled"), flag(m_task.enabled), host));
}

// The "Workflow Details" panel: run options, e-mail, errors, steps, dates.
QWidget *TaskDetailsScreen::moreDetails(QWidget *host)
{
    const auto flag = [](bool on) {
        return on ? localized(&AppLocalizations::yes, "Yes") : localized(&AppLocalizations::no, "No");
    };
    // Has no parent yet; panel() at the end adopts it.
    auto *more = new QWidget;
    auto *moreColumn = new QVBoxLayout(more);
    moreColumn->addWidget(valueRow(localized(&AppLocalizations::executeAfterCreated, "Execute After Created"),
        flag(m_task.executeAfterCreated), more));
    moreColumn->addWidget(
        valueRow(localized(&AppLocalizations::addExecutionLogToOutput, "Add Execution Log to Output"),
            flag(m_task.outputAddExecutionLog), more));
    moreColumn->addWidget(valueRow(
        localized(&AppLocalizations::zipOutputFiles, "Zip Output Files"), flag(m_task.outputZipFiles), more));
    if (m_task.emailRecipients)
        moreColumn->addWidget(valueRow(localized(&AppLocalizations::emailRecipients, "Email Recipients *"),
            *m_task.emailRecipients, more));
    if (m_task.emailSubject)
        moreColumn->addWidget(valueRow(
            localized(&AppLocalizations::emailSubject, "Email Subject *"), *m_task.emailSubject, more));
    moreColumn->addWidget(valueRow(
        localized(&AppLocalizations::emailOnDemand, "Email On Demand"), flag(m_task.emailOnDemand), more));
    // The condition is shown only when e-mail on demand is on, even if the task still carries one.
    if (m_task.emailCondition && m_task.emailOnDemand)
        moreColumn->addWidget(valueRow(
            localized(&AppLocalizations::emailCondition, "Email Condition"), *m_task.emailCondition, more));
    if (m_task.emailStatus)
        moreColumn->addWidget(
            valueRow(localized(&AppLocalizations::emailStatus, "Email Status"), *m_task.emailStatus, more));
    // The last argument draws the box in red.
    if (m_task.errors)
        moreColumn->addWidget(
            valueRow(localized(&AppLocalizations::errors, "Errors"), *m_task.errors, more, true));
    if (m_task.totalSteps)
        moreColumn->addWidget(valueRow(localized(&AppLocalizations::totalSteps, "Total Steps"),
            QString::number(*m_task.totalSteps), more));
    if (m_task.currentStep)
        moreColumn->addWidget(valueRow(localized(&AppLocalizations::currentStep, "Current Step"),
            QString::number(*m_task.currentStep), more));
    // Captions and values are paired by position, so a date added to one array must be added at
    // the same place in the other and the loop bound raised. Absent dates are skipped.
    const QString dates[] = { localized(&AppLocalizations::createdAt, "Created At"),
        localized(&AppLocalizations::updatedAt, "Updated At"),
        localized(&AppLocalizations::lastRun, "Last Run"),
        localized(&AppLocalizations::nextRun, "Next Run") };
    const std::optional<QString> dateValues[]
        = { m_task.createdAt, m_task.updatedAt, m_task.lastRun, m_task.nextRun };
    for (int i = 0; i < 4; ++i) {
        if (dateValues[i])
            moreColumn->addWidget(valueRow(dates[i], *dateValues[i], more));
    }
    // Starts closed, with the rows built but hidden.
    return panel(localized(&AppLocalizations::workflowDetails, "Workflow Details"), more, false, host);
}

// One chip per agent; chain: the chained workflows (empty: the steps of one).
QWidget *TaskDetailsScreen::agentSelector(const QList<TaskModel> &chain, int count, QWidget *host)
{
    // The chips form no exclusive group. Each click rebuilds the page, and the new chips get their
    // checked state from m_selected, so exactly the selected one is checked.
    auto *chips = new QWidget(host);
    chips->setObjectName(QStringLiteral("agentSelector"));
    auto *flow = new FlowLayout(chips, 6);
    for (int i = 0; i < count; ++i) {
        auto *chip = new QToolButton(chips);
        chip->setObjectName(QStringLiteral("agentChip"));
        chip->setCheckable(true);
        chip->setChecked(i == m_selected);
        // Chain members show their workflow name. For steps the chain is empty, so the test fails
        // and index 0 reads "Agent 1".
        chip->setText(i < chain.size() ? chain[i].name : QStringLiteral("Agent %1").arg(i + 1));
        connect(chip, &QToolButton::clicked, this, [this, i] {
            // Selecting rebuilds the page and so discards this very chip. Queuing the call lets
            // the click finish first, and the call is dropped if the dialog is gone by then.
            QMetaObject::invokeMethod(
                this, [this, i] { selectAgent(i); }, Qt::QueuedConnection);
        });
        flow->addWidget(chip);
    }
    return chips;
}

// The selected agent: its instructions, tools, model and output.
QFrame *TaskDetailsScreen::agentCard(
    const TaskModel &member, const SubPromptStep &step, bool chained, QWidget *host)
{
    // Gathers four values from either source, then draws them the same way. Only a chain member
    // has a raw log here; for steps it stays empty and the task's own log appears under
    // addOutputs().
    QString prompt;
    QString tools;
    std::optional<QString> output;
    std::optional<QString> raw;
    if (chained) {
        prompt = agentPromptDisplayText(member.prompt);
        tools = TaskDetails::_getToolsLabel(member.prompt);
        output = member.outputUser;
        raw = member.outputRaw;
    } else {
        prompt = step.text();
        // Three cases: no tool list means no restriction and reads ALL, an empty list reads NONE,
        // and otherwise the names are joined, as in "a, b".
        tools = !step.enabledTools()         ? QStringLiteral("ALL")
            : step.enabledTools()->isEmpty() ? QStringLiteral("NONE")
                                             : step.enabledTools()->join(QStringLiteral(", "));
        // The task keeps one output for all its steps, so the part for this agent is asked for by
        // its index.
        output = TaskDetails::_getAgentOutput(m_task.outputUser, m_selected);
    }
    auto *card = new QFrame(host);
    card->setObjectName(QStringLiteral("agentCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->addWidget(heading(QStringLiteral("Prompt / Instructions"), card));
    auto *promptBox = new QLabel(prompt.isEmpty() ? QStringLiteral("(Empty instructions)") : prompt, card);
    promptBox->setObjectName(QStringLiteral("agentPrompt"));
    promptBox->setWordWrap(true);
    promptBox->setTextFormat(Qt::PlainText);
    promptBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    promptBox->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid palette(midlight); border-radius: 4px; padding: 4px; }"));
    cardColumn->addWidget(promptBox);
    cardColumn->addWidget(heading(QStringLiteral("Tools Enabled"), card));
    auto *toolsRow = new QHBoxLayout;
    toolsRow->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/build"), palette().color(QPalette::Highlight), 18, card));
    auto *toolsLabel = new QLabel(tools, card);
    toolsRow->addWidget(toolsLabel, 1);
    toolsLabel->setObjectName(QStringLiteral("agentTools"));
    toolsLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    cardColumn->addLayout(toolsRow);
    cardColumn->addWidget(heading(QStringLiteral("LLM Configuration"), card));
    auto *grid = new QGridLayout;
    int r = 0;
    for (const auto &[label, value] : TaskDetails::llmConfigRows(member, TaskDetails::llmRowsOf(m_llm))) {
        grid->addWidget(new QLabel(label, card), r, 0);
        auto *v = new QLabel(value, card);
        v->setObjectName(QStringLiteral("llmValue"));
        v->setProperty("label", label);
        // r advances only here, after the caption was placed, so both cells share a row.
        grid->addWidget(v, r++, 1);
    }
    cardColumn->addLayout(grid);
    if (output && !output->isEmpty()) {
        QWidget *box = textBox(*output, false, 350);
        box->setObjectName(QStringLiteral("agentOutput"));
        cardColumn->addWidget(panel(QStringLiteral("Agent Output"), box, true, card));
    }
    if (raw && !raw->isEmpty())
        cardColumn->addWidget(panel(QStringLiteral("Agent Raw Log"), textBox(*raw, true, 350), false, card));
    // Cleared each time because the previous slot went with the old page. loadFiles() tests this
    // pointer, and a stale one would lead it to a deleted widget.
    m_memberFilesSlot = nullptr;
    if (chained) {
        m_memberFilesSlot = new QWidget(card);
        new QVBoxLayout(m_memberFilesSlot);
        m_memberFilesSlot->layout()->setContentsMargins(0, 0, 0, 0);
        cardColumn->addWidget(m_memberFilesSlot);
    }
    return card;
}

// The workflow's files and its user and raw outputs.
void TaskDetailsScreen::addOutputs(bool multi, QWidget *host)
{
    // Added empty and filled by loadFiles() later, which fixes the place of the files above the
    // outputs however late the answer comes.
    m_rootFilesSlot = new QWidget(host);
    m_rootFilesSlot->setObjectName(QStringLiteral("rootFiles"));
    new QVBoxLayout(m_rootFilesSlot);
    m_rootFilesSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_content->addWidget(m_rootFilesSlot);
    // A missing output and an empty one are treated alike: no panel.
    const QString user = m_task.outputUser.value_or(QString());
    const QString rootRaw = m_task.outputRaw.value_or(QString());
    // With several agents these texts belong to the whole run, so the titles say so and set them
    // apart from the single agent's output in the card.
    if (!user.isEmpty())
        m_content->addWidget(panel(multi ? QStringLiteral("Consolidated User Summary")
                                         : localized(&AppLocalizations::outputUser, "Output User"),
            textBox(user, false, 350), true, host));
    if (!rootRaw.isEmpty())
        m_content->addWidget(panel(multi ? QStringLiteral("Orchestrator Raw Log")
                                         : localized(&AppLocalizations::outputRaw, "Output Raw"),
            textBox(rootRaw, true, 350), false, host));
    // Takes up spare height so the rows stay together at the top.
    m_content->addStretch(1);
}

// Draws whatever m_stats holds at the moment, so callers set that first. The card has no parent
// until the caller adds it to the slot's layout.
QWidget *TaskDetailsScreen::statisticsCard()
{
    const TaskDetails::RunStatistics &s = m_stats;
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("statisticsCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(card);
    auto *head = new QHBoxLayout;
    head->addWidget(AppIcons::iconLabel(
        QStringLiteral("filled/insights"), palette().color(QPalette::Highlight), 22, card));
    head->addWidget(heading(QStringLiteral("Last Run Statistics"), card), 1);
    grid->addLayout(head, 0, 0, 1, 2);
    // Each figure in a shade of its colour that reads on the theme's ground
    // (4.5:1 at least): a deep shade on white, a light one on dark grey.
    struct Tone {
        QColor light, dark;
    };
    // A failed run in the theme's error colour.
    const Tone error { AppTheme::light().error, AppTheme::dark().error };
    const Tone money { MaterialColors::green800, MaterialColors::green300 };
    // Places one figure in the grid. The lambda itself captures by reference and is used only
    // within this method, but the callback it hands over copies what it needs because it can run
    // after the method has returned.
    const auto tile = [&](int row, int col, const QString &icon, const QString &value, const QString &label,
                          const Tone &tone) {
        auto *frame = new QFrame(card);
        frame->setObjectName(QStringLiteral("statFrame"));
        auto *line = new QHBoxLayout(frame);
        line->setContentsMargins(8, 6, 8, 6);
        auto *mark = new QLabel(frame);
        line->addWidget(mark);
        // The label is rich text, so the value, which may be a status from the server, is escaped.
        // The caption is inserted as it is; the callers here pass fixed text.
        auto *t = new QLabel(QStringLiteral("<b>%1</b><br><span style='font-size:10px'>%2</span>")
                                 .arg(value.toHtmlEscaped(), label),
            frame);
        t->setObjectName(QStringLiteral("statTile"));
        t->setProperty("label", label);
        t->setProperty("value", value);
        line->addWidget(t, 1);
        grid->addWidget(frame, row, col);
        // The icon is drawn again along with the colours, since its tint is part of the pixmap and
        // a style sheet would not change it.
        ThemePalette::follow(frame, [frame, mark, t, icon, tone] {
            const QColor color = ThemePalette::isDark(frame) ? tone.dark : tone.light;
            frame->setStyleSheet(
                QStringLiteral("QFrame#statFrame { border: 1px solid %1; border-radius: 6px; }")
                    .arg(color.name()));
            mark->setPixmap(AppIcons::named(icon, color, 22, frame->devicePixelRatioF()));
            t->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(color.name()));
        });
    };
    tile(1, 0, QStringLiteral("filled/timer"), TaskDetails::formatDuration(s.durationMs),
        QStringLiteral("Duration"), { MaterialColors::blue800, MaterialColors::blue300 });
    // A successful run always reads "Success" whatever the status text says. Otherwise the status
    // is shown as given, or "Failed" when it is empty.
    const QString status = s.successful ? QStringLiteral("Success")
                                        : (s.status.isEmpty() ? QStringLiteral("Failed") : s.status);
    // A run not finished yet (pending, running) is no failure: neither red
    // nor marked as an error.
    const Tone waiting { MaterialColors::blueGrey700, MaterialColors::blueGrey200 };
    // Colour and icon follow runOutcome(), not the text. Each case fills the same grid cell, so a
    // new outcome needs its own case or the cell stays empty.
    switch (TaskDetails::runOutcome(s)) {
    case TaskDetails::RunOutcome::succeeded:
        tile(1, 1, QStringLiteral("filled/check_circle"), status, QStringLiteral("Status"), money);
        break;
    case TaskDetails::RunOutcome::failed:
        tile(1, 1, QStringLiteral("filled/error"), status, QStringLiteral("Status"), error);
        break;
    case TaskDetails::RunOutcome::notFinished:
        tile(1, 1, QStringLiteral("filled/hourglass_empty"), status, QStringLiteral("Status"), waiting);
        break;
    }
    tile(2, 0, QStringLiteral("filled/data_usage"), TaskDetails::formatNum(s.totalTokens),
        QStringLiteral("Tokens used"), { MaterialColors::purple800, MaterialColors::purple300 });
    tile(2, 1, QStringLiteral("filled/send"), TaskDetails::formatNum(s.charsSent),
        QStringLiteral("Chars sent"), { MaterialColors::cyan900, MaterialColors::cyan300 });
    tile(3, 0, QStringLiteral("filled/build"), TaskDetails::formatNum(s.toolCalls),
        QStringLiteral("Tool calls"), { MaterialColors::deepOrange900, MaterialColors::orange300 });
    tile(3, 1, QStringLiteral("filled/chat_bubble_outline"), TaskDetails::formatNum(s.messages),
        QStringLiteral("Messages"), { MaterialColors::blueGrey700, MaterialColors::blueGrey200 });
    tile(4, 0, QStringLiteral("filled/attach_money"), TaskDetails::formatCost(s.lastCost),
        QStringLiteral("Last price"), money);
    tile(4, 1, QStringLiteral("filled/attach_money"), TaskDetails::formatCost(s.totalCost),
        QStringLiteral("Total price"), money);
    return card;
}

// Fetches the execution logs and replaces the provisional card with one worked out from them.
QCoro::Task<> TaskDetailsScreen::loadStatistics(qint64 generation)
{
    if (!m_task.id)
        co_return;
    QPointer<TaskDetailsScreen> self(this);
    // Counts requests under way. It is lowered right after the wait and before the generation
    // check, so an outdated answer still balances the count.
    ++m_pending;
    QCoro::Task<std::optional<Json>> request = m_orvix.fetchExecutionLogs(*m_task.id);
    const std::optional<Json> logs = co_await std::move(request);
    if (!self)
        co_return;
    --m_pending;
    // The page was rebuilt meanwhile and has started its own load; m_statsSlot already belongs to
    // that newer page.
    if (generation != m_generation)
        co_return;
    // The same calculation as in rebuild(), now with the logs and a way to price the tokens.
    m_stats = TaskDetails::lastRunStatistics(logs, m_task,
        [](LLMProvider provider, const QString &model, qint64 prompt, qint64 completion,
            const std::optional<QString> &host) {
            return ModelPricingService::calculateCostUsd(provider, model, prompt, completion, host);
        });
    clearLayout(m_statsSlot->layout());
    m_statsSlot->layout()->addWidget(statisticsCard());
}

// Serves both file slots: root picks the task's own section, otherwise the list goes into the
// selected agent's card. The sections differ in how they treat an empty list.
QCoro::Task<> TaskDetailsScreen::loadFiles(qint64 taskId, bool root, qint64 generation)
{
    QPointer<TaskDetailsScreen> self(this);
    ++m_pending;
    QCoro::Task<std::optional<Json>> request = m_orvix.getTaskFiles(taskId);
    const std::optional<Json> answer = co_await std::move(request);
    if (!self)
        co_return;
    --m_pending;
    // Without this, files of the agent selected before could appear in the card of the one
    // selected now, since m_memberFilesSlot is replaced on each rebuild.
    if (generation != m_generation)
        co_return;
    const QList<TaskDetails::OutputFile> files = TaskDetails::outputFiles(answer);
    const QList<SubPromptStep> steps = decodeAgentPromptSteps(m_task.prompt);
    // The same rule as in rebuild(), worked out again from the task list as it is after the wait.
    const bool multi
        = TaskRules::_getOrchestrationSubagents(m_task, m_orvix.tasks()).size() > 1 || steps.size() > 1;
    QWidget *slot = root ? m_rootFilesSlot : m_memberFilesSlot;
    if (!slot)
        co_return;
    if (root)
        m_rootFiles = files;
    clearLayout(slot->layout());
    QLayout *layout = slot->layout();
    // An agent without files adds nothing, not even a heading.
    if (!root) {
        if (!files.isEmpty()) {
            layout->addWidget(heading(QStringLiteral("Agent Output Files"), slot));
            layout->addWidget(filesList(files, taskId));
        }
        co_return;
    }
    // Created before it is known whether it is needed. As a child of the slot it would show in the
    // corner when the slot appears, so the branches that do not lay it out hide it.
    auto *downloadAllButton
        = new QPushButton(localized(&AppLocalizations::downloadAll, "Download All"), slot);
    AppIcons::setThemedIcon(downloadAllButton, QStringLiteral("filled/download"));
    downloadAllButton->setObjectName(QStringLiteral("downloadAll"));
    connect(downloadAllButton, &QPushButton::clicked, this, &TaskDetailsScreen::downloadAll);
    auto *header = new QHBoxLayout;
    // With several agents the section is always there and says so when it is empty; a single agent
    // gets one only when it has files.
    if (multi) {
        auto *line = new QFrame(slot);
        line->setFrameShape(QFrame::HLine);
        layout->addWidget(line);
        layout->addWidget(heading(QStringLiteral("Orchestrator Output"), slot));
        header->addWidget(new QLabel(QStringLiteral("Consolidated Output Files"), slot), 1);
        if (!files.isEmpty())
            header->addWidget(downloadAllButton);
        else
            downloadAllButton->hide();
        // QLayout has no addLayout(). The cast holds because addOutputs() gives this slot a
        // QVBoxLayout, and that must stay so.
        static_cast<QVBoxLayout *>(layout)->addLayout(header);
        if (files.isEmpty()) {
            auto *none = new QLabel(QStringLiteral("<i>No files generated by orchestrator.</i>"), slot);
            layout->addWidget(none);
        } else {
            layout->addWidget(filesList(files, taskId));
        }
    } else if (!files.isEmpty()) {
        auto *line = new QFrame(slot);
        line->setFrameShape(QFrame::HLine);
        layout->addWidget(line);
        header->addWidget(heading(localized(&AppLocalizations::outputFiles, "Output Files"), slot), 1);
        header->addWidget(downloadAllButton);
        static_cast<QVBoxLayout *>(layout)->addLayout(header);
        layout->addWidget(filesList(files, taskId));
    } else {
        downloadAllButton->hide();
    }
}

// Makes one button per file, stacked in a scroll area. taskId travels with each button because
// root and member files belong to different tasks.
QWidget *TaskDetailsScreen::filesList(const QList<TaskDetails::OutputFile> &files, qint64 taskId)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(250);
    auto *host = new QWidget(scroll);
    auto *column = new QVBoxLayout(host);
    for (const TaskDetails::OutputFile &file : files) {
        auto *card = new QToolButton(host);
        card->setObjectName(QStringLiteral("fileCard"));
        card->setProperty("fileName", file.filename);
        card->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        card->setIconSize(QSize(24, 24));
        AppIcons::setThemedIcon(card,
            file.type == QLatin1String("zip") ? QStringLiteral("filled/folder_zip")
                                              : QStringLiteral("filled/insert_drive_file"));
        card->setText(file.filename + QLatin1Char('\n') + TaskDetails::fileSubtitle(file));
        // The download mark at the card's end.
        auto *cardRow = new QHBoxLayout(card);
        cardRow->setContentsMargins(0, 0, 8, 0);
        cardRow->addStretch(1);
        auto *download = new QLabel(card);
        // Lets clicks on the mark through to the button underneath.
        download->setAttribute(Qt::WA_TransparentForMouseEvents);
        AppIcons::setThemedPixmap(download, QStringLiteral("filled/download"), 20);
        cardRow->addWidget(download);
        // Copied because the handler runs long after the loop and its list are gone.
        const QString name = file.filename;
        connect(card, &QToolButton::clicked, this, [this, taskId, name] { downloadFile(taskId, name); });
        column->addWidget(card);
    }
    column->addStretch(1);
    scroll->setWidget(host);
    // Short lists are shown whole and long ones scroll: a content height of 120 gives a minimum of
    // 124, while 400 gives 250, the same as the maximum above.
    scroll->setMinimumHeight(std::min(250, host->sizeHint().height() + 4));
    return scroll;
}

void TaskDetailsScreen::downloadFile(qint64 taskId, const QString &fileName)
{
    startTask(runDownload(taskId, fileName), "Run download");
}

void TaskDetailsScreen::downloadAll()
{
    // runDownload() without a task ID reads m_task.id unchecked, so the check has to be made here.
    if (m_task.id)
        startTask(runDownload(std::nullopt, QString()), "Download all files");
}

// With a task ID it fetches one file, without one the zip of the whole task. The arguments are
// taken by value because the coroutine outlives the caller's references. It ends in one of four
// ways: no address, failure, saved or cancelled.
QCoro::Task<> TaskDetailsScreen::runDownload(std::optional<qint64> taskId, QString fileName)
{
    QPointer<TaskDetailsScreen> self(this);
    std::optional<OrvixDownload> info;
    if (taskId) {
        QCoro::Task<std::optional<OrvixDownload>> ask = m_orvix.getDownloadUrl(*taskId, fileName);
        info = co_await std::move(ask);
    } else {
        QCoro::Task<std::optional<OrvixDownload>> ask = m_orvix.getDownloadZipUrl(*m_task.id);
        info = co_await std::move(ask);
    }
    if (!self)
        co_return;
    // No address was given. Only the single-file request shows a message; either way
    // downloadFinished() is sent so that listeners are not left waiting.
    if (!info) {
        if (taskId)
            message(AppLocalizations::forLocale(AppLocalizations::currentLocale())
                        .couldNotOpen(QStringLiteral("Download URL")),
                kFailure, 4000);
        Q_EMIT downloadFinished();
        co_return;
    }
    // Outcome of the transfer: a failure text if it threw, a path if it was saved, and neither
    // when it was cancelled.
    std::optional<QString> saved;
    QString failure;
    try {
        QCoro::Task<std::optional<QString>> download
            = downloadFileWithAuth(info->operation, info->url, info->token, info->filename);
        saved = co_await std::move(download);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An exception without text still has to count as a failure, and the test below goes by
        // whether this string is empty.
        if (failure.isEmpty())
            failure = QStringLiteral("error");
    }
    // The transfer may outlast the dialog; then nothing is shown and no signal is sent.
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        message(AppLocalizations::forLocale(AppLocalizations::currentLocale())
                    .couldNotOpen(QStringLiteral("Download"))
                + QStringLiteral(" (") + failure + QLatin1Char(')'),
            kFailure, 4000);
    } else if (saved) {
        // The name the file was saved under, not the one the server gave.
        m_lastMessage = QStringLiteral("Downloaded: ") + QFileInfo(*saved).fileName();
        // The text is kept in m_lastMessage even when the dialog is hidden; only the snack bar is
        // skipped. It is built here and not through message() because it carries an "Open" action.
        if (isVisible()) {
            SnackBar::Options options;
            options.kind = SnackBar::Kind::success;
            options.durationMs = 3000;
            options.actionLabel = QStringLiteral("Open");
            // The action can be clicked after this coroutine has ended, so it holds its own copy
            // of the path.
            const QString path = *saved;
            options.action = [path] { openDownloadedFile(path); };
            SnackBar::show(this, m_lastMessage, options);
        }
    } else {
        message(QStringLiteral("Download cancelled"), kPlain, 4000);
    }
    Q_EMIT downloadFinished();
}

// Records the text first, so m_lastMessage is up to date whether or not a snack bar can be shown.
void TaskDetailsScreen::message(const QString &text, int kind, int ms)
{
    m_lastMessage = text;
    if (isVisible())
        SnackBar::show(this, text,
            kind == kFailure       ? SnackBar::Kind::failure
                : kind == kSuccess ? SnackBar::Kind::success
                                   : SnackBar::Kind::plain,
            ms);
}
