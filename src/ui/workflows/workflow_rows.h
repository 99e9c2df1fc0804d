#pragma once

#include "workflows/task_rules.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class WorkflowListState;

// What the buttons of a workflow's row or card do; the list screen fills
// them in.
struct WorkflowRowActions {
    std::function<bool(const TaskModel &)> isOwner;
    std::function<void(const TaskModel &)> run;
    std::function<void(const TaskModel &)> loadIntoChat;
    std::function<void(const TaskModel &)> toggleEnabled;
    std::function<void(const TaskModel &)> openDetails;
    std::function<void(const TaskModel &)> openBuilder;
    std::function<void(const TaskModel &, bool isCopy)> openEditor;
    std::function<void(const TaskModel &)> remove;
};

// The pieces a table row and a card share.
namespace WorkflowRows {

// Everything one row or card shows: its workflow (the buttons act on this
// copy), whether an action on it is under way, and the task list its agents
// are looked up in, one for all rows (a row holds no list of its agents: in
// a chain of workflows each would hold all those below it).
struct Shown {
    TaskModel task;
    bool busy = false;
    std::shared_ptr<const TaskRules::TaskIndex> tasks;
};
QList<Shown> shownRows(const QList<TaskModel> &listed,
    const std::shared_ptr<const TaskRules::TaskIndex> &tasks, const QSet<qint64> &busyIds);
// Whether a row shows the same as another: its workflow, its action under
// way and the names of its first `members` agents (all when negative). A
// row is made again only when it does not.
bool sameShown(const Shown &a, const Shown &b, qsizetype members = -1);

// For each wanted row, the index of the shown row it keeps (same workflow),
// or -1 for a row to make (WorkflowList::keptRows).
QList<int> keptRows(const QList<Shown> &shown, const QList<Shown> &wanted);
// For each of `count` shown rows, whether keptRows keeps it.
QList<bool> staying(const QList<int> &kept, qsizetype count);

// The buttons of a workflow (a card's first toggles its schedule); a
// workflow with an action under way shows a spinner instead of Run.
QWidget *actions(const TaskModel &task, bool card, const WorkflowListState &state,
    const WorkflowRowActions &actions, QWidget *context);
// The number of agents a workflow has, itself included.
qsizetype memberCount(const Shown &row);
// The lock a private workflow's name carries, in its row and on its card.
QLabel *privateLock(QWidget *parent);
// The buttons under root that a key can reach (enabled, taking clicks), in
// the order they are laid out: the order Tab goes through them.
QList<QWidget *> buttonsInOrder(QWidget *root);

} // namespace WorkflowRows

// The names of a workflow's agents as chips, drawn by one widget however
// many there are, wrapping onto further lines: a table row as tall as the
// chips at the width of the widest, a card as tall as they need at its
// width. It draws only the chips in the area being painted, and reads the
// names from the row's task list as it draws, so a kept row is given the
// new list in place.
class AgentChips : public QWidget
{
    Q_OBJECT
public:
    enum class Fit { cell, all };
    // The widths of names in the chips' font, shared by a view's chips.
    struct Widths {
        QString font;
        QHash<QString, int> of;
    };
    AgentChips(
        const WorkflowRows::Shown &row, Fit fit, std::shared_ptr<Widths> widths, QWidget *parent = nullptr);

    void setTasks(std::shared_ptr<const TaskRules::TaskIndex> tasks);
    // The names drawn at the widget's size, in order.
    QStringList shownNames() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_fit == Fit::all; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Chip {
        QString text; // elided to the room there is
        QRect rect;
    };
    // Lays the chips out at `width` from the top, handing each to place
    // until it returns false or `most` were placed (all when negative);
    // the height they take.
    int arrange(int width, qsizetype most, const std::function<bool(const Chip &)> &place) const;
    QFont chipFont() const;
    // Of the font arrange has checked the widths against.
    int textWidth(const QString &name, const QFontMetrics &metrics) const;
    void forget();

    TaskModel m_root;
    std::shared_ptr<const TaskRules::TaskIndex> m_tasks;
    Fit m_fit;
    std::shared_ptr<Widths> m_widths;
    mutable std::optional<int> m_widest;
    mutable std::pair<int, int> m_heightFor { -1, 0 };
};
