/*
 * Covers prompt templates from the stored JSON list through saving, importing and exporting to a
 * file. A test first fills fresh preferences and then calls loadedService, since the service reads
 * the store soon after its construction. Later operations run through runTask, and their effect is
 * checked in the service's list, in the stored text and in the messages shown or logged. Entries
 * are matched by name, and a replaced entry keeps its place, so the expected lists also fix the
 * order.
 */
#include "common/coro_test.h"
#include "common/memory_platform.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "desktop/prompt_template_service.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Flattens each template to "name=prompt", so one comparison covers both texts and the order, and
// a mismatch prints readably.
QStringList names(const QList<PromptTemplate> &list)
{
    QStringList out;
    for (const PromptTemplate &t : list)
        out << t.name + QLatin1Char('=') + t.prompt;
    return out;
}

// Searches the whole history, so it relies on loadedService having cleared what earlier tests
// logged.
bool loggedError(const QString &prefix)
{
    for (const auto &entry : appLogger().history())
        if (entry.message.startsWith(prefix))
            return true;
    return false;
}

std::unique_ptr<PromptTemplateService> loadedService()
{
    // Must come before the construction: a load error left by an earlier test would otherwise end
    // the wait below at once.
    appLogger().clearHistory();
    auto service = std::make_unique<PromptTemplateService>();
    QSignalSpy loaded(service.get(), &PromptTemplateService::changed);
    // The stored list is read after construction; it ends with a change or
    // with the error of a list that could not be read at all.
    if (!QTest::qWaitFor([&] {
            return !loaded.isEmpty() || loggedError(QStringLiteral("Failed to load prompt templates"));
        }))
        QTest::qFail("the templates were not loaded", __FILE__, __LINE__);
    return service;
}

} // namespace

class TestPromptTemplates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storeRoundTrip();
    void unreadableStoreIsKept_data();
    void unreadableStoreIsKept();
    void failedWriteIsReported();
    void importContent_data();
    void importContent();
    void exportThenImport();
    void exportFileName_data();
    void exportFileName();
};

void TestPromptTemplates::storeRoundTrip()
{
    auto *prefs = freshPreferences();
    prefs->setValue(QStringLiteral("prompt_templates"),
        QStringLiteral(R"([{"name":"A","prompt":"one"},{"name":"B","prompt":"zwei ü"}])"));
    auto service = loadedService();
    QCOMPARE(
        names(service->templates()), (QStringList { QStringLiteral("A=one"), QStringLiteral("B=zwei ü") }));
    // "A" exists already, so its prompt is replaced in its place. The lower-case "a" saved next is
    // another name and goes to the end.
    auto saved = runTask(service->saveTemplate({ QStringLiteral("A"), QStringLiteral("uno") }));
    QVERIFY(saved && *saved);
    saved = runTask(service->saveTemplate({ QStringLiteral("a"), QStringLiteral("case counts") }));
    QVERIFY(saved && *saved);
    // Compared as text, which fixes the compact form, the name before the prompt, the order of
    // entries and the unescaped "ü".
    QCOMPARE(prefs->string(QStringLiteral("prompt_templates")),
        QStringLiteral(
            R"([{"name":"A","prompt":"uno"},{"name":"B","prompt":"zwei ü"},{"name":"a","prompt":"case counts"}])"));
    // Every entry was readable, so no backup copy was made.
    QVERIFY(!prefs->contains(QStringLiteral("prompt_templates_unreadable")));
}

// The second column holds the entries that survive loading. In the first row 5 and {"name":1} are
// dropped while A and B stay; a wrong outer shape or broken JSON leaves no entries.
void TestPromptTemplates::unreadableStoreIsKept_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("loaded");
    QTest::addRow("one bad entry among good ones")
        << QStringLiteral(R"([{"name":"A","prompt":"a"},5,{"name":1},{"name":"B","prompt":"b"}])")
        << QStringList { QStringLiteral("A=a"), QStringLiteral("B=b") };
    QTest::addRow("not a list") << QStringLiteral(R"({"name":"A","prompt":"a"})") << QStringList {};
    QTest::addRow("not JSON") << QStringLiteral("[{\"name\":\"A\",") << QStringList {};
}

void TestPromptTemplates::unreadableStoreIsKept()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, loaded);
    auto *prefs = freshPreferences();
    prefs->setValue(QStringLiteral("prompt_templates"), stored);
    auto service = loadedService();
    QCOMPARE(names(service->templates()), loaded);
    QVERIFY(loggedError(QStringLiteral("Failed to load prompt templates: ")));
    // Loading leaves the stored text as it was and copies it word for word to the backup key, so
    // the dropped entries are not lost.
    QCOMPARE(prefs->string(QStringLiteral("prompt_templates")), stored);
    QCOMPARE(prefs->string(QStringLiteral("prompt_templates_unreadable")), stored);

    // A later save writes the readable list, the original stays in the backup.
    auto saved = runTask(service->saveTemplate({ QStringLiteral("C"), QStringLiteral("c") }));
    QVERIFY(saved && *saved);
    // The save adds to the entries that could be read: two good ones and C make three, and an
    // unreadable store gives a list of one.
    QCOMPARE(service->templates().size(), loaded.size() + 1);
    QCOMPARE(prefs->string(QStringLiteral("prompt_templates_unreadable")), stored);
}

