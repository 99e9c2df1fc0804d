/*
 * Works the step editor through its widgets and compares the result with the plain text in a
 * TextController, which is the form the steps are kept in. A line "++#++" divides two steps and
 * may carry options: [NT:a|b] limits the tools, [STOP] stops after a tool call. A Fixture binds
 * window, controller and editor, so that a test can change either side and read the other. The
 * tests cover typing, writes from outside, large pastes folded into chips, adding and removing
 * rows, and the tool checklist, which opens as a dialog or, in a narrow window, as a bottom sheet.
 */
#include "core/run_aside.h"
#include "ui/widgets/app_style.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"
#include "ui/widgets/tool_checklist.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Only "stations" gets a description; the other tools are entered with an empty optional, so both
// cases occur in one group.
ToolGroup group(const QString &name, const QStringList &tools)
{
    ToolGroup g { name, tools, {} };
    for (const QString &tool : tools)
        g.toolDescriptions.insert(
            tool, tool == u"stations" ? std::optional<QString>(u"List stations"_qs) : std::nullopt);
    return g;
}

// Four tools in two groups, which is where the "n/4" tooltips and the count of 4 in the search
// test come from.
QList<ToolGroup> servers()
{
    return { group(u"Palvane"_qs, { u"stations"_qs, u"echo"_qs, u"report"_qs }),
        group(u"PDF"_qs, { u"html2pdf"_qs }) };
}

// A window of the given width holding an editor bound to a controller.
struct Fixture {
    explicit Fixture(const QString &text, QList<ToolGroup> groups = servers(), int width = 800)
    {
        // Set before the editor exists, so the editor has to take its first rows from a text
        // already there.
        controller.setText(text);
        window.resize(width, 600);
        auto *layout = new QVBoxLayout(&window);
        editor = new SubPromptListEditor(
            &controller, std::move(groups), 1, 4, u"Type a message"_qs, true, &window);
        layout->addWidget(editor);
        layout->addStretch(1);
        window.show();
        // Keyboard focus needs an active window; hasFocus() would be false without it.
        QApplication::setActiveWindow(&window);
    }
    // Looks the row up anew on each call, since a write from outside can replace the rows.
    StepTextEdit *edit(int i) const { return editor->entry(i).edit; }

    QWidget window;
    TextController controller;
    // Belongs to the window as a child widget, which deletes it.
    SubPromptListEditor *editor = nullptr;
};

// Finds the checklist among the application's windows by object name, or returns null. A dialog
// already closed but not yet deleted is hidden and does not count.
QDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"toolChecklistDialog" && w->isVisible())
            return static_cast<QDialog *>(w);
    }
    return nullptr;
}

} // namespace

class TestSubPromptListEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Drawn as the program draws them.
    void initTestCase() { QApplication::setStyle(new AppStyle); }
    void typingKeepsRowsAndCursor();
    void externalWrites();
    void largePasteArrivesWhole_data();
    void largePasteArrivesWhole();
    void pasteOfMegabytesIsCountedAside_data();
    void pasteOfMegabytesIsCountedAside();
    void longLinesHeldInChips_data();
    void longLinesHeldInChips();
    void chipEditing();
    void addAndRemoveRows();
    void stopToggleOnSingleStep();
    void withoutToolsNoToolsButton();
    void disabledEditor();
    void checklistCommits_data();
    void checklistCommits();
    void unknownToolsAreNeverPruned();
    void checklistSearch();
    void checklistShowsEveryRowWhenThereIsRoom();
    void narrowOpensSheet_data();
    void narrowOpensSheet();
};

void TestSubPromptListEditor::typingKeepsRowsAndCursor()
{
    Fixture f(u"first\n++#++\nsecond"_qs);
    QCOMPARE(f.editor->rowCount(), 2);
    // Kept to compare later: typing changes the controller, and that change must not come back and
    // rebuild the rows, or cursor and focus would be lost.
    StepTextEdit *row0 = f.edit(0);
    StepTextEdit *row1 = f.edit(1);
    row1->setFocus();
    QTextCursor cursor = row1->textCursor();
    cursor.setPosition(3); // "sec|ond"
    row1->setTextCursor(cursor);
    QTest::keyClicks(row1, u"XY"_qs);

    QCOMPARE(f.controller.text(), u"first\n++#++\nsecXYond"_qs);
    QCOMPARE(f.edit(0), row0);
    QCOMPARE(f.edit(1), row1);
    // Two characters typed at position 3 leave the cursor at 5.
    QCOMPARE(row1->textCursor().position(), 5);
    QVERIFY(row1->hasFocus());

    // The cursor of this row was never moved and stands at 0, so the character lands in front.
    QTest::keyClicks(row0, u"!"_qs);
    QCOMPARE(f.controller.text(), u"!first\n++#++\nsecXYond"_qs);
}

