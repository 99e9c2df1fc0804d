/*
 * Shows the listed workflows as a column of cards that follows WorkflowListState. A change signal
 * reaches refresh(), which hands over to showListed(), and that compares the wanted rows with
 * m_shown and touches only the cards that differ. Entry i of m_shown describes the card at layout
 * position i, and the code that adds or removes cards relies on this match. While the widget is
 * inactive, changes are not drawn; setActive(true) catches up by reading the whole list again.
 * Cards carry their task id as a property, which the event filter uses to find the task in m_shown
 * when a card is tapped or opened by key.
 */
#include "ui/workflows/workflow_cards.h"

#include "ui/workflows/task_list_look.h"
#include "ui/workflows/workflow_list_state.h"

#include <QKeyEvent>

using namespace TaskListLook;

WorkflowCards::WorkflowCards(WorkflowListState &state, WorkflowRowActions actions, QWidget *parent)
    : QScrollArea(parent)
    , m_state(state)
    , m_actions(std::move(actions))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    m_host = new QWidget(this);
    m_host->setObjectName(QStringLiteral("workflowCards"));
    // The stretch stays the last layout item: cards are inserted before it, so a short list sits
    // at the top instead of spreading over the height.
    m_layout = new QVBoxLayout(m_host);
    m_layout->addStretch(1);
    setWidget(m_host);
    connect(&state, &WorkflowListState::changed, this, &WorkflowCards::refresh);
}

void WorkflowCards::setActive(bool active)
{
    // Hiding comes before the early return, so a call with false hides the widget even if m_active
    // was already false.
    if (!active)
        hide();
    if (m_active == active)
        return;
    // Must be set before showListed(), which reads m_active to decide whether the widget is
    // visible.
    m_active = active;
    if (active)
        showListed();
}

void WorkflowCards::refresh(WorkflowListState::Changes what)
{
    // showListed() makes again only the cards that differ.
    if (m_active && what)
        showListed();
}