void TestPromptTemplates::failedWriteIsReported()
{
    auto *prefs = freshPreferences();
    auto service = loadedService();
    // Switched on only after loading, so that just the writes fail.
    prefs->failCommits = true;
    auto saved = runTask(service->saveTemplate({ QStringLiteral("A"), QStringLiteral("a") }));
    // The task itself completes; the failed write is told by the false it returns, not by an
    // exception.
    QVERIFY(saved && !*saved);
    QVERIFY(loggedError(QStringLiteral("Failed to save prompt templates: ")));
    // The same fault during an import comes back in the message meant for the user.
    auto message = runTask(service->importContent(R"([{"name":"B","prompt":"b"}])"));
    QVERIFY(message);
    QVERIFY2(message->startsWith(QStringLiteral("Import failed: ")), qPrintable(*message));
}

void TestPromptTemplates::importContent_data()
{
    QTest::addColumn<QByteArray>("content");
    // Holds only the start of the message, because failure texts go on with a detail.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("after");
    // The list that importContent stores beforehand, expected again wherever an import changes
    // nothing.
    const QStringList base { QStringLiteral("K=keep") };
    // The count is of entries taken in, not of templates added: two entries named N give "Imported
    // 2 templates", yet the list grows by one.
    QTest::addRow("same name twice: the last wins, both counted")
        << QByteArray(R"([{"name":"N","prompt":"x"},{"name":"N","prompt":"y"}])")
        << QStringLiteral("Imported 2 templates")
        << QStringList { QStringLiteral("K=keep"), QStringLiteral("N=y") };
    QTest::addRow("replaces in place")
        << QByteArray(R"([{"name":"K","prompt":"new"}])") << QStringLiteral("Imported 1 templates")
        << QStringList { QStringLiteral("K=new") };
    // A missing name or prompt, or an entry that is no object, is passed over and not counted, so
    // only B remains of five.
    QTest::addRow("entries that are not whole templates are skipped")
        << QByteArray(R"([{"name":"only"},3,"text",{"prompt":"p"},{"name":"B","prompt":"b"}])")
        << QStringLiteral("Imported 1 templates")
        << QStringList { QStringLiteral("K=keep"), QStringLiteral("B=b") };
    QTest::addRow("an object, not a list")
        << QByteArray(R"({"name":"B","prompt":"b"})") << QStringLiteral("Import failed: ") << base;
    QTest::addRow("empty file") << QByteArray() << QStringLiteral("Failed to read file") << base;
    // The byte 0xff occurs nowhere in valid UTF-8, so the whole content is refused although its
    // JSON structure is complete.
    QTest::addRow("not UTF-8") << QByteArray("[{\"name\":\"\xff\",\"prompt\":\"p\"}]")
                               << QStringLiteral("Import failed: ") << base;
    // Unlike a missing key, a name of the wrong type ends the import. B was taken in before it and
    // stays, and C after it is never reached.
    QTest::addRow("a name that is not text stops, earlier entries stay")
        << QByteArray(R"([{"name":"B","prompt":"b"},{"name":7,"prompt":"p"},{"name":"C","prompt":"c"}])")
        << QStringLiteral("Import failed: ")
        << QStringList { QStringLiteral("K=keep"), QStringLiteral("B=b") };
}

void TestPromptTemplates::importContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QStringList, after);
    auto *prefs = freshPreferences();
    // Stored before the service exists, so that K is loaded as the list the import works on.
    prefs->setValue(QStringLiteral("prompt_templates"), QStringLiteral(R"([{"name":"K","prompt":"keep"}])"));
    auto service = loadedService();
    const auto shown = runTask(service->importContent(content));
    QVERIFY(shown);
    QVERIFY2(shown->startsWith(message), qPrintable(*shown));
    QCOMPARE(names(service->templates()), after);
}

