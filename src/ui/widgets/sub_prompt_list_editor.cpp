#include "ui/widgets/sub_prompt_list_editor.h"

#include "ui/widgets/line_icons.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "core/app_localizations.h"
#include "ui/widgets/tool_checklist.h"

#include "core/run_aside.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextObjectInterface>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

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

// ---- Long-line chips

// What a chip holds, shared by every copy of its format: the text as it
// came and the two parts of its label.
struct StepTextChip {
    QString text;
    QString start;
    QString size;
};

namespace {

constexpr int ChipObject = QTextFormat::UserObject + 1;
constexpr int ChipProperty = QTextFormat::UserProperty + 1; // a ChipHeld

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}

// What a chip shows: the start of its text as it reads, then how long it is.
QString chipStart(const QString &text)
{
    QString start = text.left(80).simplified();
    if (start.size() > 48)
        start = start.left(48) + QChar(0x2026);
    return start;
}

QString chipSize(qsizetype characters, qsizetype lines)
{
    const QLocale english(QLocale::English);
    if (lines == 1)
        return QStringLiteral("  (%1 characters)").arg(english.toString(characters));
    return QStringLiteral("  (%1 lines, %2 characters)")
        .arg(english.toString(lines), english.toString(characters));
}

qsizetype lineCount(const QString &text) { return text.count(QLatin1Char('\n')) + 1; }

QString chipSize(const QString &text) { return chipSize(text.size(), lineCount(text)); }

// A chip's lines are counted on a worker from this many characters: the
// count reads the whole text, and the label shows the characters meanwhile.
constexpr qsizetype CountAsideFrom = 256 * 1024;

// The chip's part of its format. Formats are hashed and compared whenever
// text goes in: by the chip they stand for, not by its megabytes of text.
struct ChipHeld {
    std::shared_ptr<StepTextChip> data;
    bool operator==(const ChipHeld &other) const { return data == other.data; }
};

std::shared_ptr<StepTextChip> chipOf(const QTextFormat &format)
{
    return format.property(ChipProperty).value<ChipHeld>().data;
}

// A text goes in whole as one chip; else its long lines do.
bool foldsWhole(const QString &text) { return text.size() >= StepTextEdit::FoldTextChars; }

bool needsChips(const QString &text)
{
    if (foldsWhole(text))
        return true;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineEnd(text.at(i)))
            lineStart = i + 1;
        else if (i + 1 - lineStart >= StepTextEdit::FoldLineChars)
            return true;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(ChipHeld)

// Draws each chip as a rounded label in its line: the start of the line it
// holds and its length. It sits on the baseline no higher than the font's
// ascent, so the line keeps the height of a line of text.
class LongLineChips : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit LongLineChips(StepTextEdit *edit)
        : QObject(edit)
        , m_edit(edit)
    {
    }

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const int room = std::max(80, m_edit->viewport()->width() - 2 * int(document->documentMargin()) - 4);
        const std::shared_ptr<StepTextChip> chip = chipOf(format);
        const QString label = chip ? chip->start + chip->size : QString();
        const int wanted = QFontMetrics(labelFont()).horizontalAdvance(label) + 2 * PadX;
        return QSizeF(std::min(wanted, room), QFontMetrics(m_edit->font()).ascent());
    }

    void drawObject(
        QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        const QFontMetrics metrics(m_edit->font());
        const QRectF chip = rect.adjusted(0, 0, 0, metrics.descent());
        const QPalette palette = m_edit->palette();
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlpha(40);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(palette.color(QPalette::Highlight), 1));
        painter->setBrush(fill);
        // A pixel apart from a chip in the line above or below.
        painter->drawRoundedRect(chip.adjusted(0.5, 1.5, -0.5, -1.5), 6, 6);
        painter->setPen(palette.color(QPalette::Text));
        painter->setFont(labelFont());
        // The length always shows; the start of the line takes what is left.
        const QFontMetrics label(labelFont());
        const std::shared_ptr<StepTextChip> held = chipOf(format);
        const QString size = held ? held->size : QString();
        const QRectF inside = chip.adjusted(PadX, 0, -PadX, 0);
        const QString start = label.elidedText(held ? held->start : QString(), Qt::ElideRight,
            int(inside.width()) - label.horizontalAdvance(size));
        painter->drawText(inside, Qt::AlignVCenter | Qt::AlignLeft, start + size);
        painter->restore();
    }

