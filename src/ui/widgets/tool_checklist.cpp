/*
 * Lets the user tick the tools a prompt step may use, and draws the two step buttons for tools and
 * for stopping. ToolSelectorContent keeps the ticked names in m_current; boxes and captions are a
 * view of it that refreshChecks() renews after a change, while rebuildList() makes the rows anew
 * for each search text. The selection leaves the checklist when Apply emits it, and
 * openToolChecklist() then turns it into a restriction for its caller's callback. The buttons hold
 * no link to the list: they paint the state their owner gives them.
 */
#include "ui/widgets/tool_checklist.h"

#include "ui/widgets/small_widgets.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/line_icons.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Shares the toggle maps with the group names, which are keys there too. The leading control
// character keeps it apart from a group that is itself called "unavailable".
const QString UnavailableKey = QStringLiteral("\x01unavailable");

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

const QColor kIconGrey(0x9E, 0x9E, 0x9E);
const QColor Orange(0xFB, 0x8C, 0x00);
const QColor StopOrange(0xF5, 0x7C, 0x00); // shade 700

} // namespace

// Builds the fixed parts once: title, search field, scroll area and action buttons. Just the rows
// inside m_list are replaced later. isSheet changes margins and dividers, nothing in how the
// selection works.
ToolSelectorContent::ToolSelectorContent(QList<ToolGroup> groups, QSet<QString> initialSelection,
    int stepIndex, QStringList unavailable, QColor accentColor, bool isSheet, QWidget *parent)
    : QWidget(parent)
    , m_groups(std::move(groups))
    , m_unavailable(std::move(unavailable))
    , m_current(std::move(initialSelection))
    , m_accent(accentColor)
{
    setObjectName(QStringLiteral("toolSelector"));
    m_allNames = ToolRestriction::offeredNames(m_groups);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(isSheet ? 16 : 0, isSheet ? 0 : 0, isSheet ? 16 : 0, isSheet ? 12 : 0);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(LineIcons::icon(LineIcons::Kind::wrench, m_accent).pixmap(20, 20));
    titleRow->addWidget(icon);
    // stepIndex counts from 0, the title from 1: index 0 reads "Step 1".
    auto *title = new QLabel(QStringLiteral("Tools — Step %1").arg(stepIndex + 1), this);
    title->setObjectName(QStringLiteral("toolSelectorTitle"));
    SmallWidgets::makeTitle(title);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    if (isSheet)
        layout->addWidget(divider(this));

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("toolSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search tools..."));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(LineIcons::icon(LineIcons::Kind::search, kIconGrey), QLineEdit::LeadingPosition);
    // Searching changes which rows exist, not m_current, so a tool ticked before the search stays
    // selected while its row is gone.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        rebuildList();
    });
    layout->addWidget(m_search);

    auto *scroll = new FormScrollArea(this);
    scroll->setObjectName(QStringLiteral("toolList"));
    m_listHost = new QWidget(scroll);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 4, 0, 4);
    m_list->setSpacing(0);
    scroll->setWidget(m_listHost);
    layout->addWidget(scroll, 1);
    if (isSheet)
        layout->addWidget(divider(this));

    auto *actions = new QHBoxLayout;
    m_selectAll = new QPushButton(this);
    m_selectAll->setObjectName(QStringLiteral("selectAllTools"));
    m_selectAll->setFlat(true);
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        // Takes all offered names, also those the search hides, and replaces the old set instead
        // of adding to it.
        m_current = QSet<QString>(m_allNames.cbegin(), m_allNames.cend());
        refreshChecks();
    });
    m_none = new QPushButton(QStringLiteral("None"), this);
    m_none->setObjectName(QStringLiteral("selectNoTools"));
    m_none->setFlat(true);
    connect(m_none, &QPushButton::clicked, this, [this] {
        m_current.clear();
        refreshChecks();
    });
    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    m_apply->setObjectName(QStringLiteral("applyTools"));
    // Apply answers the list; choosing all or none, focused or not, is no
    // default that Enter presses.
    m_apply->setDefault(true);
    m_selectAll->setAutoDefault(false);
    m_none->setAutoDefault(false);
    m_apply->setProperty("filled", true);
    // The whole selection goes out, including names that the current search does not show.
    connect(m_apply, &QPushButton::clicked, this, [this] { Q_EMIT applied(m_current); });
    actions->addWidget(m_selectAll);
    actions->addWidget(m_none);
    actions->addStretch(1);
    actions->addWidget(m_apply);
    layout->addLayout(actions);

    // Must come last: it fills m_list and ends in refreshChecks(), which sets the caption of
    // m_selectAll.
    rebuildList();
}