void TestSubPromptListEditor::externalWrites()
{
    Fixture f(u"a\n++#++\nb"_qs);

    // Any other text replaces all rows.
    f.controller.setText(u"x\n++#++[NT:echo]\ny\n++#++[STOP]\nz"_qs);
    // Options belong to the step after their divider: [NT:echo] applies to "y" at index 1, [STOP]
    // to "z" at index 2.
    QCOMPARE(f.editor->rowCount(), 3);
    QCOMPARE(f.edit(0)->toPlainText(), u"x"_qs);
    QCOMPARE(f.edit(2)->toPlainText(), u"z"_qs);
    // No value means no restriction, while an empty list means that no tool is allowed; hence the
    // optional around the list.
    QCOMPARE(f.editor->entry(1).enabledTools, std::optional<QStringList>(QStringList { u"echo"_qs }));
    QVERIFY(f.editor->entry(2).stopAfterTool);

    f.controller.clear();
    // Empty text still makes one row, an empty one, so there is a field to type in.
    QCOMPARE(f.editor->rowCount(), 1);
    QCOMPARE(f.edit(0)->toPlainText(), QString());
}

void TestSubPromptListEditor::largePasteArrivesWhole_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("oneLine");
    QTest::addRow("100 KB of lines") << 100 * 1024 << false;
    QTest::addRow("1 MB of lines") << 1024 * 1024 << false;
    QTest::addRow("100 KB in one line") << 100 * 1024 << true;
    QTest::addRow("1 MB in one line") << 1024 * 1024 << true;
}

void TestSubPromptListEditor::largePasteArrivesWhole()
{
    QFETCH(int, bytes);
    QFETCH(bool, oneLine);
    QString text;
    // Adds whole lines until the size is reached, so the text may run slightly past it. The number
    // in front makes each line different, and a lost or doubled piece would show in the
    // comparison.
    for (int line = 1; text.size() < bytes; ++line)
        text += QStringLiteral("%1: a pasted log line with a few words on it, as long as most are%2")
                    .arg(line, 6)
                    .arg(oneLine ? QStringLiteral(" ") : QStringLiteral("\n"));
    Fixture f(u"Look at this:"_qs);
    QApplication::clipboard()->setText(text);
    StepTextEdit *edit = f.edit(0);
    edit->setFocus();
    // The cursor starts at the front, where the paste would land before "Look at this:".
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.controller.text(), u"Look at this:"_qs + text);
    QCOMPARE(f.editor->rowCount(), 1);
    // The field never holds what it would take long to lay out: a paste this
    // large stands in one chip.
    QCOMPARE(edit->chipCount(), 1);
    // QTextBlock::length() counts the end of the paragraph too, so a block may hold at most
    // FoldLineChars - 1 characters of its own.
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() <= StepTextEdit::FoldLineChars);
    // The row stays within its line range, and typing goes on after the paste.
    QVERIFY(edit->height() < 200);
    QTest::keyClicks(edit, u"!"_qs);
    QVERIFY(f.controller.text().endsWith(u"!"_qs));
}

void TestSubPromptListEditor::pasteOfMegabytesIsCountedAside_data()
{
    QTest::addColumn<QString>("text");
    QString lines;
    // The loop can overshoot by part of a line; the 64 spare characters leave room for that
    // without another allocation.
    lines.reserve(10 * 1024 * 1024 + 64);
    while (lines.size() < 10 * 1024 * 1024)
        lines += u"a pasted log line, as long as most are\n"_qs;
    QTest::addRow("10 MB of lines") << lines;
    QTest::addRow("10 MB in one line") << QString(10 * 1024 * 1024, u'b');
}