private:
    // Smaller than the text around it, so the label sits inside the chip's
    // frame within one line's height.
    QFont labelFont() const
    {
        QFont font = m_edit->font();
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * 0.85);
        else
            font.setPixelSize(std::max(8, int(font.pixelSize() * 0.85)));
        return font;
    }

    static constexpr int PadX = 8;
    StepTextEdit *m_edit;
};

// ---- StepTextEdit

StepTextEdit::StepTextEdit(int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_minLines(minLines)
    , m_maxLines(maxLines)
    , m_chips(new LongLineChips(this))
{
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    insetFrame();
    document()->documentLayout()->registerHandler(ChipObject, m_chips);
    connect(document(), &QTextDocument::contentsChanged, this, &StepTextEdit::fitHeight);
    fitHeight();
}

StepTextEdit::~StepTextEdit() = default;

void StepTextEdit::insetFrame()
{
    // The field draws its own edge, a pixel inside its border: at a
    // fractional scale (150 %) a field that sits on a half pixel loses the
    // pixel at each of its borders there, and with it the style's frame,
    // which is drawn on the border.
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(EdgeInset + 1, EdgeInset + 1, EdgeInset + 1, EdgeInset + 1);
    // The text where it was with the style's frame: the area moved in by
    // the inset, the text's own margin is as much smaller.
    document()->setDocumentMargin(TextMargin);
}

bool StepTextEdit::event(QEvent *event)
{
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::Polish) {
        // A style puts its frame back.
        if (frameShape() != QFrame::NoFrame) {
            insetFrame();
            fitHeight();
        }
    } else if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(
            QRectF(rect()).adjusted(EdgeInset + 0.5, EdgeInset + 0.5, -EdgeInset - 0.5, -EdgeInset - 0.5));
    }
    return handled;
}

QString StepTextEdit::chipLabel(const QString &text) { return chipStart(text) + chipSize(text); }

QString StepTextEdit::heldText(const QTextFormat &format)
{
    const std::shared_ptr<StepTextChip> chip = chipOf(format);
    return chip ? chip->text : QString();
}

void StepTextEdit::insertFolded(QTextCursor &cursor, const QString &text)
{
    const auto insertChip = [this, &cursor](const QString &held) {
        auto data = std::make_shared<StepTextChip>(StepTextChip { held, chipStart(held), QString() });
        if (held.size() < CountAsideFrom) {
            data->size = chipSize(held);
        } else {
            // Its characters at once, its lines once counted aside.
            data->size = chipSize(held.size(), 1);
            countLinesAside(data);
        }
        QTextCharFormat chip;
        chip.setObjectType(ChipObject);
        chip.setProperty(ChipProperty, QVariant::fromValue(ChipHeld { std::move(data) }));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), chip);
    };
    // Text next to a chip must not take on the chip's text.
    const QTextCharFormat plain
        = cursor.charFormat().hasProperty(ChipProperty) ? QTextCharFormat() : cursor.charFormat();
    cursor.beginEditBlock();
    if (foldsWhole(text)) {
        insertChip(text);
        cursor.setCharFormat(plain);
        cursor.endEditBlock();
        return;
    }
    qsizetype pending = 0; // start of the text not inserted yet
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineEnd(text.at(i)))
            continue;
        if (i - lineStart >= FoldLineChars) {
            if (lineStart > pending)
                cursor.insertText(text.mid(pending, lineStart - pending), plain);
            insertChip(text.mid(lineStart, i - lineStart));
            pending = i;
        }
        lineStart = i + 1;
    }
    if (pending < text.size())
        cursor.insertText(text.mid(pending), plain);
    cursor.setCharFormat(plain);
    cursor.endEditBlock();
}