// Gives null when the tool has no row under the current search. A name listed in several groups
// has several boxes, and the first one added is returned.
QCheckBox *ToolSelectorContent::checkBoxFor(const QString &toolName) const
{
    const QList<QCheckBox *> boxes = m_boxes.value(toolName);
    return boxes.isEmpty() ? nullptr : boxes.first();
}

// Worked out from the groups and the query, not from the rows, so the "Unavailable" section is not
// among the names.
QStringList ToolSelectorContent::visibleGroupNames() const
{
    QStringList names;
    for (const ToolRestriction::VisibleGroup &group : ToolRestriction::visibleGroups(m_groups, m_query))
        names.append(group.name);
    return names;
}

// Appends a header with its toggle and one row per name, and registers them in the maps that
// refreshChecks() reads. The boxes and the toggle get their tick and caption there, so a caller
// has to run it afterwards.
void ToolSelectorContent::addGroup(const QString &title, const QStringList &names,
    const QMap<QString, std::optional<QString>> &descriptions, const QString &toggleKey)
{
    auto *header = new QWidget(m_listHost);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 10, 4, 2);
    auto *label = new QLabel(title.toUpper(), header);
    QFont small = label->font();
    small.setBold(true);
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    headerRow->addWidget(label, 1);
    auto *toggle = new QPushButton(header);
    toggle->setFlat(true);
    toggle->setObjectName(QStringLiteral("groupToggle"));
    headerRow->addWidget(toggle);
    m_groupToggles.insert(toggleKey, toggle);
    m_groupVisibleNames.insert(toggleKey, names);
    connect(toggle, &QPushButton::clicked, this, [this, toggleKey] {
        const QStringList shown = m_groupVisibleNames.value(toggleKey);
        // A partly ticked group is filled first: with 2 of 3 shown tools ticked, a click ticks all
        // 3 and the next click clears all 3. Tools of the group that the search hides are left as
        // they are.
        const bool allOn = std::all_of(
            shown.cbegin(), shown.cend(), [&](const QString &n) { return m_current.contains(n); });
        for (const QString &name : shown) {
            if (allOn)
                m_current.remove(name);
            else
                m_current.insert(name);
        }
        refreshChecks();
    });
    m_list->addWidget(header);

    for (const QString &name : names) {
        auto *row = new QWidget(m_listHost);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(8, 2, 4, 2);
        rowLayout->setSpacing(0);
        auto *box = new QCheckBox(name, row);
        // Ticked in the accent colour, drawn by the style with its tick (a
        // style sheet for the indicator replaced the tick by a plain square);
        // only the accent is set, the rest follows the theme.
        QPalette accent;
        accent.setColor(QPalette::Highlight, m_accent);
        box->setPalette(accent);
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) { setChecked(name, on); });
        rowLayout->addWidget(box);
        // A name missing from the map yields an empty optional, so such a tool gets a row without
        // a description line.
        const std::optional<QString> description = descriptions.value(name);
        if (description && !description->isEmpty()) {
            auto *sub = new QLabel(*description, row);
            sub->setWordWrap(true);
            sub->setContentsMargins(24, 0, 0, 0);
            QFont subFont = sub->font();
            subFont.setPointSizeF(subFont.pointSizeF() * 0.85);
            sub->setFont(subFont);
            sub->setForegroundRole(QPalette::PlaceholderText);
            rowLayout->addWidget(sub);
        }
        // Appends because two groups can list the same tool name; both boxes then stand for one
        // entry in m_current and are ticked together.
        m_boxes[name].append(box);
        m_list->addWidget(row);
    }
}

