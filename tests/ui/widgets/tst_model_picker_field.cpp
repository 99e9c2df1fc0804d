/*
 * Checks a field for choosing a model name in its three ways of use: typing with a save button,
 * picking from the completer's suggestions, and picking from a sorted menu. field() builds and
 * shows a picker whose callbacks write into a Reports record, and the tests compare that record
 * with the text in the line edit. A pick has to arrive once and with the Source it came from,
 * while typing and saving must not count as a pick.
 */
#include "ui/widgets/model_picker_field.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <memory>

using Source = ModelPickerField::Source;

class TestModelPickerField : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typingAndSavingReportTheText();
    void suggestionsContainTheTextIgnoringCase();
    void listIsSortedWithPricesAndEyes();
    void noListButtonForAnEmptyList();

private:
    // The callbacks hold references to this record, so a test declares it before the picker and
    // thereby destroys it after.
    struct Reports {
        QStringList edited;
        QList<std::pair<QString, Source>> chosen;
        QStringList saved;
    };
    std::unique_ptr<ModelPickerField> field(const QStringList &models, Reports &reports);
};

std::unique_ptr<ModelPickerField> TestModelPickerField::field(const QStringList &models, Reports &reports)
{
    ModelPickerField::Spec spec;
    spec.editName = QStringLiteral("modelField");
    spec.saveName = QStringLiteral("saveButton");
    spec.listName = QStringLiteral("listButton");
    spec.text = QStringLiteral("start");
    spec.models = models;
    // The suggestions test compares this with the maximum size of the completer's popup.
    spec.suggestionsMax = QSize(550, 250);
    // Case matters here: "gpt-4" gets a price, "GPT-4o" does not. For an empty price the menu
    // entry shows the bare name, without the separator.
    spec.priceOf = [](const QString &name) {
        return name.startsWith(QLatin1String("gpt")) ? QStringLiteral("$1.00 / $2.00") : QString();
    };
    // Among the names used below only "llava-vision" matches, so one menu entry is expected to
    // carry an icon.
    spec.isMultimodal = [](const QString &name) { return name.contains(QLatin1String("vision")); };
    spec.edited = [&reports](const QString &text) { reports.edited << text; };
    spec.chosen = [&reports](const QString &name, Source from) { reports.chosen.append({ name, from }); };
    spec.save = [&reports](const QString &text) { reports.saved << text; };
    // The spec is moved into the picker and must not be used after this line.
    auto picker = std::make_unique<ModelPickerField>(std::move(spec));
    picker->show();
    return picker;
}

void TestModelPickerField::typingAndSavingReportTheText()
{
    Reports reports;
    const auto picker = field({ QStringLiteral("a") }, reports);
    QLineEdit *edit = picker->edit();
    QCOMPARE(edit->objectName(), QStringLiteral("modelField"));
    QCOMPARE(edit->text(), QStringLiteral("start"));
    edit->clear();
    // The blanks at both ends show that neither the edit report nor the saved text is trimmed.
    QTest::keyClicks(edit, QStringLiteral(" my "));
    QCOMPARE(reports.edited.last(), QStringLiteral(" my "));
    // Typing alone saves nothing; that takes the button.
    QVERIFY(reports.saved.isEmpty());

    QToolButton *save = picker->findChild<QToolButton *>(QStringLiteral("saveButton"));
    QVERIFY(save);
    QCOMPARE(save->toolTip(), QStringLiteral("Save custom model"));
    save->click();
    QCOMPARE(reports.saved, QStringList { QStringLiteral(" my ") });
    QVERIFY(reports.chosen.isEmpty());
}

