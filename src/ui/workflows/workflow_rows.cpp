/*
 * Builds the parts that a workflow's table row and card have in common, and decides which of them
 * can stay when the list changes. shownRows() gathers what each row shows, keptRows() pairs old
 * rows with wanted ones by id, and sameShown() tells whether the content of a pair still matches.
 * The agent chips are painted by one widget: sizing, painting and listing the names all go through
 * AgentChips::arrange(), so they agree on where each chip lies. Name widths are cached in an
 * object that several chip widgets can share, and arrange() clears it when the font differs.
 */
#include "ui/workflows/workflow_rows.h"

#include "ui/workflows/task_list_look.h"
#include "ui/workflows/workflow_list_state.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>

#include <functional>

using namespace TaskListLook;

namespace WorkflowRows {

QList<Shown> shownRows(const QList<TaskModel> &listed,
    const std::shared_ptr<const TaskRules::TaskIndex> &tasks, const QSet<qint64> &busyIds)
{
    QList<Shown> rows;
    rows.reserve(listed.size());
    // A task without an id can't be looked up among the busy ones, so it counts as not busy.
    for (const TaskModel &task : listed)
        rows.append(Shown { task, task.id && busyIds.contains(*task.id), tasks });
    return rows;
}

// Compares the cheap parts first and walks the agents only when the two rows hold different task
// lists. Only agent names are compared, so another change to an agent below the root leaves the
// rows the same.
bool sameShown(const Shown &a, const Shown &b, qsizetype members)
{
    if (a.busy != b.busy || !(a.task == b.task))
        return false;
    // One list: the same workflow has the same agents.
    if (a.tasks == b.tasks)
        return true;
    // The pointers differ here, so when one is null the other is not, and the rows can't be the
    // same.
    if (!a.tasks || !b.tasks)
        return false;
    // The two lists' agents side by side, as far as they are shown.
    QStringList first;
    TaskRules::visitOrchestrationMembers(a.task, *a.tasks, [&](const TaskModel &member) {
        first.append(member.name);
        // Returning true ends the visit. With members at 2, a third agent is neither collected
        // here nor compared below.
        return members >= 0 && first.size() >= members;
    });
    qsizetype at = 0;
    bool same = true;
    TaskRules::visitOrchestrationMembers(b.task, *b.tasks, [&](const TaskModel &member) {
        same = at < first.size() && first[at++] == member.name;
        return !same || (members >= 0 && at >= members);
    });
    // The second list may have ended early: with A, B against A alone, at stops at 1 while first
    // holds 2, so the rows differ.
    return same && at == first.size();
}

qsizetype memberCount(const Shown &row)
{
    qsizetype count = 0;
    if (row.tasks)
        TaskRules::visitOrchestrationMembers(row.task, *row.tasks, [&count](const TaskModel &) {
            ++count;
            return false;
        });
    return count;
}

QList<int> keptRows(const QList<Shown> &shown, const QList<Shown> &wanted)
{
    // Rows are paired by id alone, whatever their content, so a kept row still needs sameShown()
    // to tell whether it is up to date.
    const auto ids = [](const QList<Shown> &rows) {
        QList<std::optional<qint64>> list;
        list.reserve(rows.size());
        for (const Shown &row : rows)
            list.append(row.task.id);
        return list;
    };
    return WorkflowList::keptRows(ids(shown), ids(wanted));
}

// Turns the wanted-to-shown indexes round: kept { 2, -1, 0 } with a count of 3 gives { true,
// false, true }. Each index in kept must be below count.
QList<bool> staying(const QList<int> &kept, qsizetype count)
{
    QList<bool> stays(count, false);
    for (int from : kept) {
        if (from >= 0)
            stays[from] = true;
    }
    return stays;
}

QLabel *privateLock(QWidget *parent)
{
    QLabel *lock = AppIcons::iconLabel(QStringLiteral("filled/lock"), MaterialColors::orange600, 16, parent);
    lock->setObjectName(QStringLiteral("privateLock"));
    return lock;
}

// The returned widget has no parent yet, so the caller has to place it. Each button captures its
// own copy of the task and of the callback, so it works after the arguments are gone, and acts on
// the task as it was when the button was made. The connections end when context is destroyed.
// isOwner must be filled in, as it is called while building.
QWidget *actions(const TaskModel &task, bool card, const WorkflowListState &state,
    const WorkflowRowActions &actions, QWidget *context)
{
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    const bool busy = task.id && state.busyIds().contains(*task.id);
    // A busy table row gets the spinner alone; a busy card keeps its other buttons and swaps only
    // Run for it.
    if (busy && !card) {
        row->addWidget(smallSpinner(host));
        return host;
    }
    const bool owner = actions.isOwner(task);
    if (card) {
        auto *clock = iconButton(QStringLiteral("outlined/schedule"),
            owner ? (task.enabled ? localized(&AppLocalizations::enabled, "Enabled")
                                  : localized(&AppLocalizations::disabled, "Disabled"))
                  : QStringLiteral("Only owner can toggle schedule"),
            QStringLiteral("toggleButton"), host);
        // Others than the owner still see the clock, with a tooltip that says why it can't be
        // clicked.
        clock->setEnabled(owner);
        QObject::connect(
            clock, &QToolButton::clicked, context, [toggle = actions.toggleEnabled, task] { toggle(task); });
        row->addWidget(clock);
    }
    if (busy)
        row->addWidget(smallSpinner(host));
    else {
        auto *run = iconButton(QStringLiteral("filled/play_arrow"), localized(&AppLocalizations::run, "Run"),
            QStringLiteral("runButton"), host, MaterialColors::green800);
        QObject::connect(run, &QToolButton::clicked, context, [start = actions.run, task] { start(task); });
        row->addWidget(run);
    }
    auto *load = iconButton(QStringLiteral("filled/chat_bubble_outline"), QStringLiteral("Load into Chat"),
        QStringLiteral("loadButton"), host);
    QObject::connect(
        load, &QToolButton::clicked, context, [load = actions.loadIntoChat, task] { load(task); });
    row->addWidget(load);
    QToolButton *builder = nullptr;
    QToolButton *edit = nullptr;
    if (owner) {
        builder = iconButton(QStringLiteral("filled/account_tree"), QStringLiteral("Visual Builder"),
            QStringLiteral("builderButton"), host);
        QObject::connect(
            builder, &QToolButton::clicked, context, [open = actions.openBuilder, task] { open(task); });
        edit = iconButton(QStringLiteral("outlined/edit"), localized(&AppLocalizations::edit, "Edit"),
            QStringLiteral("editButton"), host);
        QObject::connect(
            edit, &QToolButton::clicked, context, [open = actions.openEditor, task] { open(task, false); });
        // The layout order differs between card and table, and buttonsInOrder() follows that
        // order, not the order of creation.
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
    QObject::connect(
        copy, &QToolButton::clicked, context, [open = actions.openEditor, task] { open(task, true); });
    row->addWidget(copy);
    if (owner) {
        auto *remove = iconButton(QStringLiteral("outlined/delete"),
            localized(&AppLocalizations::deleteLabel, "Delete"), QStringLiteral("deleteButton"), host,
            SmallWidgets::deleteRed());
        QObject::connect(
            remove, &QToolButton::clicked, context, [drop = actions.remove, task] { drop(task); });
        row->addWidget(remove);
    }
    row->addStretch(1);
    return host;
}

QList<QWidget *> buttonsInOrder(QWidget *root)
{
    QList<QWidget *> found;
    const auto take = [&found](QWidget *w) {
        // isHidden() is true only for a widget hidden itself, so buttons are also found before
        // their window is shown.
        if (qobject_cast<QAbstractButton *>(w) && w->isEnabled() && !w->isHidden()
            && !w->testAttribute(Qt::WA_TransparentForMouseEvents))
            found.append(w);
    };
    // A std::function, because the lambda has to call itself by name. A null layout ends the
    // recursion, which covers spacers and widgets without a layout.
    std::function<void(QLayout *)> walk = [&](QLayout *layout) {
        for (int i = 0; layout && i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *w = item->widget()) {
                if (qobject_cast<QAbstractButton *>(w))
                    take(w);
                else if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget())
                    walk(area->widget()->layout());
                else
                    walk(w->layout());
            } else {
                walk(item->layout());
            }
        }
    };
    if (root && qobject_cast<QAbstractButton *>(root))
        take(root);
    else if (root)
        walk(root->layout());
    return found;
}

} // namespace WorkflowRows