void ToolSelectorContent::rebuildList()
{
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // The stretch at the end is an item without a widget.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    // These maps hold plain pointers to the old rows. They are emptied before the new rows are
    // registered, or refreshChecks() would reach widgets that are due for deletion.
    m_boxes.clear();
    m_groupToggles.clear();
    m_groupVisibleNames.clear();
    for (const ToolRestriction::VisibleGroup &visible : ToolRestriction::visibleGroups(m_groups, m_query)) {
        const auto source = std::find_if(
            m_groups.cbegin(), m_groups.cend(), [&](const ToolGroup &g) { return g.name == visible.name; });
        addGroup(visible.name, visible.toolNames, source->toolDescriptions, visible.name);
    }
    QStringList unknown;
    QMap<QString, std::optional<QString>> notes;
    // Names the restriction holds but no group offers get a section of their own, so they can
    // still be seen and unticked. An empty query is contained in each name and lets them all
    // through.
    for (const QString &name : m_unavailable) {
        if (name.contains(m_query, Qt::CaseInsensitive)) {
            unknown.append(name);
            notes.insert(name, QStringLiteral("Not offered by any connected tool server"));
        }
    }
    if (!unknown.isEmpty())
        addGroup(QStringLiteral("Unavailable"), unknown, notes, UnavailableKey);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    m_list->addStretch(1);
    refreshChecks();
}

// Runs when the user toggles a box. The full refresh carries the change to other boxes of the same
// name and to the captions.
void ToolSelectorContent::setChecked(const QString &name, bool checked)
{
    if (checked)
        m_current.insert(name);
    else
        m_current.remove(name);
    refreshChecks();
}

void ToolSelectorContent::refreshChecks()
{
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it) {
        for (QCheckBox *box : it.value()) {
            // Without the blocker each changed box would emit toggled, which leads through
            // setChecked() back into this method while it is still looping.
            const QSignalBlocker block(box);
            box->setChecked(m_current.contains(it.key()));
        }
    }
    for (auto it = m_groupToggles.cbegin(); it != m_groupToggles.cend(); ++it) {
        const QStringList shown = m_groupVisibleNames.value(it.key());
        const bool allOn = std::all_of(
            shown.cbegin(), shown.cend(), [&](const QString &n) { return m_current.contains(n); });
        // The caption names what the next click does: "None" when all shown tools are ticked,
        // otherwise "All". It has to use the same test as the click handler.
        it.value()->setText(allOn ? QStringLiteral("None") : QStringLiteral("All"));
    }
    // Measured against the offered tools, whatever the search shows. With no tools offered the
    // test holds, and the caption reads "All selected".
    const bool everything = std::all_of(
        m_allNames.cbegin(), m_allNames.cend(), [&](const QString &n) { return m_current.contains(n); });
    m_selectAll->setText(everything ? QStringLiteral("All selected") : QStringLiteral("Select all"));
}