// A paste of megabytes is in the field and its controller when the paste
// returns; the count of its lines, which reads all of it, runs on a worker
// while the window goes on answering: a zero-timer set before the paste
// fires with the count still under way, the chip showing its characters,
// and the chip shows its lines once they are counted.
void TestSubPromptListEditor::pasteOfMegabytesIsCountedAside()
{
    QFETCH(QString, text);
    Fixture f(QString(), {});
    StepTextEdit *edit = f.edit(0);
    edit->setFocus();
    QApplication::clipboard()->setText(text);
    // The counter covers the whole program and keeps what earlier tests added, so only its growth
    // is checked.
    const quint64 asideBefore = asideWorksStarted();
    // Stays -1 until the timer has fired, since 0 is a possible count.
    int underWayWhenFired = -1;
    QStringList labelsWhenFired;
    // The lambda refers to local variables, so the test must not return before it has run; the
    // QTRY_VERIFY below waits for it.
    QTimer::singleShot(0, edit, [&] {
        underWayWhenFired = edit->countsUnderWay();
        labelsWhenFired = edit->chipLabels();
    });
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // No event loop runs between the key and this check, so the text must be complete as soon as
    // the paste returns.
    QCOMPARE(f.controller.text(), text);
    QCOMPARE(edit->chipCount(), 1);
    QVERIFY(asideWorksStarted() > asideBefore);
    // Waiting runs the event loop, which lets the timer fire.
    QTRY_VERIFY(underWayWhenFired >= 0);
    QCOMPARE(underWayWhenFired, 1);
    // The beginning shared by both rows: the single line has 10,485,760 characters, the other text
    // 268,866 lines of 39, which makes 10,485,774.
    const QString characters = u"  (10,485,7"_qs;
    QCOMPARE(labelsWhenFired.size(), 1);
    QVERIFY2(labelsWhenFired.first().contains(characters) && !labelsWhenFired.first().contains(u"lines"_qs),
        qPrintable(labelsWhenFired.first()));
    // The count reaches the chip through the event loop, so this waits before the final label is
    // compared.
    QTRY_COMPARE(edit->countsUnderWay(), 0);
    QCOMPARE(edit->chipLabels(), QStringList { StepTextEdit::chipLabel(text) });
}

void TestSubPromptListEditor::longLinesHeldInChips_data()
{
    const QString limit(StepTextEdit::FoldLineChars, u'x');
    // Together with the text above this marks the boundary: FoldLineChars characters go into a
    // chip, one fewer stays plain text.
    const QString under(StepTextEdit::FoldLineChars - 1, u'y');
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chips");
    QTest::addColumn<QString>("read"); // what the field gives back
    QTest::addRow("one short of the limit") << under << 0 << under;
    QTest::addRow("at the limit") << limit << 1 << limit;
    QTest::addRow("between short lines") << u"head\n"_qs + limit + u"\nmid\n"_qs + limit + u"\ntail"_qs << 2
                                         << u"head\n"_qs + limit + u"\nmid\n"_qs + limit + u"\ntail"_qs;
    // Outside a chip the field gives back "\n" for "\r\n". The controller written from outside
    // keeps "\r\n", as the last comparison of the test expects.
    QTest::addRow("line ends of another system") << limit + u"\r\nnext"_qs << 1 << limit + u"\nnext"_qs;
    QTest::addRow("a line of the step format")
        << u"first\n++#++\n"_qs + limit << 1 << u"first\n++#++\n"_qs + limit;
    // Here the length of the whole text matters, not that of a line: from FoldTextChars on it goes
    // into one chip, which keeps its "\r\n".
    QString large;
    while (large.size() < StepTextEdit::FoldTextChars)
        large += u"a short line\r\n"_qs;
    QTest::addRow("a large text of short lines, held as it came") << large << 1 << large;
}

