/*
 * Builds the workflow list in its two forms, a table with one row for a task and a column of
 * cards, from the rows handed in. Both start from scratch on a rebuild and share chipsWidget for
 * the chain's members and actionsWidget for the buttons, whose clicks lead to the screen's action
 * methods. The table's cells are filled first; then fitTableColumns measures the finished widgets
 * and shares out the width. Ownership, the enabled state and the set of busy ids decide which
 * controls appear and how they look.
 */
#include "ui/workflows/task_scheduler_screen.h"
#include "core/material_colors.h"
#include "ui/workflows/task_list_look.h"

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

// Looks the members up in the service's full task list, not in the shown rows, so a member that is
// not itself listed still gets its chip. The host is returned without a parent; the table cell or
// card layout it is put into takes it over.
QWidget *TaskSchedulerScreen::chipsWidget(const TaskModel &task)
{
    auto *host = new QWidget;
    auto *flow = new FlowLayout(host, 4);
    flow->setContentsMargins(2, 4, 2, 4);
    // Teal as text: a shade that reads at 4.5:1 on either ground.
    const QColor teal = darkPalette(this) ? MaterialColors::teal300 : MaterialColors::teal700;
    for (const TaskModel &member : TaskRules::_getOrchestrationSubagents(task, m_orvix.tasks()))
        flow->addWidget(chip(member.name, teal, host));
    return host;
}

// Makes the button row for both forms. A busy task shows only a spinner in the table, while on a
// card the spinner just takes the place of the run button and the rest stays. Run, load and copy
// are offered for tasks of other owners too; builder, edit and delete are not.
QWidget *TaskSchedulerScreen::actionsWidget(const TaskModel &task, bool card)
{
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    // A task without an id never counts as busy.
    const bool busy = task.id && m_busyIds.contains(*task.id);
    if (busy && !card) {
        row->addWidget(smallSpinner(host));
        return host;
    }
    const bool owner = isOwner(task);
    if (card) {
        // Only cards get this clock: the table has its own toggle in column 6.
        auto *clock = iconButton(QStringLiteral("outlined/schedule"),
            owner ? (task.enabled ? localized(&AppLocalizations::enabled, "Enabled")
                                  : localized(&AppLocalizations::disabled, "Disabled"))
                  : QStringLiteral("Only owner can toggle schedule"),
            QStringLiteral("toggleButton"), host);
        // Disabled rather than left out for other owners, so the tooltip can say why it does
        // nothing.
        clock->setEnabled(owner);
        // This handler and those below capture the task by copy. The reference points into the
        // caller's list, which may be gone by the time of a click.
        connect(clock, &QToolButton::clicked, this, [this, task] { toggleEnabled(task); });
        row->addWidget(clock);
    }
    if (busy)
        row->addWidget(smallSpinner(host));
    else {
        auto *run = iconButton(QStringLiteral("filled/play_arrow"), localized(&AppLocalizations::run, "Run"),
            QStringLiteral("runButton"), host, MaterialColors::green800);
        connect(run, &QToolButton::clicked, this, [this, task] { runTask(task); });
        row->addWidget(run);
    }
    auto *load = iconButton(QStringLiteral("filled/chat_bubble_outline"), QStringLiteral("Load into Chat"),
        QStringLiteral("loadButton"), host);
    connect(load, &QToolButton::clicked, this, [this, task] { loadIntoChat(task); });
    row->addWidget(load);
    QToolButton *builder = nullptr;
    QToolButton *edit = nullptr;
    if (owner) {
        builder = iconButton(QStringLiteral("filled/account_tree"), QStringLiteral("Visual Builder"),
            QStringLiteral("builderButton"), host);
        connect(builder, &QToolButton::clicked, this, [this, task] { openBuilder(task); });
        edit = iconButton(QStringLiteral("outlined/edit"), localized(&AppLocalizations::edit, "Edit"),
            QStringLiteral("editButton"), host);
        connect(edit, &QToolButton::clicked, this, [this, task] { openEditor(task, false); });
        // The two forms differ only in order: edit comes first on a card, the builder first in the
        // table.
        if (card) {
            row->addWidget(edit);
            row->addWidget(builder);
        } else {
            row->addWidget(builder);
            row->addWidget(edit);
        }
    }
    auto *copy = iconButton(QStringLiteral("outlined/content_copy"),
        localized(&AppLocalizations::copy, "Copy"), QStringLiteral("copyButton"), host);
    // The true marks a copy, which sets this apart from the edit button's call to the same method.
    connect(copy, &QToolButton::clicked, this, [this, task] { openEditor(task, true); });
    row->addWidget(copy);
    if (owner) {
        auto *remove = iconButton(QStringLiteral("outlined/delete"),
            localized(&AppLocalizations::deleteLabel, "Delete"), QStringLiteral("deleteButton"), host,
            SmallWidgets::deleteRed());
        connect(remove, &QToolButton::clicked, this, [this, task] { deleteWorkflow(task); });
        row->addWidget(remove);
    }
    // Takes up the spare width, so the buttons stay together at the left.
    row->addStretch(1);
    return host;
}