// Returns while the checklist is still open. onCommit runs later, when Apply is pressed; no other
// path here calls it, so a checklist closed without Apply changes nothing.
void openToolChecklist(QWidget *anchor, const QList<ToolGroup> &groups,
    const ToolRestriction::Restriction &restriction, int stepIndex, bool compact,
    std::function<void(ToolRestriction::Restriction)> onCommit)
{
    const QStringList unavailable = ToolRestriction::unavailableNames(restriction, groups);
    const QColor accent = anchor->palette().color(QPalette::Highlight);
    auto *content = new ToolSelectorContent(groups, ToolRestriction::startSelection(restriction, groups),
        stepIndex, unavailable, accent, compact);
    // Captures copies, since the caller's groups and restriction may be gone by the time the user
    // presses Apply.
    auto commit = [groups, unavailable, onCommit](const QSet<QString> &selection) {
        onCommit(ToolRestriction::commit(selection, groups, unavailable));
    };
    if (compact) {
        BottomSheet::Sizing sizing;
        auto *sheet = new BottomSheet(anchor, content, sizing);
        sheet->setObjectName(QStringLiteral("toolChecklistSheet"));
        QObject::connect(
            content, &ToolSelectorContent::applied, sheet, [sheet, commit](const QSet<QString> &selection) {
                sheet->finish();
                commit(selection);
            });
        sheet->open();
        return;
    }
    auto *dialog = new QDialog(anchor->window());
    dialog->setObjectName(QStringLiteral("toolChecklistDialog"));
    dialog->setWindowTitle(QStringLiteral("Tools — Step %1").arg(stepIndex + 1));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    content->setParent(dialog);
    content->setFixedWidth(480);
    content->setMaximumHeight(520);
    layout->addWidget(content);
    QObject::connect(
        content, &ToolSelectorContent::applied, dialog, [dialog, commit](const QSet<QString> &selection) {
            // With WA_DeleteOnClose, accept() hides the dialog and leaves its deletion to the
            // event loop, so the selection and the captured commit still exist for the next line.
            dialog->accept();
            commit(selection);
        });
    // open() makes the dialog modal to its window without blocking here, unlike exec().
    dialog->open();
}

ToolsChecklistButton::ToolsChecklistButton(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("stepToolsButton"));
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    refreshIcon();
}

// Keeps the icon state, so that changeEvent() can draw the icon again without the restriction or
// the groups.
void ToolsChecklistButton::setState(
    const ToolRestriction::Restriction &restriction, const QList<ToolGroup> &groups)
{
    m_state = ToolRestriction::iconState(restriction, groups);
    setToolTip(ToolRestriction::tooltip(restriction, groups));
    refreshIcon();
}

void ToolsChecklistButton::changeEvent(QEvent *event)
{
    // The icon is made in a colour picked from the palette and the enabled state, so it has to be
    // made again when either changes.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        refreshIcon();
    QToolButton::changeEvent(event);
}

void ToolsChecklistButton::refreshIcon()
{
    const QColor primary = palette().color(QPalette::Highlight);
    QIcon icon;
    switch (m_state) {
    case ToolRestriction::IconState::allTools:
        icon = LineIcons::icon(LineIcons::Kind::wrench, isEnabled() ? primary : kIconGrey);
        break;
    case ToolRestriction::IconState::noTools:
        icon = LineIcons::icon(LineIcons::Kind::blocked, kIconGrey);
        break;
    case ToolRestriction::IconState::someTools:
        icon = LineIcons::icon(LineIcons::Kind::checklist, isEnabled() ? Orange : kIconGrey);
        break;
    }
    setIcon(icon);
}

ToolStopButton::ToolStopButton(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("stepStopButton"));
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    // A click asks for the opposite value but does not take it on: m_on and the icon change when
    // the owner answers with setValue().
    connect(this, &QToolButton::clicked, this, [this] { Q_EMIT toggledByUser(!m_on); });
    refresh();
}

void ToolStopButton::setValue(bool on)
{
    m_on = on;
    refresh();
}

void ToolStopButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        refresh();
    QToolButton::changeEvent(event);
}

void ToolStopButton::refresh()
{
    // Being disabled outranks the value for the colour, but the shape still tells it: a disabled
    // button that is on shows the filled circle in grey.
    const QColor color = !isEnabled() ? kIconGrey : m_on ? StopOrange : palette().color(QPalette::Mid);
    setIcon(LineIcons::icon(m_on ? LineIcons::Kind::stopCircleFilled : LineIcons::Kind::stopCircle, color));
    setToolTip(m_on
            ? QStringLiteral(
                "Stop after tool call (on)\nTool result captured for ${tool_result} — not sent back to LLM")
            : QStringLiteral("Stop after tool call (off)\nTap to stop LLM loop after first tool call"));
}