bool WorkflowCards::eventFilter(QObject *watched, QEvent *event)
{
    // The object name decides whether the cast to QWidget below is allowed, so it must match the
    // name given in makeCard().
    const bool isCard = watched->objectName() == QLatin1String("workflowCard");
    // The card with the keyboard's focus is drawn so.
    if (isCard && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        auto *card = static_cast<QWidget *>(watched);
        // The selector names the card itself, so the border does not spread to the frames inside
        // it. Losing focus clears the style sheet again.
        card->setStyleSheet(event->type() == QEvent::FocusIn
                ? QStringLiteral("QFrame#workflowCard { border: 2px solid %1; border-radius: 4px; }")
                      .arg(palette().color(QPalette::Highlight).name())
                : QString());
    }
    // Enter or Space on a card does what a tap does.
    bool opens = false;
    if (isCard && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        opens = key->modifiers() == Qt::NoModifier
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space);
    }
    // A tap on a card outside its buttons opens the details.
    if (isCard && (opens || event->type() == QEvent::MouseButtonRelease)) {
        const qint64 id = watched->property("taskId").toLongLong();
        // A task without an id has the property -1, and an unset id never equals a number, so such
        // a card opens nothing although the event is still consumed.
        for (const WorkflowRows::Shown &shown : std::as_const(m_shown)) {
            if (const TaskModel &task = shown.task; task.id == id) {
                // Runs on a later turn of the event loop, because opening the details may change
                // the list and delete the card whose event is being handled here. The lambda holds
                // its own copy of the task, so a replaced m_shown does not matter, and the timer
                // is dropped if this widget is destroyed first.
                QTimer::singleShot(0, this, [open = m_actions.openDetails, task] { open(task); });
                break;
            }
        }
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

// Makes every card again, for changes the row comparison cannot see: makeCard() reads palette and
// locale once, and a kept card goes on showing what it read.
void WorkflowCards::rebuild()
{
    // This takes out the closing stretch too, whose widget() is null, so it has to be added again
    // below.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_layout->addStretch(1);
    // The cards are gone, so the old rows must be forgotten before showListed(), or it would look
    // for cards to keep at positions that no longer hold any.
    m_shown.clear();
    showListed();
}

void WorkflowCards::showListed()
{
    const QList<TaskModel> rows = m_state.listed();
    setVisible(m_active && !rows.isEmpty());
    // Cards that go are removed from the bottom up; the rest are then put in
    // place, a kept card made again only when what it shows has changed. The
    // layout ends in a stretch.
    const QList<WorkflowRows::Shown> wanted
        = WorkflowRows::shownRows(rows, m_state.taskIndex(), m_state.busyIds());
    // kept[i] is the old position of wanted row i, or negative if the row is new. Cards are never
    // moved below, so the old positions must rise from row to row. With A, B, C shown and A, D, C
    // wanted, kept is 0, -1, 2: B is removed, D goes in at 1, and C ends up at 2.
    const QList<int> kept = WorkflowRows::keptRows(m_shown, wanted);
    const QList<bool> stays = WorkflowRows::staying(kept, m_shown.size());
    const auto removeAt = [this](int at) {
        QLayoutItem *item = m_layout->takeAt(at);
        delete item->widget();
        delete item;
    };
    // Going downwards leaves the positions still to be visited unchanged by each removal.
    for (qsizetype i = m_shown.size() - 1; i >= 0; --i) {
        if (!stays[i])
            removeAt(int(i));
    }
    for (int i = 0; i < wanted.size(); ++i) {
        if (kept[i] < 0) {
            m_layout->insertWidget(i, makeCard(wanted[i]));
        } else if (!WorkflowRows::sameShown(m_shown[kept[i]], wanted[i])) {
            removeAt(i);
            m_layout->insertWidget(i, makeCard(wanted[i]));
        } else if (auto *chips = m_layout->itemAt(i)->widget()->findChild<AgentChips *>()) {
            // The card itself stays, but its chips are given the tasks of the new list.
            chips->setTasks(wanted[i].tasks);
        }
    }
    // Replaced only now, since the loop above still looks up old rows through kept.
    m_shown = wanted;
    // Tab goes through the cards in the order they are shown, each card and
    // then its buttons: a card made in place came last in the window's order.
    QWidget *previous = nullptr;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget *card = m_layout->itemAt(i)->widget();
        if (!card)
            continue;
        // Links each stop to the one before it: card A with buttons a1 and a2, then card B, gives
        // A to a1, a1 to a2, a2 to B.
        for (QWidget *stop : QList<QWidget *> { card } + WorkflowRows::buttonsInOrder(card)) {
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

// Builds a card from one row as it is now; the handlers keep copies of the task, so a changed row
// needs a new card. The host is its parent, and the caller has to insert it into the layout.
QFrame *WorkflowCards::makeCard(const WorkflowRows::Shown &shown)
{
    const TaskModel &task = shown.task;
    const bool dark = darkPalette(this);
    const AppLocalizations &texts = AppLocalizations::forLocale(AppLocalizations::currentLocale());
    auto *card = new QFrame(m_host);
    card->setObjectName(QStringLiteral("workflowCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setProperty("taskId", task.id.value_or(-1));
    auto *column = new QVBoxLayout(card);
    // Empty for an enabled task, so the same string can be applied or appended everywhere without
    // a further check.
    const QString dim = task.enabled ? QString() : QStringLiteral("color: rgba(128,128,128,230);");

    auto *top = new QHBoxLayout;
    if (TaskPluginData::flag(task, TaskPluginData::isPrivate))
        top->addWidget(WorkflowRows::privateLock(card));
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
    // The first arg() fills both places marked %1, text and border, with the ink colour; the next
    // four fill the background from the tone colour, with pillTint() as its alpha.
    pillLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px;"
                                            " padding: 1px 6px; background: rgba(%2,%3,%4,%5); }")
                                 .arg(pillInk(pill.tone, dark).name())
                                 .arg(color.red())
                                 .arg(color.green())
                                 .arg(color.blue())
                                 .arg(pillTint(dark)));
    top->addWidget(pillLabel);
    column->addLayout(top);
    column->addWidget(new AgentChips(shown, AgentChips::Fit::all, m_chipWidths, card));

    auto *scheduleRow = new QHBoxLayout;
    const bool owner = m_actions.isOwner(task);
    auto *schedule = new QToolButton(card);
    schedule->setObjectName(QStringLiteral("cardSchedule"));
    schedule->setAutoRaise(true);
    const QColor scheduleColour = task.enabled ? MaterialColors::green800 : MaterialColors::grey500;
    schedule->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    schedule->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/schedule"), scheduleColour));
    schedule->setText(WorkflowList::cardSchedule(task));
    schedule->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(scheduleColour.name()));
    // Only an owner can toggle the schedule. For others the click passes through the button to the
    // card and opens the details, like a tap elsewhere on it.
    if (owner)
        connect(schedule, &QToolButton::clicked, this, [this, task] { m_actions.toggleEnabled(task); });
    else {
        // Shown only: neither a click nor the keyboard reaches it.
        schedule->setAttribute(Qt::WA_TransparentForMouseEvents);
        schedule->setFocusPolicy(Qt::NoFocus);
    }
    scheduleRow->addWidget(schedule);
    scheduleRow->addStretch(1);
    const qsizetype members = WorkflowRows::memberCount(shown);
    const QColor ink = palette().color(QPalette::WindowText);
    scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/extension"), ink, 16, card));
    auto *count = new QLabel(QString::number(members), card);
    count->setObjectName(QStringLiteral("memberCount"));
    scheduleRow->addWidget(count);
    // Unset and empty recipients count the same: no icon. The condition below is treated likewise.
    if (task.emailRecipients && !task.emailRecipients->isEmpty())
        scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/email"), ink, 16, card));
    if (task.emailCondition && !task.emailCondition->isEmpty())
        scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/notifications"), ink, 16, card));
    column->addLayout(scheduleRow);

    auto *runs = new QLabel(QStringLiteral("Zuletzt: ") + WorkflowList::shortDate(task.lastRun)
            + QStringLiteral("   Nächste: ") + WorkflowList::shortDate(task.nextRun),
        card);
    runs->setStyleSheet(QStringLiteral("font-size: 11px;") + dim);
    column->addWidget(runs);
    // Inside this block owner is the name to show and hides the bool of the same name above.
    // Without a name the row is left out.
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
    // A row of buttons wider than the card scrolls sideways here instead of forcing the card
    // wider.
    auto *actions = new QScrollArea(card);
    actions->setFrameShape(QFrame::NoFrame);
    actions->setWidgetResizable(true);
    actions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    actions->setFocusPolicy(Qt::NoFocus); // its buttons take the focus
    actions->setWidget(WorkflowRows::actions(task, true, m_state, m_actions, this));
    // Needs the widget set just before, as the height comes from its size hint.
    actions->setFixedHeight(actions->widget()->sizeHint().height() + 4);
    column->addWidget(actions);
    // The filter sits on the card alone: a mouse release that a label ignores travels up to the
    // card, while one handled by a button does not.
    card->installEventFilter(this);
    card->setCursor(Qt::PointingHandCursor);
    // Tab reaches the card but a click does not focus it, so the focus border appears for keyboard
    // use and not for a tap.
    card->setFocusPolicy(Qt::TabFocus);
    return card;
}