// Refills all nine columns. Columns 2, 7 and 8 hold plain text items and the others hold widgets,
// a split that the dimming below and the measuring in fitTableColumns both depend on.
void TaskSchedulerScreen::rebuildTable(const QList<TaskModel> &rows)
{
    // Only the name column shows a direction: sorted by column 1 ascending it gets the upward
    // arrow, and with another sort column the neutral one.
    const QString arrow = m_sortColumn == 1
        ? (m_sortAscending ? QStringLiteral("filled/arrow_upward") : QStringLiteral("filled/arrow_downward"))
        : QStringLiteral("filled/unfold_more");
    m_table->horizontalHeaderItem(1)->setText(QStringLiteral("Name"));
    m_table->horizontalHeaderItem(1)->setIcon(
        AppIcons::namedIcon(arrow, palette().color(QPalette::WindowText)));
    // Leaves the headers alone, so the text and icon just set survive.
    m_table->clearContents();
    m_table->setRowCount(rows.size());
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (int r = 0; r < rows.size(); ++r) {
        const TaskModel &task = rows[r];
        const qreal opacity = task.enabled ? 1.0 : 0.68;
        // The opacity serves only as a switch: below 1, the labels inside the widget turn a
        // slightly transparent grey. The rule is appended, so a style sheet the widget already has
        // is kept.
        const auto dimmed = [&](QWidget *w) {
            if (opacity < 1.0)
                w->setStyleSheet(
                    w->styleSheet() + QStringLiteral(" QLabel { color: rgba(128,128,128,220); }"));
            return w;
        };
        m_table->setCellWidget(r, 0, actionsWidget(task, false));

        auto *name = new QWidget;
        auto *nameRow = new QHBoxLayout(name);
        nameRow->setContentsMargins(4, 0, 4, 0);
        if (TaskPluginData::flag(task, TaskPluginData::isPrivate)) {
            QLabel *lock
                = AppIcons::iconLabel(QStringLiteral("filled/lock"), MaterialColors::orange600, 16, name);
            lock->setObjectName(QStringLiteral("privateLock"));
            nameRow->addWidget(lock);
        }
        auto *nameText = new QLabel(task.name, name);
        nameText->setWordWrap(true);
        // Two lines and 2 spare pixels: 34 for a line spacing of 16. fitTableColumns uses the same
        // formula to judge whether a name fits, so the two must change together.
        nameText->setMaximumHeight(nameText->fontMetrics().lineSpacing() * 2 + 2);
        QFont nameFont = nameText->font();
        nameFont.setWeight(task.enabled ? QFont::DemiBold : QFont::Normal);
        nameText->setFont(nameFont);
        nameRow->addWidget(nameText, 1);
        m_table->setCellWidget(r, 1, dimmed(name));

        m_table->setItem(r, 2, new QTableWidgetItem(WorkflowList::shortDate(task.updatedAt)));
        m_table->setCellWidget(r, 3, chipsWidget(task));

        auto *schedule = new QWidget;
        auto *scheduleColumn = new QVBoxLayout(schedule);
        scheduleColumn->setContentsMargins(4, 2, 4, 2);
        auto *cron = new QLabel(task.schedule, schedule);
        cron->setFont(mono);
        scheduleColumn->addWidget(cron);
        // The hint line is added only when there is text for it, so a row without one is not made
        // taller by an empty label.
        if (task.scheduleHint && !task.scheduleHint->isEmpty()) {
            auto *hint = new QLabel(*task.scheduleHint, schedule);
            hint->setStyleSheet(QStringLiteral("font-size: 10px;"));
            hint->setForegroundRole(QPalette::PlaceholderText);
            scheduleColumn->addWidget(hint);
        }
        m_table->setCellWidget(r, 4, dimmed(schedule));

        auto *statusCell = new QWidget;
        auto *statusRow = new QHBoxLayout(statusCell);
        statusRow->setContentsMargins(6, 0, 6, 0);
        auto *status = new QLabel(task.status, statusCell);
        status->setObjectName(QStringLiteral("statusChip"));
        status->setAlignment(Qt::AlignCenter);
        // A solid ground in the tone's colour with white text, unlike the card's pill, which has a
        // faint ground and takes its text colour from pillInk.
        status->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px;"
                                             " padding: 2px 8px; }")
                                  .arg(toneColor(WorkflowList::statusTone(task.status)).name()));
        statusRow->addWidget(status, 0, Qt::AlignVCenter | Qt::AlignLeft);
        m_table->setCellWidget(r, 5, statusCell);

        auto *enabled = new QToolButton;
        enabled->setObjectName(QStringLiteral("enabledToggle"));
        enabled->setAutoRaise(true);
        enabled->setIcon(task.enabled
                ? AppIcons::namedIcon(QStringLiteral("filled/check_circle"), MaterialColors::green800)
                : AppIcons::namedIcon(QStringLiteral("filled/cancel"), MaterialColors::grey500));
        enabled->setIconSize(QSize(20, 20));
        // For other owners the button ignores the mouse instead of being disabled, because a
        // disabled button would grey its icon and hide the difference between on and off.
        if (isOwner(task)) {
            enabled->setToolTip(task.enabled ? localized(&AppLocalizations::enabled, "Enabled")
                                             : localized(&AppLocalizations::disabled, "Disabled"));
            connect(enabled, &QToolButton::clicked, this, [this, task] { toggleEnabled(task); });
        } else {
            enabled->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_table->setCellWidget(r, 6, enabled);

        // A missing and an empty last run are treated alike.
        m_table->setItem(r, 7,
            new QTableWidgetItem(task.lastRun && !task.lastRun->isEmpty()
                    ? WorkflowList::shortDate(task.lastRun)
                    : localized(&AppLocalizations::never, "Never")));
        m_table->setItem(
            r, 8, new QTableWidgetItem(TaskRules::_getTaskOwner(task).value_or(QStringLiteral("-"))));
        // The style rule from dimmed cannot reach table items, so the three text columns of a
        // disabled task are darkened through their foreground.
        for (int c : { 2, 7, 8 }) {
            if (QTableWidgetItem *item = m_table->item(r, c); item && !task.enabled)
                item->setForeground(QColor(Qt::darkGray));
        }
    }
    // Has to come last, since it measures the cells of every row.
    fitTableColumns();
}