QString StepTextEdit::expanded(int from, int to) const
{
    const QString plain = toPlainText();
    to = std::min<int>(to, int(plain.size()));
    // The pieces: plain text between chips, and what each chip holds. A
    // range that is one chip alone gives its text itself, not a copy: a
    // paste of megabytes is read on every change of the field.
    QList<QString> held;
    QList<qsizetype> heldAt;
    qsizetype size = 0;
    for (qsizetype i = plain.indexOf(QChar::ObjectReplacementCharacter, from); i >= 0 && i < to;
         i = plain.indexOf(QChar::ObjectReplacementCharacter, i + 1)) {
        QTextCursor cursor(document());
        cursor.setPosition(int(i) + 1);
        const QTextCharFormat format = cursor.charFormat();
        if (format.objectType() != ChipObject)
            continue;
        held.append(heldText(format));
        heldAt.append(i);
        size += held.last().size() - 1;
    }
    if (held.isEmpty())
        return from == 0 && to == plain.size() ? plain : plain.mid(from, to - from);
    if (held.size() == 1 && heldAt.first() == from && to == from + 1)
        return held.first();
    QString out;
    out.reserve(to - from + size);
    qsizetype at = from;
    for (qsizetype n = 0; n < held.size(); ++n) {
        out += QStringView(plain).mid(at, heldAt[n] - at);
        out += held[n];
        at = heldAt[n] + 1;
    }
    out += QStringView(plain).mid(at, to - at);
    return out;
}

QString StepTextEdit::text() const { return expanded(0, std::numeric_limits<int>::max()); }

void StepTextEdit::countLinesAside(const std::shared_ptr<StepTextChip> &chip)
{
    ++m_countsUnderWay;
    const std::weak_ptr<StepTextChip> counted = chip;
    // Watched by the field: a count that ends after the field is gone is
    // dropped with its watcher.
    auto *watcher = new QFutureWatcher<qsizetype>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, counted] {
        watcher->deleteLater();
        --m_countsUnderWay;
        // A chip gone from the field and its history is not drawn again.
        if (const std::shared_ptr<StepTextChip> data = counted.lock()) {
            data->size = chipSize(data->text.size(), watcher->result());
            // The label's width changed: the chip is laid out again.
            document()->markContentsDirty(0, document()->characterCount());
            viewport()->update();
        }
        Q_EMIT chipsCounted();
    });
    watcher->setFuture(runAside([text = chip->text] { return lineCount(text); }));
}

QStringList StepTextEdit::chipLabels() const
{
    QStringList labels;
    const QString plain = toPlainText();
    for (qsizetype i = plain.indexOf(QChar::ObjectReplacementCharacter); i >= 0;
         i = plain.indexOf(QChar::ObjectReplacementCharacter, i + 1)) {
        QTextCursor cursor(document());
        cursor.setPosition(int(i) + 1);
        if (const std::shared_ptr<StepTextChip> chip = chipOf(cursor.charFormat()))
            labels.append(chip->start + chip->size);
    }
    return labels;
}

void StepTextEdit::setText(const QString &text)
{
    if (!needsChips(text)) {
        setPlainText(text);
        return;
    }
    // As setPlainText leaves it: no undo history, the cursor at the start.
    setPlainText(QString());
    QTextCursor cursor(document());
    insertFolded(cursor, text);
    document()->clearUndoRedoStacks();
    moveCursor(QTextCursor::Start);
}