void TestSubPromptListEditor::longLinesHeldInChips()
{
    QFETCH(QString, text);
    QFETCH(int, chips);
    QFETCH(QString, read);
    // Pasted, and written by somebody else (a prompt put back after a
    // refused send): the same chips, the text as it came.
    Fixture pasted(QString(), {});
    QApplication::clipboard()->setText(text);
    pasted.edit(0)->setFocus();
    QTest::keyClick(pasted.edit(0), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(pasted.edit(0)->chipCount(), chips);
    QCOMPARE(pasted.edit(0)->text(), read);
    QCOMPARE(pasted.controller.text(), read);

    Fixture written(QString(), {});
    written.controller.setText(text);
    // Chips are added up over the rows, because a written text with a divider in it is split into
    // steps, while the same text pasted stays in one field.
    int inChips = 0;
    for (int i = 0; i < written.editor->rowCount(); ++i)
        inChips += written.edit(i)->chipCount();
    QCOMPARE(inChips, chips);
    QCOMPARE(written.controller.text(), text);
}

void TestSubPromptListEditor::chipEditing()
{
    const QString line = QString(StepTextEdit::FoldLineChars * 3, u'q') + u"END"_qs;
    Fixture f(u"See:"_qs, {});
    StepTextEdit *edit = f.edit(0);
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(line);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->chipCount(), 1);
    // It shows the start of its line and how long it is.
    QVERIFY(StepTextEdit::chipLabel(line).startsWith(u"qqqq"_qs));
    // Three times FoldLineChars plus 3 for "END": 3 x 5,000 + 3 = 15,003. Another limit changes
    // this figure.
    QVERIFY(StepTextEdit::chipLabel(line).endsWith(u"(15,003 characters)"_qs));

    // Typed after and before it, the text stays plain.
    QTest::keyClicks(edit, u"!"_qs);
    // The controller gets the full line in place of the chip, so its readers never see that the
    // field folded it.
    QCOMPARE(f.controller.text(), u"See:"_qs + line + u"!"_qs);
    edit->moveCursor(QTextCursor::StartOfLine);
    QTest::keyClicks(edit, u">"_qs);
    QCOMPARE(f.controller.text(), u">See:"_qs + line + u"!"_qs);

    // Copying gives the line as it came.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u">See:"_qs + line + u"!"_qs);

    // One Backspace takes the whole chip; undo brings it back.
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // The Backspace before this one took the "!"; this one takes the chip.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(f.controller.text(), u">See:"_qs);
    QCOMPARE(edit->chipCount(), 0);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    // Compares the beginning only, leaving open whether the same undo also restores the "!".
    QVERIFY(f.controller.text().startsWith(u">See:"_qs + line));
    QCOMPARE(edit->chipCount(), 1);
}

void TestSubPromptListEditor::addAndRemoveRows()
{
    Fixture f(u"only"_qs);
    const SubPromptEntry &first = f.editor->entry(0);
    // isVisibleTo() asks whether the widget would show along with the window, so it does not
    // depend on the window being on screen.
    QVERIFY(!first.removeButton->isVisibleTo(&f.window));
    QVERIFY(!first.separator->isVisibleTo(&f.window));

    QTest::mouseClick(first.addButton, Qt::LeftButton);
    QCOMPARE(f.editor->rowCount(), 2);
    // The new step is empty, so the text ends right after its divider.
    QCOMPARE(f.controller.text(), u"only\n++#++\n"_qs);
    const SubPromptEntry &second = f.editor->entry(1);
    QVERIFY(second.removeButton->isVisibleTo(&f.window));
    QCOMPARE(second.stepLabel->text(), u"Step 2"_qs);
    QCOMPARE(second.edit->placeholderText(), SubPromptListEditor::ContinueHint);
    QCOMPARE(second.enabledTools, std::nullopt);
    QVERIFY(!second.stopAfterTool);

    // Insert between: later rows are renumbered.
    QTest::keyClicks(second.edit, u"last"_qs);
    // Rows are fetched by index again after a change, since the index of a later row moves when
    // one is inserted or removed.
    QTest::mouseClick(f.editor->entry(0).addButton, Qt::LeftButton);
    QCOMPARE(f.editor->rowCount(), 3);
    QCOMPARE(f.editor->entry(2).stepLabel->text(), u"Step 3"_qs);
    // The step between is empty and leaves a blank line between the two dividers.
    QCOMPARE(f.controller.text(), u"only\n++#++\n\n++#++\nlast"_qs);

    QTest::mouseClick(f.editor->entry(1).removeButton, Qt::LeftButton);
    // Index 1 again: with the empty step gone, "last" has moved up to it.
    QTest::mouseClick(f.editor->entry(1).removeButton, Qt::LeftButton);
    QCOMPARE(f.editor->rowCount(), 1);
    QCOMPARE(f.controller.text(), u"only"_qs);
    // The last remaining row cannot be removed, even by a direct call that bypasses the hidden
    // button.
    f.editor->_removeEntry(0);
    QCOMPARE(f.editor->rowCount(), 1);
}

