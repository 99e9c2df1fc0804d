/*
 * Draws a strip with one tab per agent and an add button from the shared edit state, and turns
 * clicks back into requests on that state. Its changed signal leads to a refresh, which either
 * rebuilds the strip or just rewrites the label texts. Selecting and adding go straight to the
 * state, while deleting is only asked for through a signal carrying the agent's key. The strip
 * keeps no selection of its own, and its label list must match the agents index for index.
 */
#include "ui/workflows/task_edit_agent_tabs.h"

#include "icons/app_icons.h"
#include "ui/widgets/theme_palette.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "workflows/task_edit_state.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

TaskEditAgentTabs::TaskEditAgentTabs(TaskEditState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("agentTabStrip"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    connect(&state, &TaskEditState::changed, this, &TaskEditAgentTabs::refresh);
    // Needs the layout set above, because rebuilding fetches it back through layout() and fills
    // it.
    rebuild();
}

void TaskEditAgentTabs::refresh(TaskEditState::Changes what)
{
    using S = TaskEditState;
    // The selected look is fixed when a tab is built, so a new selection needs a rebuild just as a
    // changed agent list does.
    if (what & (S::Agents | S::Selection | S::Task | S::Other)) {
        rebuild();
        return;
    }
    // Indexes the agents by label position, which holds only as long as every change to the agent
    // list is reported with one of the flags above.
    for (int i = 0; i < m_labels.size(); ++i) {
        const QString label = m_state.tabLabel(m_state.subagents().at(i).localKey);
        if (m_labels[i] && m_labels[i]->text() != label)
            m_labels[i]->setText(label);
    }
}

void TaskEditAgentTabs::rebuild()
{
    // The cast holds because the constructor installs a QHBoxLayout and nothing here replaces it.
    auto *outer = static_cast<QHBoxLayout *>(layout());
    // Out of the tree at once, deleted later: a button in it may have asked
    // for this.
    while (QLayoutItem *item = outer->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it leaves its widget alone, which is
        // why the widget is dealt with separately.
        delete item;
    }
    // The old labels go with the old scroll area; keeping them would shift the new ones away from
    // their agents' indexes.
    m_labels.clear();

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *tabs = new QWidget;
    auto *row = new QHBoxLayout(tabs);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor grey = palette().color(QPalette::PlaceholderText);
    for (int i = 0; i < m_state.subagents().size(); ++i) {
        const bool selected = i == m_state.selectedAgentIndex();
        const QColor color = selected ? TaskEditParts::kAccent : grey;
        auto *tab = new QFrame(tabs);
        // The index in the name is read back by eventFilter() on a click, and the style sheet
        // selects by this name so that the border stays off the child widgets.
        tab->setObjectName(QStringLiteral("agentTab%1").arg(i));
        tab->setCursor(Qt::PointingHandCursor);
        tab->setStyleSheet(selected ? QStringLiteral("QFrame#agentTab%1 { border-bottom: 3px solid %2; }")
                                          .arg(i)
                                          .arg(TaskEditParts::kAccent.name())
                                    : QString());
        auto *tabRow = new QHBoxLayout(tab);
        tabRow->setContentsMargins(8, 4, 4, 4);
        auto *icon = new QLabel(tab);
        icon->setPixmap(AppIcons::pixmap(
            i == 0 ? AppIcons::Glyph::Workflows : AppIcons::Glyph::Robot, color, 16, devicePixelRatioF()));
        tabRow->addWidget(icon);
        auto *label = new QLabel(m_state.tabLabel(m_state.subagents().at(i).localKey), tab);
        label->setObjectName(QStringLiteral("agentTabLabel%1").arg(i));
        label->setStyleSheet(QStringLiteral("color: %1; %2")
                                 .arg((selected ? TaskEditParts::accentText(this) : grey).name(),
                                     selected ? "font-weight: bold;" : ""));
        tabRow->addWidget(label);
        m_labels.append(label);
        // Labels ignore mouse events, so a release on the icon or text passes up to this frame and
        // its filter.
        tab->installEventFilter(this);
        // The first agent gets no delete button, so the strip offers no way to remove it.
        if (i > 0) {
            auto *remove = new QToolButton(tab);
            remove->setObjectName(QStringLiteral("deleteAgent%1").arg(i));
            remove->setAutoRaise(true);
            remove->setIcon(AppIcons::icon(AppIcons::Glyph::Close, grey));
            remove->setIconSize(QSize(12, 12));
            remove->setToolTip(QStringLiteral("Delete Agent"));
            // The key still names the right agent if positions shift before the click; an index
            // might not.
            const QString key = m_state.subagents()[i].localKey;
            connect(remove, &QToolButton::clicked, this, [this, key] { Q_EMIT deleteRequested(key); });
            tabRow->addWidget(remove);
        }
        row->addWidget(tab);
    }
    row->addStretch(1);
    scroll->setWidget(tabs);
    // Measured only once the tabs are filled in: a size hint of 30 gives a strip 42 high.
    scroll->setFixedHeight(tabs->sizeHint().height() + 12);
    outer->addWidget(scroll, 1);
    auto *add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addAgentButton"));
    add->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/add_circle"), TaskEditParts::kAccent));
    add->setIconSize(QSize(24, 24));
    add->setAutoRaise(true);
    add->setToolTip(QStringLiteral("Add Agent to Chain"));
    connect(add, &QToolButton::clicked, this, [this] { m_state._addSubagent(); });
    outer->addWidget(add);
    // Each rebuild makes new buttons, so the focus order is set again; a strip that is itself a
    // top-level window, as when built without a parent, skips this.
    if (!isWindow())
        TaskEditParts::chainFocusAfter(this);
}

bool TaskEditAgentTabs::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QString name = watched->objectName();
        // The label names share the tab prefix, so they are ruled out explicitly.
        if (name.startsWith(QLatin1String("agentTab")) && !name.startsWith(QLatin1String("agentTabLabel"))) {
            bool ok = false;
            // The prefix is 8 characters long, so "agentTab2" leaves "2" and selects the agent at
            // index 2.
            const int index = name.mid(8).toInt(&ok);
            if (ok && index >= 0 && index < m_state.subagents().size())
                m_state.selectAgent(m_state.subagents().at(index).localKey);
            // The tab isn't touched after selecting, since the state's signal may already have
            // rebuilt the strip and taken it out.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