// Works in two passes. The first finds the least width each column needs, from its header and its
// widest cell; the second hands the room left in the view to chosen columns in a fixed order. The
// name and chips columns are capped at their set widths, as their content can wrap.
void TaskSchedulerScreen::fitTableColumns()
{
    if (m_table->rowCount() == 0)
        return;
    QHeaderView *header = m_table->horizontalHeader();
    constexpr int agents = 3;
    constexpr int name = 1;
    // The size matches the table's nine columns and the loops below; a new column needs all of
    // them changed, and the column numbers in grows checked.
    int widths[9];
    int nameOnOneLine = 0;
    int total = 0;
    for (int c = 0; c < 9; ++c) {
        // Starting from the header's own hint keeps a title readable even above narrow cells.
        int need = header->sectionSizeHint(c);
        for (int r = 0; r < m_table->rowCount(); ++r) {
            QWidget *cell = m_table->cellWidget(r, c);
            // Measured as drawn: a chip's style sheet pads it once polished.
            if (cell)
                cell->ensurePolished();
            // A cell, widget or text, gets its column less the grid line: a
            // text a pixel short of its hint is elided.
            int cellNeed = (cell ? cell->sizeHint().width()
                                 : m_table->sizeHintForIndex(m_table->model()->index(r, c)).width())
                + (m_table->showGrid() ? 1 : 0);
            // A name may take two lines: it needs the wider half of its best
            // break between words.
            if (c == name && cell) {
                // Two widths are followed for a name: oneLine, for when there is room to spare,
                // and cellNeed, the least that works with two lines. Both start from the cell's
                // hint and have only the label's share replaced, so margins, lock icon and grid
                // line stay counted.
                int oneLine = cellNeed;
                for (const QLabel *label : cell->findChildren<QLabel *>()) {
                    if (!label->wordWrap())
                        continue;
                    const QFontMetrics metrics = label->fontMetrics();
                    const QString text = label->text();
                    // Starts at the full width and tries each space as the break. At 10 pixels a
                    // letter, "Daily sales report" is 180 wide; breaking after "Daily" needs 120,
                    // after "sales" 110, so 110 wins. A single word has no break and keeps its
                    // full width.
                    int twoLines = metrics.horizontalAdvance(text);
                    for (qsizetype at = text.indexOf(QLatin1Char(' ')); at > 0;
                         at = text.indexOf(QLatin1Char(' '), at + 1))
                        twoLines = std::min(twoLines,
                            std::max(metrics.horizontalAdvance(text.left(at)),
                                metrics.horizontalAdvance(text.mid(at + 1))));
                    // The label's own wrapping settles the last pixels: the
                    // narrowest width that still holds the text in two lines.
                    const int twoLinesHigh = metrics.lineSpacing() * 2 + 2;
                    // Begins 4 pixels above the estimate and narrows while the next smaller width
                    // still fits, never going below the estimate. From 110 it starts at 114; if
                    // 113 fits and 112 does not, it ends at 113.
                    int narrowest = twoLines + 4;
                    while (narrowest > twoLines && label->heightForWidth(narrowest - 1) <= twoLinesHigh)
                        --narrowest;
                    oneLine += metrics.horizontalAdvance(text) + 4 - label->sizeHint().width();
                    // Swaps the label's hint for the width just found: a cell of 150 with a label
                    // hint of 120 and a narrowest width of 113 comes to 143.
                    cellNeed += narrowest - label->sizeHint().width();
                }
                // The longest name over all rows sets how far the column may grow later.
                nameOnOneLine = std::max(nameOnOneLine, oneLine);
            }
            need = std::max(need, cellNeed);
        }
        // The chips wrap and the name takes two lines: they keep to their set widths.
        if (c == agents || c == name)
            need = std::min(need, WorkflowList::kColumnWidths[c]);
        widths[c] = need;
        total += need;
    }
    // Room left in the view: a few pixels for the plain texts (an item's text
    // is cut a little before its hint), the name on one line, then the chips
    // side by side.
    int room = m_table->viewport()->width() - total;
    // The order is the priority: earlier entries take their fill before later ones see what is
    // left. Each pair holds a column and the width it may grow to, not the amount to add.
    const std::pair<int, int> grows[] = { { 2, widths[2] + 8 }, { 7, widths[7] + 8 }, { 8, widths[8] + 8 },
        { name, std::min(nameOnOneLine, WorkflowList::kColumnWidths[name]) },
        { agents, WorkflowList::kColumnWidths[agents] } };
    // With 100 pixels of room, the three text columns take 8 each and leave 76; if the name then
    // wants 50, the chips get at most 26.
    for (const auto &[c, upTo] : grows) {
        // When the columns already overflow the view, room is negative. Raising it to 0 keeps the
        // clamp's upper bound from falling below its lower one, and nothing grows. A target below
        // the current width also gives 0, so this step never shrinks a column.
        const int grow = std::clamp(upTo - widths[c], 0, std::max(room, 0));
        widths[c] += grow;
        room -= grow;
    }
    for (int c = 0; c < 9; ++c)
        m_table->setColumnWidth(c, widths[c]);
    // Comes after the widths are set, because the height of wrapped names and chips depends on
    // them.
    m_table->resizeRowsToContents();
}