void TestSubPromptListEditor::stopToggleOnSingleStep()
{
    Fixture f(u"Fetch data"_qs);
    ToolStopButton *stop = f.editor->entry(0).stopButton;
    QVERIFY(stop->toolTip().startsWith(u"Stop after tool call (off)"_qs));
    QTest::mouseClick(stop, Qt::LeftButton);
    // A single step without options is written without a divider. The option needs one to stand
    // on, so it appears in front of the first step and goes again when the option is switched off.
    QCOMPARE(f.controller.text(), u"++#++[STOP]\nFetch data"_qs);
    QVERIFY(f.editor->entry(0).stopButton->toolTip().startsWith(u"Stop after tool call (on)"_qs));
    QTest::mouseClick(f.editor->entry(0).stopButton, Qt::LeftButton);
    QCOMPARE(f.controller.text(), u"Fetch data"_qs);
}

void TestSubPromptListEditor::withoutToolsNoToolsButton()
{
    // A group without tools counts as no tools at all.
    Fixture f(u"a\n++#++\nb"_qs, { group(u"Empty"_qs, {}) });
    QVERIFY(!f.editor->entry(0).toolsButton->isVisibleTo(&f.window));
    QVERIFY(!f.editor->entry(1).toolsButton->isVisibleTo(&f.window));
    // Groups may arrive after the rows were built; the existing rows must then show their button.
    f.editor->setToolGroups(servers());
    QVERIFY(f.editor->entry(1).toolsButton->isVisibleTo(&f.window));
}

void TestSubPromptListEditor::disabledEditor()
{
    Fixture f(u"a\n++#++\nb"_qs);
    f.editor->setEditorEnabled(false);
    for (int i = 0; i < 2; ++i) {
        const SubPromptEntry &e = f.editor->entry(i);
        QVERIFY(!e.edit->isEnabled());
        QVERIFY(!e.toolsButton->isEnabled());
        QVERIFY(!e.stopButton->isEnabled());
        QVERIFY(!e.addButton->isEnabled());
        QVERIFY(!e.removeButton->isEnabled());
    }
    // Called directly, because the disabled button could not show whether the method itself
    // refuses.
    f.editor->openRowToolChecklist(0);
    QCOMPARE(openDialog(), nullptr);
}

void TestSubPromptListEditor::checklistCommits_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");

    // Ticking all offered tools removes the restriction rather than listing them, so the divider
    // disappears as well.
    QTest::addRow("every tool ticked: no restriction")
        << u"++#++[NT:echo]\nrun"_qs << u"all"_qs << u"run"_qs << u"Tools: 4/4"_qs;
    QTest::addRow("none ticked: empty restriction")
        << u"run"_qs << u"none"_qs << u"++#++[NT:]\nrun"_qs << u"Tools: 0/4"_qs;
    // Without a restriction everything starts ticked, so unticking one tool leaves the other
    // three, listed in the order of the groups.
    QTest::addRow("three ticked") << u"run"_qs << u"untick html2pdf"_qs
                                  << u"++#++[NT:stations|echo|report]\nrun"_qs << u"Tools: 3/4"_qs;
    QTest::addRow("dismissed: unchanged")
        << u"++#++[NT:echo]\nrun"_qs << u"dismiss"_qs << u"++#++[NT:echo]\nrun"_qs << u"Tools: 1/4"_qs;
}