int StepTextEdit::chipCount() const
{
    const QString plain = toPlainText();
    int count = 0;
    for (qsizetype i = plain.indexOf(QChar::ObjectReplacementCharacter); i >= 0;
         i = plain.indexOf(QChar::ObjectReplacementCharacter, i + 1)) {
        QTextCursor cursor(document());
        cursor.setPosition(int(i) + 1);
        count += cursor.charFormat().objectType() == ChipObject ? 1 : 0;
    }
    return count;
}

void StepTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // Asked once: each ask of another program's clipboard is a transfer of
    // the whole text again.
    const QString text = source->text();
    if (text.isEmpty()) {
        // Text offered but none handed over: the toolkit gives up on a
        // transfer that takes longer than a few seconds (megabytes from a
        // slow program). Said, not swallowed.
        SnackBar::show(this,
            localized(&AppLocalizations::pasteNotTaken,
                QStringLiteral("The copied text is too large to paste: the clipboard did not hand it over in "
                               "time. Save it to a file and attach the file instead.")),
            SnackBar::Kind::failure, 8000);
        return;
    }
    if (!needsChips(text)) {
        QMimeData taken;
        taken.setText(text);
        QPlainTextEdit::insertFromMimeData(&taken);
        return;
    }
    QTextCursor cursor = textCursor();
    insertFolded(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData *StepTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(expanded(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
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
    // Typed next to a chip, a character would take on the chip's line.
    if (!event->text().isEmpty() && textCursor().charFormat().hasProperty(ChipProperty))
        setCurrentCharFormat(QTextCharFormat());
    QPlainTextEdit::keyPressEvent(event);
}

void StepTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void StepTextEdit::fitHeight()
{
    // Counted on the lines as laid out at the field's width, and only as far
    // as the most lines the field grows to: a changed block is not laid out
    // yet when the text changes, and a long paste has many thousand blocks.
    const int most = qMax(m_minLines, m_maxLines);
    auto *layout = qobject_cast<QPlainTextDocumentLayout *>(document()->documentLayout());
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && lines < most; block = block.next()) {
        if (layout && block.layout() && block.layout()->lineCount() == 0)
            layout->blockBoundingRect(block);
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    lines = qBound(m_minLines, lines, most);
    // The text's own margins, the room around the text area (the edge), and
    // two pixels more: a laid-out line takes a little more than the font's
    // line spacing, and a field one pixel short of its text scrolls.
    const int margins = int(document()->documentMargin() * 2) + frameWidth() * 2 + contentsMargins().top()
        + contentsMargins().bottom() + viewportMargins().top() + viewportMargins().bottom() + 2;
    const int wanted = lines * fontMetrics().lineSpacing() + margins;
    if (minimumHeight() != wanted || maximumHeight() != wanted) {
        setFixedHeight(wanted);
        Q_EMIT heightFitted();
    }
}

// ---- SubPromptEntry

SubPromptStep SubPromptEntry::toStep() const
{
    return SubPromptStep(edit->text(), enabledTools, stopAfterTool);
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
        Q_EMIT rowsChanged();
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

QList<QWidget *> SubPromptListEditor::controlsInOrder() const
{
    QList<QWidget *> controls;
    for (const SubPromptEntry &entry : m_entries)
        controls << entry.edit << entry.toolsButton << entry.stopButton << entry.addButton
                 << entry.removeButton;
    return controls;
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
    Q_EMIT rowsChanged();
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
    entry.edit->setText(step.text());
    column->addWidget(entry.edit);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    QWidget *row = entry.row;
    entry.toolsButton = new ToolsChecklistButton(entry.row);
    connect(entry.toolsButton, &QToolButton::clicked, this,
        [this, row] { openRowToolChecklist(indexOfRow(row)); });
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
    connect(entry.edit, &StepTextEdit::heightFitted, this, &SubPromptListEditor::rowResized);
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
    Q_EMIT rowsChanged();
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
    Q_EMIT rowsChanged();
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

void SubPromptListEditor::openRowToolChecklist(int i)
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

#include "sub_prompt_list_editor.moc"
