#include "ui/workflows/workflow_table.h"

#include "ui/workflows/task_list_look.h"
#include "ui/workflows/workflow_list_state.h"

#include <QApplication>
#include <QKeyEvent>
#include <QResizeEvent>

using namespace TaskListLook;

WorkflowTable::WorkflowTable(WorkflowListState &state, WorkflowRowActions actions, QWidget *parent)
    : QTableWidget(parent)
    , m_state(state)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("workflowTable"));
    setColumnCount(9);
    for (int c = 0; c < 9; ++c)
        setColumnWidth(c, WorkflowList::kColumnWidths[c]);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setFixedHeight(52);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    verticalHeader()->setMinimumSectionSize(60);
    // A sideways bar only while the columns are wider than the view.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 1)
            m_state.toggleNameSort();
    });
    connect(this, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row >= 0 && row < m_shown.size())
            m_actions.openDetails(m_shown[row].task);
    });
    m_rowRing = new QFrame(viewport());
    m_rowRing->setObjectName(QStringLiteral("rowFocusRing"));
    m_rowRing->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_rowRing->hide();
    connect(qApp, &QApplication::focusChanged, this, &WorkflowTable::placeRowRing);
    connect(this, &QTableWidget::currentCellChanged, this, &WorkflowTable::placeRowRing);
    connect(&state, &WorkflowListState::changed, this, &WorkflowTable::refresh);
}

// The date's cell shows the focus: the other cells are under their widgets.
constexpr int kFocusColumn = 2;

QList<QWidget *> WorkflowTable::rowButtons(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return WorkflowRows::buttonsInOrder(cellWidget(row, 0))
        + WorkflowRows::buttonsInOrder(cellWidget(row, 6));
}

