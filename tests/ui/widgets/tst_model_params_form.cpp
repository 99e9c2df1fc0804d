/*
 * Feeds a ModelParamsForm with key presses and mouse clicks and checks what comes back through the
 * callbacks of its Spec. spec() builds a description whose lambdas append to a Calls record held
 * by the test, which reads the record after acting on the shown form. A flat index from 0 to 7
 * ties the two sides together: edits() returns the line edits in the same order in which the
 * lambdas number them. The record has to be declared before the form, because the lambdas keep a
 * reference to it.
 */
#include "ui/widgets/model_params_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

// What the form reported through its callbacks.
struct Calls {
    QList<std::pair<int, QString>> edits; // field index (numbers 0-3, sampling 4-7), text
    // Flag index and the state it was switched to.
    QList<std::pair<int, bool>> toggles;
    // Title and text handed to showInfo.
    QList<std::pair<QString, QString>> infos;
};

// Number fields and Top K / Top P with help below, seed and repeat penalty
// with an info button.
ModelParamsForm::Spec spec(Calls &calls, bool readOnly)
{
    ModelParamsForm::Spec s;
    s.readOnly = readOnly;
    const char *const numbers[]
        = { "Temperature", "Max Tokens", "Max Tool Output Size (chars)", "Token Warning Threshold" };
    // The bound comes from the form, so the array above needs an entry for each number field.
    for (int i = 0; i < ModelParamsForm::NumberCount; ++i) {
        const QString label = QString::fromLatin1(numbers[i]);
        // The object name is made from the label, giving "number_Temperature" for the first field,
        // by which the typing test finds it. The lambda copies i, which is gone once the loop
        // ends, and refers to calls, which stays.
        s.numbers[i] = { QStringLiteral("number_") + label, label, label + QStringLiteral(" note"),
            QStringLiteral("0 - 9"), label + QStringLiteral(" tip"), QString::number(i),
            [&calls, i](const QString &t) {
                calls.edits.append({ i, t });
            } };
    }
    const char *const sampling[] = { "Top K", "Top P", "Seed", "Repeat Penalty" };
    for (int i = 0; i < ModelParamsForm::SamplingCount; ++i) {
        const QString label = QString::fromLatin1(sampling[i]);
        const bool info = i >= 2;
        // Help and info exclude each other here: Top K gets a help text and an empty info, Seed an
        // empty help and an info text.
        s.sampling[i] = { label, info ? QString() : label + QStringLiteral(" help"),
            info ? label + QStringLiteral(" info") : QString(), {}, QString(), [&calls, i](const QString &t) {
                // Sampling fields are numbered after the four number fields, so Seed, with i = 2,
                // reports as 6, its place in edits().
                calls.edits.append({ 4 + i, t });
            } };
    }
    // Even flags start on and odd ones off, so switching is tested in both directions.
    for (int i = 0; i < ModelParamsForm::FlagCount; ++i)
        s.flags[i] = { i % 2 == 0, [&calls, i](bool on) { calls.toggles.append({ i, on }); } };
    s.showInfo = [&calls](const QString &title, const QString &text) { calls.infos.append({ title, text }); };
    return s;
}

// Number fields first, then sampling: the position in this list has to equal the index that the
// callbacks report.
QList<QLineEdit *> edits(const ModelParamsForm &form)
{
    QList<QLineEdit *> all;
    for (int i = 0; i < ModelParamsForm::NumberCount; ++i)
        all.append(form.numberEdit(i));
    for (int i = 0; i < ModelParamsForm::SamplingCount; ++i)
        all.append(form.samplingEdit(i));
    return all;
}

// True when a label with exactly this text can be seen. isVisible() is false as long as a parent
// is hidden, so the form must be shown first.
bool showsLabel(const QWidget &form, const QString &text)
{
    for (const QLabel *label : form.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible())
            return true;
    }
    return false;
}

} // namespace

class TestModelParamsForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typingReachesEachFieldsCallback()
    {
        Calls calls;
        ModelParamsForm form(spec(calls, false));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<QLineEdit *> all = edits(form);
        for (int i = 0; i < all.size(); ++i) {
            QLineEdit *edit = all[i];
            edit->setFocus();
            // With the old text selected, the first key replaces it; otherwise the starting text
            // would stay mixed with the typed one.
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("7%1").arg(i));
            // Two keys may give two reports, so only the last one is compared: field 6 ends with {
            // 6, "76" }.
            QCOMPARE(calls.edits.last(), std::make_pair(i, QStringLiteral("7%1").arg(i)));
        }
        // Texts from code are not edits.
        const qsizetype typed = calls.edits.size();
        // setText() makes QLineEdit emit textChanged but not textEdited; the unchanged count shows
        // that the form keeps the two apart.
        form.numberEdit(0)->setText(QStringLiteral("1.5"));
        QCOMPARE(calls.edits.size(), typed);

        QLineEdit *temperature = form.findChild<QLineEdit *>(QStringLiteral("number_Temperature"));
        QCOMPARE(temperature, form.numberEdit(0));
        QCOMPARE(temperature->toolTip(), QStringLiteral("Temperature tip"));
        // Comparing pointers shows that the object name and the accessor lead to the same widget.
        QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("topKField")), form.samplingEdit(0));
        QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("repeatPenaltyField")), form.samplingEdit(3));
        QCOMPARE(form.samplingEdit(1)->accessibleName(), QStringLiteral("Top P"));
        QVERIFY(showsLabel(form, QStringLiteral("Token Warning Threshold note")));
        QVERIFY(showsLabel(form, QStringLiteral("Top P help")));
        // A field with info text has a button instead of help below.
        QVERIFY(!showsLabel(form, QStringLiteral("Seed info")));
        const QList<QToolButton *> infos = form.findChildren<QToolButton *>();
        QCOMPARE(infos.size(), 2);
        // Clicking the second button rather than the first shows that a button passes on the title
        // and text of its own field.
        QTest::mouseClick(infos.last(), Qt::LeftButton);
        // The buttons come in the fields' order.
        QCOMPARE(calls.infos,
            (QList<std::pair<QString, QString>> {
                { QStringLiteral("Repeat Penalty"), QStringLiteral("Repeat Penalty info") } }));
    }

    void togglingAFlagReportsIt()
    {
        Calls calls;
        ModelParamsForm form(spec(calls, false));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (int i = 0; i < ModelParamsForm::FlagCount; ++i) {
            QCheckBox *check = form.flagCheck(i);
            QCOMPARE(check->isChecked(), i % 2 == 0);
            // QCheckBox answers only to clicks on its indicator or text, so the default click in
            // the centre could miss a box stretched wide. A point 8 pixels in from the left, at
            // half height, lands on the indicator.
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
            // The report carries the new state, the opposite of the start: { 0, false } for flag
            // 0, { 1, true } for flag 1.
            QCOMPARE(calls.toggles.last(), std::make_pair(i, i % 2 != 0));
        }
        // A flag that reported twice would pass the check of the last entry but fail this count.
        QCOMPARE(calls.toggles.size(), ModelParamsForm::FlagCount);
    }

    void readOnlyFormIsInert()
    {
        Calls calls;
        ModelParamsForm form(spec(calls, true));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (QLineEdit *edit : edits(form)) {
            const QString before = edit->text();
            edit->setFocus();
            QTest::keyClicks(edit, QStringLiteral("12"));
            QCOMPARE(edit->text(), before);
            // Read-only rather than disabled: the text can still be selected and copied.
            QVERIFY(edit->isReadOnly());
        }
        for (int i = 0; i < ModelParamsForm::FlagCount; ++i) {
            QCheckBox *check = form.flagCheck(i);
            QVERIFY(!check->isEnabled());
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
            QCOMPARE(check->isChecked(), i % 2 == 0);
            // Not even a change from code reaches the caller.
            check->setChecked(!check->isChecked());
        }
        // Checked once after both loops, so these cover every key and click above. A disabled box
        // still emits toggled() on setChecked(), so an empty list means the form does not pass
        // that signal on.
        QVERIFY(calls.edits.isEmpty());
        QVERIFY(calls.toggles.isEmpty());
    }

    void flagTextsInOrder()
    {
        // The three lists run parallel and are indexed by flag; a further flag needs an entry in
        // each of them.
        const QStringList titles
            = { QStringLiteral("Small Language Model (SLM)"), QStringLiteral("Multi-Modal Model"),
                  QStringLiteral("Thinking / Reasoning"), QStringLiteral("Native Tool Call"),
                  QStringLiteral("Safe Tool Call"), QStringLiteral("Tool Parameter Auto-Recovery") };
        const QStringList subtitles = {
            QStringLiteral("Use a shorter, directive system prompt that forces immediate tool calls. "
                           "Recommended for local/small models (Ollama, Phi, Mistral-small, etc.)."),
            QStringLiteral(
                "Enable multi-modal capabilities (vision, audio, etc.) if supported by the model."),
            QStringLiteral("Enable reasoning tokens / hide internal reasoning (<think>...</think>) in "
                           "responses for cleaner output."),
            QStringLiteral("Use provider native tool calling API instead of prompt-based tool formatting."),
            QStringLiteral("Validate and sanitize tool call arguments and schemas before invocation."),
            QStringLiteral(
                "Automatically repair missing or malformed tool arguments based on function schema."),
        };
        const QStringList names = { QStringLiteral("slmCheck"), QStringLiteral("multimodalCheck"),
            QStringLiteral("thinkingCheck"), QStringLiteral("nativeToolCallCheck"),
            QStringLiteral("safeToolCallCheck"), QStringLiteral("autoRecoveryCheck") };
        Calls calls;
        ModelParamsForm form(spec(calls, false));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Starts below zero, so that a first box at y = 0 also passes the strict comparison.
        int lastY = -1;
        for (int i = 0; i < ModelParamsForm::FlagCount; ++i) {
            QCheckBox *check = form.flagCheck(i);
            QCOMPARE(check->text(), titles[i]);
            QCOMPARE(check->objectName(), names[i]);
            QCOMPARE(ModelParamsForm::flagSubtitle(i), subtitles[i]);
            QVERIFY(showsLabel(form, subtitles[i]));
            // Top to bottom in this order.
            const int y = check->mapTo(&form, QPoint()).y();
            // Both values are in the form's coordinates; a box's own y() is relative to its direct
            // parent and could not be compared across parents.
            QVERIFY(y > lastY);
            lastY = y;
        }
    }
};

// Creates the application and runs the slots. The .moc file is included below because a Q_OBJECT
// class defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestModelParamsForm)
#include "tst_model_params_form.moc"
