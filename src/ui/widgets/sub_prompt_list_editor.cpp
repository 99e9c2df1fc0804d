#include "ui/widgets/sub_prompt_list_editor.h"

#include "ui/widgets/line_icons.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/tool_checklist.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor Grey(0x9E, 0x9E, 0x9E);

QToolButton *iconButton(QWidget *parent, const QString &objectName, const QString &tooltip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    return button;
}

} // namespace

// ---- StepTextEdit

StepTextEdit::StepTextEdit(int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_minLines(minLines)
    , m_maxLines(maxLines)
{
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &StepTextEdit::fitHeight);
    fitHeight();
}

void StepTextEdit::setLineRange(int minLines, int maxLines)
{
    m_minLines = minLines;
    m_maxLines = maxLines;
    fitHeight();
}

QSize StepTextEdit::sizeHint() const { return QSize(200, height()); }

QSize StepTextEdit::minimumSizeHint() const { return QSize(60, height()); }

void StepTextEdit::keyPressEvent(QKeyEvent *event)
{
    // A single-line field has no line breaks.
    if (m_maxLines == 1 && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void StepTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void StepTextEdit::fitHeight()
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = qBound(m_minLines, lines, qMax(m_minLines, m_maxLines));
    const int margins = int(document()->documentMargin() * 2) + frameWidth() * 2 + contentsMargins().top()
        + contentsMargins().bottom();
    const int wanted = lines * fontMetrics().lineSpacing() + margins;
    if (height() != wanted)
        setFixedHeight(wanted);
}

// ---- SubPromptEntry

SubPromptStep SubPromptEntry::toStep() const
{
    return SubPromptStep(edit->toPlainText(), enabledTools, stopAfterTool);
}

// ---- SubPromptListEditor

SubPromptListEditor::SubPromptListEditor(TextController *controller, QList<ToolGroup> toolGroups,
    int minLines, int maxLines, QString hintText, bool enabled, QWidget *parent)
    : QWidget(parent)
    , m_groups(std::move(toolGroups))
    , m_minLines(minLines)
    , m_maxLines(maxLines)
    , m_hint(std::move(hintText))
    , m_enabled(enabled)
{
    setObjectName(QStringLiteral("subPromptListEditor"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setController(controller);
}

SubPromptListEditor::~SubPromptListEditor()
{
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    for (SubPromptEntry &entry : m_entries)
        disconnect(entry.edit, nullptr, this, nullptr);
}

void SubPromptListEditor::setController(TextController *controller)
{
    if (m_controller == controller && !m_entries.isEmpty())
        return;
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    connect(controller, &TextController::textChanged, this, &SubPromptListEditor::_onExternalWrite);
    if (m_entries.isEmpty()) {
        for (const SubPromptStep &step : _parse(controller->text())) {
            m_entries.append(makeEntry(step));
            m_layout->addWidget(m_entries.last().row);
        }
        refreshRows();
        return;
    }
    _rebuildFromController();
}

void SubPromptListEditor::setToolGroups(QList<ToolGroup> toolGroups)
{
    // No pruning: a name that no server offers now stays in the restriction
    // and shows as unavailable in the checklist.
    m_groups = std::move(toolGroups);
    refreshRows();
}

void SubPromptListEditor::setHintText(const QString &hintText)
{
    if (m_hint == hintText)
        return;
    m_hint = hintText;
    refreshRows();
}

void SubPromptListEditor::setEditorEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    refreshRows();
}

void SubPromptListEditor::focusEnd()
{
    StepTextEdit *edit = m_entries.last().edit;
    edit->setFocus();
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}

QList<SubPromptStep> SubPromptListEditor::_parse(const QString &text) const
{
    return parseSubPromptSteps(text);
}

QString SubPromptListEditor::_serialize() const
{
    QList<SubPromptStep> steps;
    for (const SubPromptEntry &entry : m_entries)
        steps.append(entry.toStep());
    return serializeSubPromptSteps(steps);
}

void SubPromptListEditor::_onEntryChanged()
{
    if (!m_controller)
        return;
    m_isWriting = true;
    m_controller->setText(_serialize());
    m_isWriting = false;
}

void SubPromptListEditor::_onExternalWrite()
{
    if (m_isWriting)
        return;
    _rebuildFromController();
}

void SubPromptListEditor::_rebuildFromController()
{
    if (!m_controller || m_controller->text() == _serialize())
        return;
    for (SubPromptEntry &entry : m_entries)
        disposeEntry(entry);
    m_entries.clear();
    for (const SubPromptStep &step : _parse(m_controller->text())) {
        m_entries.append(makeEntry(step));
        m_layout->addWidget(m_entries.last().row);
    }
    refreshRows();
}

SubPromptEntry SubPromptListEditor::makeEntry(const SubPromptStep &step)
{
    SubPromptEntry entry;
    entry.enabledTools = step.enabledTools();
    entry.stopAfterTool = step.stopAfterTool();
    entry.row = new QWidget(this);
    entry.row->setObjectName(QStringLiteral("stepRow"));
    auto *column = new QVBoxLayout(entry.row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    entry.separator = new QWidget(entry.row);
    auto *separatorRow = new QHBoxLayout(entry.separator);
    separatorRow->setContentsMargins(0, 8, 0, 0);
    const auto line = [&] {
        auto *frame = new QFrame(entry.separator);
        frame->setFrameShape(QFrame::HLine);
        frame->setStyleSheet(QStringLiteral("color: palette(mid);"));
        return frame;
    };
    separatorRow->addWidget(line(), 1);
    entry.stepLabel = new QLabel(entry.separator);
    entry.stepLabel->setObjectName(QStringLiteral("stepLabel"));
    QFont small = entry.stepLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    entry.stepLabel->setFont(small);
    separatorRow->addWidget(entry.stepLabel);
    separatorRow->addWidget(line(), 1);
    column->addWidget(entry.separator);

    entry.edit = new StepTextEdit(m_minLines, m_maxLines, entry.row);
    entry.edit->setObjectName(QStringLiteral("stepText"));
    entry.edit->setPlainText(step.text());
    column->addWidget(entry.edit);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    QWidget *row = entry.row;
    entry.toolsButton = new ToolsChecklistButton(entry.row);
    connect(
        entry.toolsButton, &QToolButton::clicked, this, [this, row] { _openToolChecklist(indexOfRow(row)); });
    buttons->addWidget(entry.toolsButton);
    entry.stopButton = new ToolStopButton(entry.row);
    connect(entry.stopButton, &ToolStopButton::toggledByUser, this,
        [this, row](bool on) { _setStopAfterTool(indexOfRow(row), on); });
    buttons->addWidget(entry.stopButton);
    buttons->addSpacing(4);
    entry.addButton
        = iconButton(entry.row, QStringLiteral("addStepButton"), QStringLiteral("Add step after this one"));
    connect(entry.addButton, &QToolButton::clicked, this, [this, row] { _addEntryAfter(indexOfRow(row)); });
    buttons->addWidget(entry.addButton);
    entry.removeButton
        = iconButton(entry.row, QStringLiteral("removeStepButton"), QStringLiteral("Remove this step"));
    connect(entry.removeButton, &QToolButton::clicked, this, [this, row] { _removeEntry(indexOfRow(row)); });
    buttons->addWidget(entry.removeButton);
    column->addLayout(buttons);

    // Attach: every keystroke rewrites the caller's text at once.
    connect(entry.edit, &QPlainTextEdit::textChanged, this, &SubPromptListEditor::_onEntryChanged);
    entry.row->show();
    return entry;
}

void SubPromptListEditor::disposeEntry(SubPromptEntry &entry)
{
    disconnect(entry.edit, nullptr, this, nullptr);
    m_layout->removeWidget(entry.row);
    entry.row->hide();
    entry.row->deleteLater();
}

int SubPromptListEditor::indexOfRow(const QWidget *row) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].row == row)
            return i;
    }
    return -1;
}

