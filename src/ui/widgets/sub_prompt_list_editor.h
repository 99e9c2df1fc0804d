#pragma once

#include "records/mcp_models.h"
#include "records/sub_prompt_types.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class LongLineChips;
struct StepTextChip;
class QLabel;
class QToolButton;
class QVBoxLayout;
class TextController;
class ToolsChecklistButton;
class ToolStopButton;

// The text field of one step: grows with its text between a minimum and a
// maximum number of lines. What the field could not lay out at once goes in
// whole into a chip that stands in its place: a text of FoldTextChars
// characters or more (a large paste) as one chip, else each line of
// FoldLineChars or more (a minified document, a log line, base64). Laying
// out such a line takes the field seconds per 100,000 characters, and a
// megabyte of short lines a tenth of a second. A chip is typed around,
// selected, deleted and undone like one character; copying or reading the
// text gives what it holds as it came.
class StepTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int FoldLineChars = 5000;
    static constexpr int FoldTextChars = 20000;
    // Where the field's edge is drawn, inside its border, and the text's
    // margin inside the area within the edge.
    static constexpr int EdgeInset = 1;
    static constexpr int TextMargin = 3;

    StepTextEdit(int minLines, int maxLines, QWidget *parent = nullptr);
    ~StepTextEdit() override;
    void setLineRange(int minLines, int maxLines);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text with what each chip holds in its place.
    QString text() const;
    // Replaces the text, into chips as a paste would go.
    void setText(const QString &text);
    // Chips in the field now.
    int chipCount() const;
    // What a chip shows for what it holds.
    static QString chipLabel(const QString &text);
    // What each chip in the field shows now: the lines of a chip of
    // megabytes are counted on a worker, its characters shown meanwhile.
    QStringList chipLabels() const;
    // Chips whose lines are being counted.
    int countsUnderWay() const { return m_countsUnderWay; }

Q_SIGNALS:
    // The field took another height to fit its lines.
    void heightFitted();
    // A chip's lines were counted.
    void chipsCounted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    void insetFrame();
    void fitHeight();
    // Inserts text at the cursor, into chips where it must, as one undo step.
    void insertFolded(QTextCursor &cursor, const QString &text);
    // The text of document positions [from, to), chips expanded.
    QString expanded(int from, int to) const;
    // What the chip of this format holds.
    static QString heldText(const QTextFormat &format);
    void countLinesAside(const std::shared_ptr<StepTextChip> &chip);
    int m_minLines;
    int m_maxLines;
    LongLineChips *m_chips = nullptr;
    int m_countsUnderWay = 0;
};

// One editable step row: its text, tool restriction and stop flag.
struct SubPromptEntry {
    StepTextEdit *edit = nullptr;
    std::optional<QStringList> enabledTools;
    bool stopAfterTool = false;
    QWidget *row = nullptr;
    QLabel *stepLabel = nullptr;
    QWidget *separator = nullptr;
    ToolsChecklistButton *toolsButton = nullptr;
    ToolStopButton *stopButton = nullptr;
    QToolButton *addButton = nullptr;
    QToolButton *removeButton = nullptr;

    SubPromptStep toStep() const;
};

// Edits a multi-step prompt as step rows while the prompt stays one string in
// the step text format, held by the caller's controller. Every change in a
// row rewrites the whole string at once; a write into the controller by
// anybody else rebuilds the rows, unless it gives the text they already hold.
// Restrictions naming tools that no server offers right now are kept as they
// are: servers may still be connecting.
class SubPromptListEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int NarrowBelow = 560;
    static inline const QString ContinueHint
        = QStringLiteral("Continue... use ${prompt_result} or ${tool_result} to inject prior step output");

    SubPromptListEditor(TextController *controller, QList<ToolGroup> toolGroups, int minLines, int maxLines,
        QString hintText, bool enabled, QWidget *parent = nullptr);
    ~SubPromptListEditor() override;

    void setController(TextController *controller);
    void setToolGroups(QList<ToolGroup> toolGroups);
    void setHintText(const QString &hintText);
    void setEditorEnabled(bool enabled);
    bool editorEnabled() const { return m_enabled; }

    int rowCount() const { return int(m_entries.size()); }
    const SubPromptEntry &entry(int i) const { return m_entries[i]; }
    // Focus into the last row with the cursor at its end.
    void focusEnd();
    // The rows' controls in reading order: each row's text, then its buttons.
    QList<QWidget *> controlsInOrder() const;

    // Row operations, as the row buttons run them.
    void _addEntryAfter(int i);
    void _removeEntry(int i);
    void _setStopAfterTool(int i, bool value);
    void _setEnabledTools(int i, std::optional<QStringList> tools);
    // Opens row i's tool checklist as the tools button does.
    void openRowToolChecklist(int i);

Q_SIGNALS:
    // A row's text field took another height: a scroll area around the
    // editor fits itself again.
    void rowResized();
    // Rows were added, removed or made anew (their controls are new).
    void rowsChanged();

private:
    QList<SubPromptStep> _parse(const QString &text) const;
    QString _serialize() const;
    void _onEntryChanged();
    void _onExternalWrite();
    void _rebuildFromController();
    SubPromptEntry makeEntry(const SubPromptStep &step);
    void disposeEntry(SubPromptEntry &entry);
    int indexOfRow(const QWidget *row) const;
    void refreshRows();
    bool hasTools() const;
    bool isCompact() const;

    QPointer<TextController> m_controller;
    QList<ToolGroup> m_groups;
    int m_minLines;
    int m_maxLines;
    QString m_hint;
    bool m_enabled;
    QList<SubPromptEntry> m_entries;
    bool m_isWriting = false;
    QVBoxLayout *m_layout = nullptr;
};
