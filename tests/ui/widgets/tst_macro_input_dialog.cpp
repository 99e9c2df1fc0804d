/*
 * Drives the dialog that asks for the values of the macros in a prompt. Each test parses a prompt
 * into fields, gives both to the dialog and checks what it shows or returns; values() stays empty
 * until the dialog is submitted. The date and time pickers are replaced by one that answers at
 * once from its own fields, so no picker window opens. init() sets up that picker and a shown
 * parent window anew for each test, and the parent's width decides the dialog's layout.
 */
#include "content/prompt_macros.h"
#include "ui/widgets/macro_input_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "common/coro_test.h"

namespace {

// "The user" picks these; none cancels that picker.
class FixedPicker final : public DateTimePicker
{
public:
    QCoro::Task<std::optional<QDate>> pickDate(QWidget *, QDate first, QDate last) override
    {
        // The range is noted before the answer, so it can be checked after a cancelled request
        // too.
        range = { first, last };
        ++dateRequests;
        co_return date;
    }
    QCoro::Task<std::optional<QTime>> pickTime(QWidget *) override
    {
        ++timeRequests;
        co_return time;
    }
    std::optional<QDate> date;
    std::optional<QTime> time;
    QPair<QDate, QDate> range;
    int dateRequests = 0;
    int timeRequests = 0;
};

QList<MacroField> fieldsOf(const QString &prompt) { return PromptMacros::extractMacros(prompt); }

} // namespace

class TestMacroInputDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void applyReturnsTrimmedValuesInOrder();
    void closeWaysReturnNone_data();
    void closeWaysReturnNone();
    void inputsByType();
    void datePickers();
    void layoutFollowsWindowWidth_data();
    void layoutFollowsWindowWidth();

private:
    FixedPicker *m_picker = nullptr;
    std::unique_ptr<QWidget> m_window;
};

void TestMacroInputDialog::init()
{
    auto picker = std::make_unique<FixedPicker>();
    m_picker = picker.get();
    DateTimePicker::setInstance(std::move(picker));
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 700);
    m_window->show();
}

void TestMacroInputDialog::applyReturnsTrimmedValuesInOrder()
{
    // Three fields have a default after the colon and a type after the exclamation mark; note has
    // neither. Only note is typed in below, so the others must come back with their defaults.
    const QString prompt
        = u"Report for $(city:Graz!list[Graz,Wien]) from $(start:01.01.2026!d) x $(count:5!n) $(note)"_qs;
    MacroInputDialog dialog(fieldsOf(prompt), prompt, m_window.get());
    dialog.input(u"note"_qs)->setText(u"  two words  "_qs);
    dialog.findChild<QPushButton *>(u"macroApply"_qs)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const MacroValues expected { { u"city"_qs, u"Graz"_qs }, { u"start"_qs, u"01.01.2026"_qs },
        { u"count"_qs, u"5"_qs }, { u"note"_qs, u"two words"_qs } };
    QCOMPARE(dialog.values(), std::optional<MacroValues>(expected));

    // Confirming the last input submits as Apply does; an earlier one moves on.
    MacroInputDialog second(fieldsOf(u"$(a) $(b)"_qs), u"$(a) $(b)"_qs, m_window.get());
    second.show();
    QApplication::setActiveWindow(&second);
    QVERIFY(QTest::qWaitForWindowActive(&second));
    second.input(u"a"_qs)->setFocus();
    QTest::keyClick(second.input(u"a"_qs), Qt::Key_Return);
    // No values yet: the first Return did not submit.
    QVERIFY(!second.values());
    QVERIFY(second.input(u"b"_qs)->hasFocus());
    QTest::keyClick(second.input(u"b"_qs), Qt::Key_Return);
    // A field submitted blank gives an empty text and is not left out.
    QCOMPARE(second.values(),
        std::optional<MacroValues>(MacroValues { { u"a"_qs, QString() }, { u"b"_qs, QString() } }));
}

void TestMacroInputDialog::closeWaysReturnNone_data()
{
    // The object name of the button to click, or escape for the key.
    QTest::addColumn<QString>("way");
    QTest::addRow("cancel") << u"macroCancel"_qs;
    QTest::addRow("close button") << u"macroClose"_qs;
    QTest::addRow("escape") << u"escape"_qs;
}

void TestMacroInputDialog::closeWaysReturnNone()
{
    QFETCH(QString, way);
    // The outer optional is empty until ask() has returned, the inner one when it returned no
    // values. One level could not tell a cancelled dialog from one still open.
    std::optional<std::optional<MacroValues>> answer;
    QWidget *window = m_window.get();
    // The window and the target come in as parameters, which the coroutine copies into its frame.
    // Captures would live in the lambda, a temporary that is gone once this statement ends.
    auto task = [](QWidget *parent, std::optional<std::optional<MacroValues>> *out) -> QCoro::Task<> {
        *out = co_await MacroInputDialog::ask(parent, fieldsOf(u"$(x:1)"_qs), u"$(x:1)"_qs);
    }(window, &answer);
    MacroInputDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<MacroInputDialog *>()) && dialog->isVisible());
    QVERIFY(dialog->isModal());
    // Cancel is a QPushButton and the close button a QToolButton. findChild() matches the class as
    // well as the name, so a failed first search leads to the second.
    if (way == u"escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else if (auto *button = dialog->findChild<QPushButton *>(way))
        button->click();
    else
        dialog->findChild<QToolButton *>(way)->click();
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, std::nullopt);
}