void TestPromptTemplates::exportThenImport()
{
    auto *prefs = freshPreferences();
    auto dialogs = std::make_unique<FixedFileDialogs>();
    auto service = loadedService();

    auto shown = runTask(service->exportTemplates(dialogs.get(), QStringLiteral("com.dovrel.palvaneai")));
    QCOMPARE(*shown, QStringLiteral("No templates to export"));
    // With an empty list the export ends before any dialog is opened.
    QVERIFY(dialogs->saveRequests.isEmpty());

    // Quotes, a line break and characters outside ASCII make the export prove its JSON escaping
    // and its UTF-8 encoding.
    QVERIFY(*runTask(
        service->saveTemplate({ QStringLiteral("Wetter"), QStringLiteral("Wie wird es in \"Graz\"? ü€") })));
    QVERIFY(*runTask(service->saveTemplate({ QStringLiteral("B"), QStringLiteral("line\nbreak") })));

    // Two folders, so that the remembered export folder and import folder cannot be mistaken for
    // each other.
    QTemporaryDir exportDir;
    QTemporaryDir importDir;
    const QString exported = exportDir.filePath(QStringLiteral("t.json"));
    dialogs->savePath = exported;
    shown = runTask(service->exportTemplates(dialogs.get(), QStringLiteral("com.dovrel.palvaneai")));
    QCOMPARE(*shown, QStringLiteral("Exported 2 templates"));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes,
        QStringLiteral("[{\"name\":\"Wetter\",\"prompt\":\"Wie wird es in \\\"Graz\\\"? ü€\"},"
                       "{\"name\":\"B\",\"prompt\":\"line\\nbreak\"}]")
            .toUtf8());
    // The file holds the same bytes as the store, so a single serialised form serves both.
    QCOMPARE(bytes, prefs->string(QStringLiteral("prompt_templates")).toUtf8());
    QCOMPARE(dialogs->saveRequests.last().title, QStringLiteral("Export Templates"));
    QCOMPARE(dialogs->saveRequests.last().allowedExtensions, QStringList { QStringLiteral("json") });
    // Only the folder is remembered, not the file name chosen in it.
    QCOMPARE(prefs->string(QStringLiteral("template_export_directory")), exportDir.path());

    // Cancelled: no message, nothing remembered.
    dialogs->openAnswer.reset();
    shown = runTask(service->importTemplates(dialogs.get()));
    QVERIFY(shown->isEmpty());
    QVERIFY(!prefs->contains(QStringLiteral("template_import_directory")));

    const QString copied = importDir.filePath(QStringLiteral("copy.json"));
    QVERIFY(QFile::copy(exported, copied));
    dialogs->openAnswer = PickedFile { QStringLiteral("copy.json"), copied, bytes };
    shown = runTask(service->importTemplates(dialogs.get()));
    QCOMPARE(*shown, QStringLiteral("Imported 2 templates"));
    // Both names exist already, so the import replaces them in place: it reports 2, the list stays
    // at 2 and the stored text does not change.
    QCOMPARE(service->templates().size(), 2);
    QCOMPARE(prefs->string(QStringLiteral("prompt_templates")).toUtf8(), bytes);
    QCOMPARE(prefs->string(QStringLiteral("template_import_directory")), importDir.path());
    QCOMPARE(prefs->string(QStringLiteral("template_export_directory")), exportDir.path());

    // The next dialogs start where the last ones ended.
    runTask(service->exportTemplates(dialogs.get(), QString()));
    QCOMPARE(dialogs->saveRequests.last().startDirectory, exportDir.path());
    // The proposed name ends in a date, and exportTemplates is given none, so only the start of
    // the name is compared.
    QCOMPARE(dialogs->saveRequests.last().proposedName.left(16), QStringLiteral("dovrelai_dovrela"));
    runTask(service->importTemplates(dialogs.get()));
    QCOMPARE(dialogs->openDirectories.last(), importDir.path());

    // An empty file is not read, but its folder is remembered.
    dialogs->openAnswer
        = PickedFile { QStringLiteral("e.json"), exportDir.filePath(QStringLiteral("e.json")), {} };
    shown = runTask(service->importTemplates(dialogs.get()));
    QCOMPARE(*shown, QStringLiteral("Failed to read file"));
    // The remembered import folder moves from importDir to exportDir even though this import
    // failed.
    QCOMPARE(prefs->string(QStringLiteral("template_import_directory")), exportDir.path());
}

// The middle part of the name is the text after the last point of the id, the whole id if it has
// no point, and a fixed word if the id is empty. The date follows as year, month and day padded
// with zeros: 7 March 2025 gives 20250307.
void TestPromptTemplates::exportFileName_data()
{
    QTest::addColumn<QString>("pluginId");
    QTest::addColumn<QString>("name");
    QTest::addRow("account plug-in") << QStringLiteral("com.dovrel.palvaneai")
                                     << QStringLiteral("dovrelai_palvaneai_20250307.json");
    QTest::addRow("no plug-in") << QString() << QStringLiteral("dovrelai_dovrelai_20250307.json");
    QTest::addRow("id without points")
        << QStringLiteral("local") << QStringLiteral("dovrelai_local_20250307.json");
}

void TestPromptTemplates::exportFileName()
{
    QFETCH(QString, pluginId);
    QFETCH(QString, name);
    QCOMPARE(PromptTemplateService::buildExportFileName(pluginId, QDate(2025, 3, 7)), name);
}

QTEST_MAIN(TestPromptTemplates)
#include "tst_prompt_templates.moc"