bool SubPromptListEditor::hasTools() const
{
    return std::any_of(
        m_groups.cbegin(), m_groups.cend(), [](const ToolGroup &g) { return !g.toolNames.isEmpty(); });
}

bool SubPromptListEditor::isCompact() const { return window()->width() < NarrowBelow; }

void SubPromptListEditor::refreshRows()
{
    const bool tools = hasTools();
    const QColor primary = palette().color(QPalette::Highlight);
    const QColor error(0xD3, 0x2F, 0x2F);
    for (int i = 0; i < m_entries.size(); ++i) {
        SubPromptEntry &entry = m_entries[i];
        entry.separator->setVisible(i > 0);
        entry.stepLabel->setText(QStringLiteral("Step %1").arg(i + 1));
        entry.edit->setPlaceholderText(i == 0 ? m_hint : ContinueHint);
        entry.edit->setEnabled(m_enabled);
        entry.edit->setLineRange(m_minLines, m_maxLines);
        entry.toolsButton->setVisible(tools);
        entry.toolsButton->setEnabled(m_enabled);
        entry.toolsButton->setState(entry.enabledTools, m_groups);
        entry.stopButton->setEnabled(m_enabled);
        entry.stopButton->setValue(entry.stopAfterTool);
        entry.addButton->setEnabled(m_enabled);
        entry.addButton->setIcon(LineIcons::icon(LineIcons::Kind::addCircle, m_enabled ? primary : Grey));
        entry.removeButton->setVisible(i > 0);
        entry.removeButton->setEnabled(m_enabled);
        entry.removeButton->setIcon(LineIcons::icon(LineIcons::Kind::removeCircle, m_enabled ? error : Grey));
    }
}

void SubPromptListEditor::_addEntryAfter(int i)
{
    if (i < 0 || i >= m_entries.size())
        return;
    m_entries.insert(i + 1, makeEntry(SubPromptStep()));
    m_layout->insertWidget(i + 1, m_entries[i + 1].row);
    refreshRows();
    m_entries[i + 1].edit->setFocus();
    _onEntryChanged();
}

void SubPromptListEditor::_removeEntry(int i)
{
    if (m_entries.size() < 2 || i < 0 || i >= m_entries.size())
        return;
    disposeEntry(m_entries[i]);
    m_entries.removeAt(i);
    refreshRows();
    _onEntryChanged();
}

void SubPromptListEditor::_setStopAfterTool(int i, bool value)
{
    if (i < 0 || i >= m_entries.size())
        return;
    m_entries[i].stopAfterTool = value;
    refreshRows();
    _onEntryChanged();
}

void SubPromptListEditor::_setEnabledTools(int i, std::optional<QStringList> tools)
{
    if (i < 0 || i >= m_entries.size())
        return;
    m_entries[i].enabledTools = std::move(tools);
    refreshRows();
    _onEntryChanged();
}

void SubPromptListEditor::_openToolChecklist(int i)
{
    if (i < 0 || i >= m_entries.size() || !m_enabled)
        return;
    QPointer<SubPromptListEditor> self(this);
    QPointer<QWidget> row = m_entries[i].row;
    openToolChecklist(this, m_groups, m_entries[i].enabledTools, i, isCompact(),
        [self, row](ToolRestriction::Restriction restriction) {
            // The rows may have been rebuilt while the checklist was open.
            if (!self || !row)
                return;
            self->_setEnabledTools(self->indexOfRow(row), std::move(restriction));
        });
}