void TestMacroInputDialog::inputsByType()
{
    const QString prompt
        = u"$(due_DATE!d) $(amount!n) $(town:Bonn!list[Berlin,Bonn,Hamburg]) $(free_text)"_qs;
    MacroInputDialog dialog(fieldsOf(prompt), prompt, m_window.get());
    dialog.show();

    QCOMPARE(dialog.input(u"due_DATE"_qs)->placeholderText(), u"dd.MM.yyyy"_qs);
    QVERIFY(dialog.input(u"due_DATE"_qs)->isReadOnly());
    QCOMPARE(dialog.input(u"amount"_qs)->placeholderText(), u"Enter number..."_qs);
    QCOMPARE(dialog.input(u"town"_qs)->placeholderText(), u"Select or enter town..."_qs);
    QCOMPARE(dialog.input(u"free_text"_qs)->placeholderText(), u"Enter free text..."_qs);
    // The default, Bonn, is left out of the syntax shown.
    QCOMPARE(dialog.syntaxLine(u"town"_qs)->text(), u"Syntax: $(town!list[Berlin,Bonn,Hamburg])"_qs);

    QLineEdit *amount = dialog.input(u"amount"_qs);
    amount->setFocus();
    QTest::keyClicks(amount, u"1a2.5-x"_qs);
    // The filter works on single characters: a and x are dropped, while digits, the point and the
    // minus stay, the minus even at the end.
    QCOMPARE(amount->text(), u"12.5-"_qs);

    QLineEdit *town = dialog.input(u"town"_qs);
    town->clear();
    town->setFocus();
    QTest::keyClicks(town, u"bo"_qs);
    // The match ignores case, and of the three towns only Bonn contains bo.
    QCOMPARE(dialog.suggestions(u"town"_qs), QStringList { u"Bonn"_qs });
    town->selectAll();
    QTest::keyClicks(town, u"Munich"_qs);
    QCOMPARE(dialog.suggestions(u"town"_qs), QStringList {});

    dialog._submit();
    // The list only suggests: a town outside it is accepted.
    QCOMPARE(dialog.values()->at(2).second, u"Munich"_qs);
    QCOMPARE(dialog.values()->at(0).second, QString());
}

void TestMacroInputDialog::datePickers()
{
    const QString prompt = u"$(day:01.02.2026!d) $(when!dt)"_qs;
    MacroInputDialog dialog(fieldsOf(prompt), prompt, m_window.get());
    dialog.show();
    QVERIFY(dialog.clearDateShown(u"day"_qs)); // the default counts as text
    QVERIFY(!dialog.clearDateShown(u"when"_qs));

    // Cancelled: unchanged.
    dialog._pickDate(u"day"_qs);
    QCOMPARE(dialog.input(u"day"_qs)->text(), u"01.02.2026"_qs);
    QCOMPARE(m_picker->range, (QPair<QDate, QDate>(QDate(2000, 1, 1), QDate(2100, 1, 1))));

    m_picker->date = QDate(2026, 3, 7);
    QTest::mouseClick(dialog.input(u"day"_qs), Qt::LeftButton);
    QTRY_COMPARE(dialog.input(u"day"_qs)->text(), u"07.03.2026"_qs);

    // Date chosen, time cancelled: unchanged.
    dialog._pickDateTime(u"when"_qs);
    // Shows that the date was taken and the time asked for; otherwise the unchanged text would
    // prove nothing.
    QTRY_COMPARE(m_picker->timeRequests, 1);
    QCOMPARE(dialog.input(u"when"_qs)->text(), QString());
    m_picker->time = QTime(9, 5);
    dialog._pickDateTime(u"when"_qs);
    QTRY_COMPARE(dialog.input(u"when"_qs)->text(), u"07.03.2026 09:05"_qs);
    QVERIFY(dialog.clearDateShown(u"when"_qs));

    dialog.input(u"day"_qs)->clear();
    QVERIFY(!dialog.clearDateShown(u"day"_qs));
    dialog._submit();
    QCOMPARE(dialog.values()->at(0).second, QString());
}

void TestMacroInputDialog::layoutFollowsWindowWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("narrow");
    QTest::addRow("599") << 599 << true;
    // The limit itself, 600, counts as wide.
    QTest::addRow("600") << 600 << false;
}

void TestMacroInputDialog::layoutFollowsWindowWidth()
{
    QFETCH(int, width);
    QFETCH(bool, narrow);
    m_window->resize(width, 700);
    QTRY_COMPARE(m_window->width(), width);
    const QString prompt
        = u"A rather long first line that will not fit into the title of the dialog $(x)\nmore"_qs;
    MacroInputDialog dialog(fieldsOf(prompt), prompt, m_window.get());
    // Checked without showing the dialog, so the layout is settled when it is made. That is why
    // the parent must have its width before.
    QCOMPARE(dialog.isNarrow(), narrow);
    QCOMPARE(dialog.findChild<QWidget *>(u"macroTopBar"_qs) != nullptr, narrow);
    QCOMPARE(dialog.title(), u"A rather long first line that will not"_qs);
    // Narrow, the dialog fills its window. Wide, it may take half the window and 48 pixels more:
    // 300 + 48 = 348 at 600.
    if (narrow)
        QCOMPARE(dialog.size(), m_window->size());
    else
        QVERIFY(dialog.width() <= width / 2 + 48);
}

QTEST_MAIN(TestMacroInputDialog)
#include "tst_macro_input_dialog.moc"