void TestSubPromptListEditor::checklistCommits()
{
    QFETCH(QString, start);
    QFETCH(QString, action);
    Fixture f(start);
    // The click returns while the dialog is open, which lets the test go on and operate it.
    QTest::mouseClick(f.editor->entry(0).toolsButton, Qt::LeftButton);
    QDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), u"Tools — Step 1"_qs);
    auto *content = dialog->findChild<ToolSelectorContent *>();
    // "dismiss" matches none of these branches and changes nothing. For "untick html2pdf", mid(7)
    // cuts off "untick " and leaves the tool name.
    if (action == u"all")
        content->selectAllButton()->click();
    else if (action == u"none")
        content->noneButton()->click();
    else if (action.startsWith(u"untick "))
        content->checkBoxFor(action.mid(7))->click();
    if (action == u"dismiss")
        dialog->reject();
    else
        content->applyButton()->click();
    // Retried, as the dialog may take a few events to close.
    QTRY_COMPARE(openDialog(), nullptr);
    QTEST(f.controller.text(), "text");
    QTEST(f.editor->entry(0).toolsButton->toolTip(), "tooltip");
}

void TestSubPromptListEditor::unknownToolsAreNeverPruned()
{
    const QString text = u"++#++[NT:ghost|echo]\nstep one\n++#++[NT:ghost]\nstep two"_qs;
    // Starts without groups, so both names in the restriction are unknown at first.
    Fixture f(text, {});
    // Servers still connecting, then arriving without "ghost": the text stays.
    f.editor->setToolGroups({});
    f.editor->setToolGroups(servers());
    QCOMPARE(f.controller.text(), text);
    // This step allows only "ghost", which no server offers; it still counts as a restriction to
    // some tools, not to none.
    QCOMPARE(f.editor->entry(1).toolsButton->iconState(), ToolRestriction::IconState::someTools);

    // The checklist lists ghost apart, ticked; applying keeps it.
    f.editor->openRowToolChecklist(0);
    QDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *content = dialog->findChild<ToolSelectorContent *>();
    QVERIFY(content->checkBoxFor(u"ghost"_qs));
    QVERIFY(content->checkBoxFor(u"ghost"_qs)->isChecked());
    {
        // A ticked box shows its tick on the accent fill, not a plain square.
        QCheckBox *box = content->checkBoxFor(u"ghost"_qs);
        QStyleOptionButton option;
        option.initFrom(box);
        // The style knows where the indicator is drawn; the option carries the box's size and
        // state to it.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage picture = box->grab().toImage();
        const QColor fill = box->palette().color(QPalette::Highlight);
        int filled = 0;
        int tick = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
            for (int x = indicator.left(); x <= indicator.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // The three colour differences are added and must stay below 30: 9 off in each
                // channel gives 27 and still counts as fill, 10 in each does not. Bright pixels
                // that are not fill count as the tick.
                if (qAbs(c.red() - fill.red()) + qAbs(c.green() - fill.green()) + qAbs(c.blue() - fill.blue())
                    < 30)
                    ++filled;
                else if (c.lightness() > 230)
                    ++tick;
            }
        }
        // Both are needed: an empty box has too little fill, a plain filled square no bright
        // pixels.
        QVERIFY2(
            filled > 20 && tick > 6, qPrintable(QStringLiteral("%1 filled, %2 tick").arg(filled).arg(tick)));
    }
    // Every offered tool ticked as well: still not "all tools", ghost is extra.
    for (const QString &name : { u"stations"_qs, u"report"_qs, u"html2pdf"_qs })
        content->checkBoxFor(name)->click();
    // Offered tools are written in the order of their groups and unknown ones after them, so
    // "ghost" moves from first to last.
    content->applyButton()->click();
    QCOMPARE(f.controller.text(),
        u"++#++[NT:stations|echo|report|html2pdf|ghost]\nstep one\n++#++[NT:ghost]\nstep two"_qs);

    // Unticking it drops it.
    f.editor->openRowToolChecklist(1);
    dialog = openDialog();
    content = dialog->findChild<ToolSelectorContent *>();
    // It was the only tool allowed, so an empty restriction stays, which is not the same as none.
    content->checkBoxFor(u"ghost"_qs)->click();
    content->applyButton()->click();
    QVERIFY(f.controller.text().endsWith(u"++#++[NT:]\nstep two"_qs));
}