bool WorkflowTable::focusNextPrevChild(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    int row = currentRow();
    if (focus != this && !rowButtons(row).contains(focus)) {
        // A button of another row, clicked: Tab goes on from its row.
        for (int r = 0; r < rowCount(); ++r) {
            if (rowButtons(r).contains(focus)) {
                row = r;
                setCurrentCell(r, kFocusColumn);
                break;
            }
        }
    }
    const QList<QWidget *> stops = QList<QWidget *> { this } + rowButtons(row);
    const qsizetype at = stops.indexOf(focus);
    const qsizetype to = at + (next ? 1 : -1);
    if (at >= 0 && to >= 0 && to < stops.size()) {
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // Out of the list: the window's order from the list itself, whose
    // buttons take no focus of their own.
    if (focus != this)
        setFocus(Qt::OtherFocusReason);
    return QWidget::focusNextPrevChild(next);
}

void WorkflowTable::keyPressEvent(QKeyEvent *event)
{
    const int row = currentRow();
    const bool opens
        = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (opens && event->modifiers() == Qt::NoModifier && row >= 0 && row < m_shown.size()) {
        m_actions.openDetails(m_shown[row].task);
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void WorkflowTable::focusInEvent(QFocusEvent *event)
{
    QTableWidget::focusInEvent(event);
    if (rowCount() > 0 && (currentRow() < 0 || currentColumn() != kFocusColumn))
        setCurrentCell(std::max(currentRow(), 0), kFocusColumn);
}

void WorkflowTable::placeRowRing()
{
    const int row = currentRow();
    QWidget *focus = QApplication::focusWidget();
    if (row < 0 || !focus || (focus != this && !rowButtons(row).contains(focus))) {
        m_rowRing->hide();
        return;
    }
    const QRect rect
        = visualRect(model()->index(row, 0)).united(visualRect(model()->index(row, columnCount() - 1)));
    m_rowRing->setStyleSheet(QStringLiteral(
        "QFrame#rowFocusRing { border: 2px solid %1; border-radius: 3px; background: transparent; }")
                                 .arg(palette().color(QPalette::Highlight).name()));
    m_rowRing->setGeometry(rect.adjusted(1, 1, -1, -1));
    m_rowRing->raise();
    m_rowRing->show();
}

void WorkflowTable::scrollContentsBy(int dx, int dy)
{
    QTableWidget::scrollContentsBy(dx, dy);
    placeRowRing();
}

void WorkflowTable::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    // Fitted here, where the viewport has its new width: a window resized
    // while it was hidden (in the tray) gives the table its size only when
    // it shows again, after the screen around it was fitted to the old one.
    if (m_active && event->size().width() != event->oldSize().width())
        fitColumns();
}

void WorkflowTable::updateGeometries()
{
    QTableWidget::updateGeometries();
    if (m_rowRing)
        placeRowRing();
}

void WorkflowTable::setActive(bool active)
{
    setVisible(active);
    if (m_active == active)
        return;
    m_active = active;
    if (active)
        showListed();
}

void WorkflowTable::refresh(WorkflowListState::Changes what)
{
    // Every part of the list's state is drawn in the rows or the header;
    // showListed() makes again only the rows that differ.
    if (m_active && what)
        showListed();
}

void WorkflowTable::applyTexts()
{
    setHorizontalHeaderLabels({ localized(&AppLocalizations::actions, "Actions"), QStringLiteral("Name"),
        localized(&AppLocalizations::updatedAt, "Updated At"), QStringLiteral("Agents"),
        localized(&AppLocalizations::schedule, "Schedule"), QStringLiteral("Status"),
        localized(&AppLocalizations::enabled, "Enabled"), localized(&AppLocalizations::lastRun, "Last Run"),
        QStringLiteral("Owner") });
}

void WorkflowTable::rebuild()
{
    clearContents();
    setRowCount(0);
    m_shown.clear();
    showListed();
}

void WorkflowTable::showListed()
{
    const QList<TaskModel> rows = m_state.listed();
    // Empty, the table is only its header.
    setMaximumHeight(rows.isEmpty() ? 52 + horizontalScrollBar()->sizeHint().height() + 4 : QWIDGETSIZE_MAX);
    const QString arrow = m_state.sortColumn() == 1
        ? (m_state.sortAscending() ? QStringLiteral("filled/arrow_upward")
                                   : QStringLiteral("filled/arrow_downward"))
        : QStringLiteral("filled/unfold_more");
    horizontalHeaderItem(1)->setText(QStringLiteral("Name"));
    horizontalHeaderItem(1)->setIcon(AppIcons::namedIcon(arrow, palette().color(QPalette::WindowText)));

    // Rows that go are removed from the bottom up; the rest are then put in
    // place, a kept row made again only when what it shows has changed.
    const QList<WorkflowRows::Shown> wanted
        = WorkflowRows::shownRows(rows, m_state.taskIndex(), m_state.busyIds());
    const QList<int> kept = WorkflowRows::keptRows(m_shown, wanted);
    const QList<bool> stays = WorkflowRows::staying(kept, m_shown.size());
    for (qsizetype r = m_shown.size() - 1; r >= 0; --r) {
        if (!stays[r])
            removeRow(int(r));
    }
    // The rows are all in place before any is filled: a row filled while
    // others are still to come has the view lay out a table of the wrong
    // height, and measure the columns beside a scroll bar it then drops.
    for (int r = 0; r < wanted.size(); ++r) {
        if (kept[r] < 0)
            insertRow(r);
    }
    // A kept row that shows the same gives its chips the new task list they
    // read their names from.
    for (int r = 0; r < wanted.size(); ++r) {
        if (kept[r] < 0 || !WorkflowRows::sameShown(m_shown[kept[r]], wanted[r]))
            fillRow(r, wanted[r]);
        else if (auto *chips = qobject_cast<AgentChips *>(cellWidget(r, 3)))
            chips->setTasks(wanted[r].tasks);
    }
    m_shown = wanted;
    fitColumns();
}

void WorkflowTable::fillRow(int r, const WorkflowRows::Shown &shown)
{
    const TaskModel &task = shown.task;
    const qreal opacity = task.enabled ? 1.0 : 0.68;
    const auto dimmed = [&](QWidget *w) {
        if (opacity < 1.0)
            w->setStyleSheet(w->styleSheet() + QStringLiteral(" QLabel { color: rgba(128,128,128,220); }"));
        return w;
    };
    setCellWidget(r, 0, WorkflowRows::actions(task, false, m_state, m_actions, this));
    for (QToolButton *button : cellWidget(r, 0)->findChildren<QToolButton *>())
        button->setFocusPolicy(Qt::ClickFocus);

    auto *name = new QWidget;
    auto *nameRow = new QHBoxLayout(name);
    nameRow->setContentsMargins(4, 0, 4, 0);
    if (TaskPluginData::flag(task, TaskPluginData::isPrivate))
        nameRow->addWidget(WorkflowRows::privateLock(name));
    auto *nameText = new QLabel(task.name, name);
    nameText->setWordWrap(true);
    nameText->setMaximumHeight(nameText->fontMetrics().lineSpacing() * 2 + 2);
    QFont nameFont = nameText->font();
    nameFont.setWeight(task.enabled ? QFont::DemiBold : QFont::Normal);
    nameText->setFont(nameFont);
    nameRow->addWidget(nameText, 1);
    setCellWidget(r, 1, dimmed(name));

    setItem(r, 2, new QTableWidgetItem(WorkflowList::shortDate(task.updatedAt)));
    setCellWidget(r, 3, new AgentChips(shown, AgentChips::Fit::cell, m_chipWidths));

    auto *schedule = new QWidget;
    auto *scheduleColumn = new QVBoxLayout(schedule);
    scheduleColumn->setContentsMargins(4, 2, 4, 2);
    auto *cron = new QLabel(task.schedule, schedule);
    cron->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    scheduleColumn->addWidget(cron);
    if (task.scheduleHint && !task.scheduleHint->isEmpty()) {
        auto *hint = new QLabel(*task.scheduleHint, schedule);
        hint->setStyleSheet(QStringLiteral("font-size: 10px;"));
        hint->setForegroundRole(QPalette::PlaceholderText);
        scheduleColumn->addWidget(hint);
    }
    setCellWidget(r, 4, dimmed(schedule));

    auto *statusCell = new QWidget;
    auto *statusRow = new QHBoxLayout(statusCell);
    statusRow->setContentsMargins(6, 0, 6, 0);
    auto *status = new QLabel(task.status, statusCell);
    status->setObjectName(QStringLiteral("statusChip"));
    status->setAlignment(Qt::AlignCenter);
    status->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px;"
                                         " padding: 2px 8px; }")
                              .arg(toneColor(WorkflowList::statusTone(task.status)).name()));
    statusRow->addWidget(status, 0, Qt::AlignVCenter | Qt::AlignLeft);
    setCellWidget(r, 5, statusCell);

    auto *enabled = new QToolButton;
    enabled->setObjectName(QStringLiteral("enabledToggle"));
    enabled->setAutoRaise(true);
    enabled->setIcon(task.enabled
            ? AppIcons::namedIcon(QStringLiteral("filled/check_circle"), MaterialColors::green800)
            : AppIcons::namedIcon(QStringLiteral("filled/cancel"), MaterialColors::grey500));
    enabled->setIconSize(QSize(20, 20));
    if (m_actions.isOwner(task)) {
        enabled->setToolTip(task.enabled ? localized(&AppLocalizations::enabled, "Enabled")
                                         : localized(&AppLocalizations::disabled, "Disabled"));
        connect(enabled, &QToolButton::clicked, this, [this, task] { m_actions.toggleEnabled(task); });
    } else {
        enabled->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    enabled->setFocusPolicy(Qt::ClickFocus);
    setCellWidget(r, 6, enabled);

    setItem(r, 7,
        new QTableWidgetItem(task.lastRun && !task.lastRun->isEmpty()
                ? WorkflowList::shortDate(task.lastRun)
                : localized(&AppLocalizations::never, "Never")));
    setItem(r, 8, new QTableWidgetItem(TaskRules::_getTaskOwner(task).value_or(QStringLiteral("-"))));
    for (int c : { 2, 7, 8 }) {
        if (QTableWidgetItem *cell = item(r, c); cell && !task.enabled)
            cell->setForeground(QColor(Qt::darkGray));
    }
}

void WorkflowTable::fitColumns()
{
    if (rowCount() == 0)
        return;
    QHeaderView *header = horizontalHeader();
    constexpr int agents = 3;
    constexpr int name = 1;
    int widths[9];
    int nameOnOneLine = 0;
    int total = 0;
    for (int c = 0; c < 9; ++c) {
        int need = header->sectionSizeHint(c);
        for (int r = 0; r < rowCount(); ++r) {
            QWidget *cell = cellWidget(r, c);
            // Measured as drawn: a chip's style sheet pads it once polished.
            if (cell)
                cell->ensurePolished();
            // A cell, widget or text, gets its column less the grid line: a
            // text a pixel short of its hint is elided.
            int cellNeed = (cell ? cell->sizeHint().width() : sizeHintForIndex(model()->index(r, c)).width())
                + (showGrid() ? 1 : 0);
            // A name may take two lines: it needs the wider half of its best
            // break between words.
            if (c == name && cell) {
                int oneLine = cellNeed;
                for (const QLabel *label : cell->findChildren<QLabel *>()) {
                    if (!label->wordWrap())
                        continue;
                    const QFontMetrics metrics = label->fontMetrics();
                    const QString text = label->text();
                    int twoLines = metrics.horizontalAdvance(text);
                    for (qsizetype at = text.indexOf(QLatin1Char(' ')); at > 0;
                         at = text.indexOf(QLatin1Char(' '), at + 1))
                        twoLines = std::min(twoLines,
                            std::max(metrics.horizontalAdvance(text.left(at)),
                                metrics.horizontalAdvance(text.mid(at + 1))));
                    // The label's own wrapping settles the last pixels: the
                    // narrowest width that still holds the text in two lines.
                    const int twoLinesHigh = metrics.lineSpacing() * 2 + 2;
                    int narrowest = twoLines + 4;
                    while (narrowest > twoLines && label->heightForWidth(narrowest - 1) <= twoLinesHigh)
                        --narrowest;
                    oneLine += metrics.horizontalAdvance(text) + 4 - label->sizeHint().width();
                    cellNeed += narrowest - label->sizeHint().width();
                }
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
    int room = viewport()->width() - total;
    const std::pair<int, int> grows[] = { { 2, widths[2] + 8 }, { 7, widths[7] + 8 }, { 8, widths[8] + 8 },
        { name, std::min(nameOnOneLine, WorkflowList::kColumnWidths[name]) },
        { agents, WorkflowList::kColumnWidths[agents] } };
    for (const auto &[c, upTo] : grows) {
        const int grow = std::clamp(upTo - widths[c], 0, std::max(room, 0));
        widths[c] += grow;
        room -= grow;
    }
    // Room left once every column has its set width: a long name on one
    // line, then the last column takes the rest, so that the rows reach the
    // table's right edge.
    if (room > 0 && nameOnOneLine > widths[name]) {
        const int grow = std::min(nameOnOneLine - widths[name], room);
        widths[name] += grow;
        room -= grow;
    }
    widths[8] += std::max(room, 0);
    for (int c = 0; c < 9; ++c)
        setColumnWidth(c, widths[c]);
    resizeRowsToContents();
}