namespace {

// As the chips were drawn as labels: 11 px text, 6 px on either side inside
// a 1 px line, 1 px above and below; 4 px between chips, 2 px beside and
// 4 px above and below the whole.
constexpr int ChipPadding = 6;
constexpr int ChipGap = 4;
constexpr QMargins ChipsMargins { 2, 4, 2, 4 };

} // namespace

// Without a shared width cache the widget makes its own, so m_widths is not null afterwards. Only
// Fit::all asks the layout for a height that depends on the width; a cell reports its full height
// in sizeHint().
AgentChips::AgentChips(
    const WorkflowRows::Shown &row, Fit fit, std::shared_ptr<Widths> widths, QWidget *parent)
    : QWidget(parent)
    , m_root(row.task)
    , m_tasks(row.tasks)
    , m_fit(fit)
    , m_widths(widths ? std::move(widths) : std::make_shared<Widths>())
{
    setObjectName(QStringLiteral("agentChips"));
    if (fit == Fit::all) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

// Compares the pointers, not the contents: the same index costs nothing, another one drops the
// cached sizes and repaints. The root workflow stays as given to the constructor.
void AgentChips::setTasks(std::shared_ptr<const TaskRules::TaskIndex> tasks)
{
    if (tasks == m_tasks)
        return;
    m_tasks = std::move(tasks);
    forget();
}

void AgentChips::forget()
{
    m_widest.reset();
    // A width of -1 marks the height as not worked out yet.
    m_heightFor = { -1, 0 };
    updateGeometry();
    update();
}

void AgentChips::changeEvent(QEvent *event)
{
    // The shared widths need no clearing here, since arrange() checks them against the font. The
    // palette matters because it picks the shade of teal.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange)
        forget();
    QWidget::changeEvent(event);
}

QFont AgentChips::chipFont() const
{
    QFont small = font();
    small.setPixelSize(11);
    return small;
}

// The cache is keyed by name only, so metrics must be of the font that arrange() has just checked
// it against.
int AgentChips::textWidth(const QString &name, const QFontMetrics &metrics) const
{
    const auto known = m_widths->of.constFind(name);
    if (known != m_widths->of.constEnd())
        return *known;
    const int width = metrics.horizontalAdvance(name);
    m_widths->of.insert(name, width);
    return width;
}

// The returned height covers only the chips handed out so far, so it is the full height only if
// place accepts every one and most sets no limit. Without a task list nothing is placed and the
// height is 0.
int AgentChips::arrange(int width, qsizetype most, const std::function<bool(const Chip &)> &place) const
{
    if (!m_tasks)
        return 0;
    // The widths known are of one font: the cards' and the table's chips
    // share them, and a font change starts them again.
    const QFont small = chipFont();
    const QString key = small.key();
    if (m_widths->font != key) {
        m_widths->font = key;
        m_widths->of.clear();
    }
    const QFontMetrics metrics(small);
    // The 4 are 1 px of line and 1 px of space, above and below.
    const int chipHeight = metrics.height() + 4;
    const int left = ChipsMargins.left();
    // Leaves at least 1 px of room, however narrow the widget is.
    const int right = std::max(left + 1, width - ChipsMargins.right());
    int x = left;
    int y = ChipsMargins.top();
    qsizetype placed = 0;
    bool any = false;
    TaskRules::visitOrchestrationMembers(m_root, *m_tasks, [&](const TaskModel &member) {
        const int natural = textWidth(member.name, metrics) + 2 * (ChipPadding + 1);
        // With a width of 100, right is 98. A 40 px name makes a chip of 54 px, from 2 to 56; the
        // next would start at 60 and end at 114, so it wraps. The test x > left keeps a name wider
        // than the line from leaving an empty line before it.
        if (x > left && x + natural > right) {
            x = left;
            y += chipHeight + ChipGap;
        }
        // A name wider than the room there is ends in an ellipsis.
        const int chipWidth = std::min(natural, right - x);
        Chip chip { member.name, QRect(x, y, chipWidth, chipHeight) };
        if (chipWidth < natural)
            chip.text = metrics.elidedText(member.name, Qt::ElideRight, chipWidth - 2 * (ChipPadding + 1));
        x += chipWidth + ChipGap;
        any = true;
        ++placed;
        return !place(chip) || (most >= 0 && placed >= most);
    });
    return any ? y + chipHeight + ChipsMargins.bottom() : ChipsMargins.top() + ChipsMargins.bottom();
}

QSize AgentChips::sizeHint() const
{
    // As a flow of chips: as wide as its widest chip (of those a cell can
    // show, in a cell) and one line high; a card asks for its height.
    if (!m_widest) {
        int widest = 0;
        // At this width no name is cut short, so each chip has its natural width.
        arrange(QWIDGETSIZE_MAX, -1, [&](const Chip &chip) {
            widest = std::max(widest, chip.rect.width());
            return true;
        });
        m_widest = widest;
    }
    const int width = *m_widest + ChipsMargins.left() + ChipsMargins.right();
    // A table row is as tall as its chips at that width (the cell is then
    // wider, and its chips stand side by side where they fit).
    if (m_fit == Fit::cell)
        return { width, heightForWidth(width) };
    const int chipHeight = QFontMetrics(chipFont()).height() + 4;
    return { width, chipHeight + ChipsMargins.top() + ChipsMargins.bottom() };
}

QSize AgentChips::minimumSizeHint() const
{
    if (m_fit == Fit::cell)
        return sizeHint();
    // Narrower than the widest chip on purpose of the layout: it may shrink the widget to 18 px,
    // and arrange() then shortens the names.
    return { 2 * (ChipPadding + 1) + ChipsMargins.left() + ChipsMargins.right(), sizeHint().height() };
}

int AgentChips::heightForWidth(int width) const
{
    // Remembers the last width only, which spares laying out all chips again when the same width
    // is asked for repeatedly.
    if (m_heightFor.first != width)
        m_heightFor = { width, arrange(width, -1, [](const Chip &) { return true; }) };
    return m_heightFor.second;
}

QStringList AgentChips::shownNames() const
{
    QStringList names;
    arrange(width(), -1, [&](const Chip &chip) {
        // Chips come from top to bottom, so the first one starting below the widget ends the walk.
        // A line cut off by the lower edge still counts.
        if (chip.rect.top() >= height())
            return false;
        names.append(chip.text);
        return true;
    });
    return names;
}

void AgentChips::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(chipFont());
    // Teal as text: a shade that reads at 4.5:1 on either ground.
    const QColor teal = TaskListLook::darkPalette(this) ? MaterialColors::teal300 : MaterialColors::teal700;
    const QRect area = event->rect();
    arrange(width(), -1, [&](const Chip &chip) {
        if (chip.rect.top() > area.bottom())
            return false;
        // A chip above the painted area is skipped, but the walk goes on, since later ones may lie
        // inside it.
        if (!chip.rect.intersects(area))
            return true;
        painter.setPen(QPen(teal, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1 px line on whole pixels and keeps it within the chip's
        // rectangle.
        const QRectF frame = QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = std::min<qreal>(8, frame.height() / 2);
        painter.drawRoundedRect(frame, radius, radius);
        // The same inset that arrange() added to the text's width, so an uncut name just fits.
        painter.drawText(chip.rect.adjusted(ChipPadding + 1, 1, -(ChipPadding + 1), -1),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.text);
        return true;
    });
}