void TestSubPromptListEditor::checklistSearch()
{
    Fixture f(u"run"_qs);
    f.editor->openRowToolChecklist(0);
    QDialog *dialog = openDialog();
    auto *content = dialog->findChild<ToolSelectorContent *>();
    content->noneButton()->click();
    QCOMPARE(content->selectAllButton()->text(), u"Select all"_qs);

    QTest::keyClicks(content->searchField(), u"ReP"_qs);
    // "ReP" matches "report" regardless of case; the PDF group has no match and disappears from
    // the list.
    QCOMPARE(content->visibleGroupNames(), QStringList { u"Palvane"_qs });
    QVERIFY(content->checkBoxFor(u"report"_qs));
    // A tool filtered out has no check box to return, so null stands for "not shown".
    QCOMPARE(content->checkBoxFor(u"stations"_qs), nullptr);
    // The group's "All" takes only the tools shown.
    QCOMPARE(content->groupToggle(u"Palvane"_qs)->text(), u"All"_qs);
    content->groupToggle(u"Palvane"_qs)->click();
    // current() gives the ticked tools, and only the one shown was added.
    QCOMPARE(content->current(), QSet<QString> { u"report"_qs });
    QCOMPARE(content->groupToggle(u"Palvane"_qs)->text(), u"None"_qs);
    // "Select all" takes every tool, also the hidden ones.
    content->selectAllButton()->click();
    QCOMPARE(content->current().size(), 4);
    QCOMPARE(content->selectAllButton()->text(), u"All selected"_qs);
    // Closes the dialog, so that openDialog() cannot find it in a later test.
    dialog->reject();
}

// A list taller than the toolkit's 24 lines of text, with room for it in the
// dialog: every row shows, with no scroll bar for the last few pixels.
void TestSubPromptListEditor::checklistShowsEveryRowWhenThereIsRoom()
{
    QList<ToolGroup> groups;
    for (int g = 0; g < 3; ++g) {
        QStringList tools;
        for (int t = 0; t < 4; ++t)
            tools << QStringLiteral("tool_%1_%2").arg(g).arg(t);
        groups << group(QStringLiteral("Server %1").arg(g), tools);
    }
    Fixture f(u"run"_qs, groups);
    f.editor->openRowToolChecklist(0);
    QDialog *dialog = openDialog();
    // Heights are compared below, so the dialog must have its final layout first.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = dialog->findChild<QScrollArea *>(QStringLiteral("toolList"));
    // QScrollArea limits its own size hint to 24 text lines. Were the content not taller than
    // that, the checks below would pass without reaching the case.
    QVERIFY(list->widget()->sizeHint().height() > 24 * list->fontMetrics().height());
    QVERIFY(!list->verticalScrollBar()->isVisible());
    QVERIFY2(list->viewport()->height() >= list->widget()->sizeHint().height(),
        qPrintable(QStringLiteral("%1 of %2")
                       .arg(list->viewport()->height())
                       .arg(list->widget()->sizeHint().height())));
    dialog->reject();
}

void TestSubPromptListEditor::narrowOpensSheet_data()
{
    // The two rows stand on either side of the boundary: 560 is the first width with a dialog.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("sheet");
    QTest::addRow("559") << 559 << true;
    QTest::addRow("560") << 560 << false;
}

void TestSubPromptListEditor::narrowOpensSheet()
{
    QFETCH(int, width);
    QFETCH(bool, sheet);
    Fixture f(u"run"_qs, servers(), width);
    // The window system may apply the size late, and the choice depends on the width, so this
    // waits before opening.
    QTRY_COMPARE(f.window.width(), width);
    f.editor->openRowToolChecklist(0);
    // The sheet lives inside the window, while the dialog is a window of its own; exactly one of
    // them may exist.
    auto *bottom = f.window.findChild<BottomSheet *>(u"toolChecklistSheet"_qs);
    QCOMPARE(bottom != nullptr, sheet);
    QCOMPARE(openDialog() != nullptr, !sheet);
    if (!sheet) {
        openDialog()->reject();
        return;
    }
    QCOMPARE(bottom->heightFraction(), 0.8);
    // Applying from the sheet commits like the dialog.
    auto *content = bottom->findChild<ToolSelectorContent *>();
    content->noneButton()->click();
    content->applyButton()->click();
    QCOMPARE(f.controller.text(), u"++#++[NT:]\nrun"_qs);
}

QTEST_MAIN(TestSubPromptListEditor)
#include "tst_sub_prompt_list_editor.moc"