void TestModelPickerField::suggestionsContainTheTextIgnoringCase()
{
    Reports reports;
    // Two of the names contain "gpt" in any case, one at its start and one at its end, which a
    // completer matching prefixes only would miss.
    const auto picker = field({ QStringLiteral("llama3"), QStringLiteral("GPT-4o"), QStringLiteral("chatgpt"),
                                  QStringLiteral("mistral") },
        reports);
    // The popup follows the keys only in an active window.
    picker->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(picker.get()));
    QLineEdit *edit = picker->edit();
    QCompleter *completer = edit->completer();
    QVERIFY(completer);
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("gPt"));
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->popup()->maximumSize(), QSize(550, 250));
    QStringList offered;
    // The completion model holds just the rows that match the typed text, here in the order in
    // which the names were given.
    const QAbstractItemModel *shown = completer->completionModel();
    for (int i = 0; i < shown->rowCount(); ++i)
        offered << shown->index(i, 0).data().toString();
    QCOMPARE(offered, (QStringList { QStringLiteral("GPT-4o"), QStringLiteral("chatgpt") }));

    // Down to the second suggestion and take it.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    // No row is current at first, so the Down before this one reached "GPT-4o" and this one
    // reaches "chatgpt".
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(edit->text(), QStringLiteral("chatgpt"));
    // Passing over "GPT-4o" was no choice; only Return reports one.
    QCOMPARE(reports.chosen.size(), 1);
    QCOMPARE(reports.chosen.first().first, QStringLiteral("chatgpt"));
    QCOMPARE(reports.chosen.first().second, Source::Suggestions);
}

void TestModelPickerField::listIsSortedWithPricesAndEyes()
{
    Reports reports;
    // Given out of order and in mixed case: a sort that minds case would put "Beta" and "Zeta"
    // before "alpha".
    const auto picker = field({ QStringLiteral("llava-vision"), QStringLiteral("Zeta"),
                                  QStringLiteral("gpt-4"), QStringLiteral("alpha"), QStringLiteral("Beta") },
        reports);
    QToolButton *list = picker->findChild<QToolButton *>(QStringLiteral("listButton"));
    QVERIFY(list);
    list->click();
    QMenu *menu = picker->findChild<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QVERIFY(menu->maximumWidth() <= 550 && menu->maximumHeight() <= 400);
    const QList<QAction *> entries = menu->actions();
    QStringList texts;
    QStringList withIcon;
    for (QAction *entry : entries) {
        texts << entry->text();
        if (!entry->icon().isNull())
            withIcon << entry->text();
    }
    // Taken from the class, so the test does not depend on how the separator is spelled.
    const QString sep = ModelPickerField::priceSeparator();
    QCOMPARE(texts,
        (QStringList { QStringLiteral("alpha"), QStringLiteral("Beta"),
            QStringLiteral("gpt-4") + sep + "$1.00 / $2.00", QStringLiteral("llava-vision"),
            QStringLiteral("Zeta") }));
    QCOMPARE(withIcon, QStringList { QStringLiteral("llava-vision") });

    // Another text goes in first, so that the pick visibly has to replace it.
    picker->edit()->setText(QStringLiteral("typed"));
    // Entry 2 is "gpt-4" with its price behind it; the field and the report must get the name
    // without the price.
    entries.at(2)->trigger();
    QCOMPARE(picker->edit()->text(), QStringLiteral("gpt-4"));
    QCOMPARE(reports.chosen.size(), 1);
    QCOMPARE(reports.chosen.first().first, QStringLiteral("gpt-4"));
    QCOMPARE(reports.chosen.first().second, Source::List);
    // trigger() runs the action without closing the menu, so it is still open here.
    menu->close();
}

void TestModelPickerField::noListButtonForAnEmptyList()
{
    Reports reports;
    const auto picker = field({}, reports);
    // Without models there is no list button at all, not a hidden one; the single tool button left
    // is the one for saving.
    QVERIFY(!picker->listButton());
    QCOMPARE(picker->findChildren<QToolButton *>().size(), 1);
    QVERIFY(picker->saveButton()->isVisible());
}

QTEST_MAIN(TestModelPickerField)
#include "tst_model_picker_field.moc"