// Empties the card layout and builds a new card for each row, closing with a stretch. Unlike the
// table, a card leaves out what a task lacks, such as owner or cost, instead of showing a
// placeholder.
void TaskSchedulerScreen::rebuildCards(const QList<TaskModel> &rows)
{
    // Both the widget and its layout item must be deleted, as takeAt hands the item over to the
    // caller. The stretch from the last build has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool dark = darkPalette(this);
    const AppLocalizations &texts = AppLocalizations::forLocale(AppLocalizations::currentLocale());
    for (const TaskModel &task : rows) {
        auto *card = new QFrame(m_cardsHost);
        card->setObjectName(QStringLiteral("workflowCard"));
        card->setFrameShape(QFrame::StyledPanel);
        // A task without an id is marked with -1.
        card->setProperty("taskId", task.id.value_or(-1));
        auto *column = new QVBoxLayout(card);
        // A bare declaration without a selector, so it can be set on a label as it is or appended
        // to another declaration, as for the run times below. It is empty for an enabled task.
        const QString dim = task.enabled ? QString() : QStringLiteral("color: rgba(128,128,128,230);");

        auto *top = new QHBoxLayout;
        if (TaskPluginData::flag(task, TaskPluginData::isPrivate)) {
            QLabel *lock
                = AppIcons::iconLabel(QStringLiteral("filled/lock"), MaterialColors::orange600, 16, card);
            lock->setObjectName(QStringLiteral("privateLock"));
            top->addWidget(lock);
        }
        auto *name = new QLabel(task.name, card);
        name->setObjectName(QStringLiteral("cardName"));
        name->setWordWrap(true);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setStyleSheet(dim);
        top->addWidget(name, 1);
        const WorkflowList::Pill pill = WorkflowList::statusPill(task, texts);
        const QColor color = toneColor(pill.tone);
        auto *pillLabel = new QLabel(pill.text, card);
        pillLabel->setObjectName(QStringLiteral("statusPill"));
        // The first arg fills both %1 marks, text and edge, with the readable ink; the next three
        // give the plain tone for the ground and the last its opacity, 0.2 on dark and 0.1 on
        // light. Their order must follow the numbers.
        pillLabel->setStyleSheet(
            QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px;"
                           " padding: 1px 6px; background: rgba(%2,%3,%4,%5); }")
                .arg(pillInk(pill.tone, dark).name())
                .arg(color.red())
                .arg(color.green())
                .arg(color.blue())
                .arg(pillTint(dark)));
        top->addWidget(pillLabel);
        column->addLayout(top);
        column->addWidget(chipsWidget(task));

        auto *scheduleRow = new QHBoxLayout;
        const bool owner = isOwner(task);
        auto *schedule = new QToolButton(card);
        schedule->setObjectName(QStringLiteral("cardSchedule"));
        schedule->setAutoRaise(true);
        const QColor scheduleColour = task.enabled ? MaterialColors::green800 : MaterialColors::grey500;
        schedule->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        schedule->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/schedule"), scheduleColour));
        schedule->setText(WorkflowList::cardSchedule(task));
        schedule->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(scheduleColour.name()));
        // The owner can toggle by clicking the schedule. For others the button lets the mouse
        // through, so a click there lands on the card beneath.
        if (owner)
            connect(schedule, &QToolButton::clicked, this, [this, task] { toggleEnabled(task); });
        else
            schedule->setAttribute(Qt::WA_TransparentForMouseEvents);
        scheduleRow->addWidget(schedule);
        scheduleRow->addStretch(1);
        // Counted from the same list as the chips, so number and chips agree.
        const qsizetype members = TaskRules::_getOrchestrationSubagents(task, m_orvix.tasks()).size();
        const QColor ink = palette().color(QPalette::WindowText);
        scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/extension"), ink, 16, card));
        auto *count = new QLabel(QString::number(members), card);
        count->setObjectName(QStringLiteral("memberCount"));
        scheduleRow->addWidget(count);
        if (task.emailRecipients && !task.emailRecipients->isEmpty())
            scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/email"), ink, 16, card));
        if (task.emailCondition && !task.emailCondition->isEmpty())
            scheduleRow->addWidget(
                AppIcons::iconLabel(QStringLiteral("filled/notifications"), ink, 16, card));
        column->addLayout(scheduleRow);

        auto *runs = new QLabel(QStringLiteral("Zuletzt: ") + WorkflowList::shortDate(task.lastRun)
                + QStringLiteral("   Nächste: ") + WorkflowList::shortDate(task.nextRun),
            card);
        runs->setStyleSheet(QStringLiteral("font-size: 11px;") + dim);
        column->addWidget(runs);
        // Inside this block owner is the name, hiding the bool of the same name above.
        if (const std::optional<QString> owner = TaskRules::_getTaskOwner(task)) {
            auto *ownerRow = new QHBoxLayout;
            ownerRow->addWidget(AppIcons::iconLabel(
                QStringLiteral("filled/person"), palette().color(QPalette::WindowText), 16, card));
            ownerRow->addWidget(new QLabel(*owner, card), 1);
            column->addLayout(ownerRow);
        }
        if (const std::optional<QString> cost = WorkflowList::costLine(task)) {
            auto *costLabel = new QLabel(*cost, card);
            costLabel->setStyleSheet(QStringLiteral("font-size: 11px;"));
            column->addWidget(costLabel);
        }
        auto *line = new QFrame(card);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);
        // The buttons sit in a scroll area so that a narrow card can scroll them sideways instead
        // of being forced as wide as the whole row.
        auto *actions = new QScrollArea(card);
        actions->setFrameShape(QFrame::NoFrame);
        actions->setWidgetResizable(true);
        actions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        actions->setWidget(actionsWidget(task, true));
        // Read only after setWidget, because the height comes from the finished row: a hint of 28
        // gives 32. Without a fixed height the scroll area would take a size of its own, unrelated
        // to the buttons.
        actions->setFixedHeight(actions->widget()->sizeHint().height() + 4);
        column->addWidget(actions);
        // A QFrame has no clicked signal, so the screen watches the card's events through its
        // filter.
        card->installEventFilter(this);
        card->setCursor(Qt::PointingHandCursor);
        m_cardsLayout->addWidget(card);
    }
    // Pushes the cards to the top when they do not fill the view.
    m_cardsLayout->addStretch(1);
}
