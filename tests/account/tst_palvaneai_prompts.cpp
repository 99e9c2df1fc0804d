/*
 * Checks the static prompt store: which texts and suggestions it takes from the asset folder, how
 * it swaps texts for large models, and when a suggestions file from the cloud replaces the bundled
 * one. The tests point the store at the bundled assets or at a temporary copy with some files
 * missing or altered, call initialize(), and compare the resulting pack. Remote cases add a fake
 * cloud and call loadRemoteSuggestions() after initialize(). Since the store outlives a single
 * test, init() puts back its root, timeout and instance.
 */
#include "account/palvaneai_prompts.h"
#include "account_test_env.h"
#include "common/coro_test.h"
#include "fakes/palvane_cloud_fake.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A file that cannot be read yields a marker text with its name instead of a failure here, so a
// later comparison shows which asset was missing.
QString bundled(const QString &name)
{
    QFile file(QStringLiteral(DOVRELAI_ASSETS_DIR "/palvaneai/prompts/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(name);
    return QString::fromUtf8(file.readAll());
}

// QVERIFY returns from this helper alone: a failed open marks the test as failed, but the caller
// carries on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Flattens a pack to "category/title" lines, such as "Devices/List". Categories and entries keep
// their order, so comparing two lists compares the order as well.
QStringList titlesOf(const ProjectPrompts &pack)
{
    QStringList titles;
    for (const auto &category : pack.suggestionsByCategory) {
        for (const PromptSuggestion &s : category.second)
            titles << category.first + QLatin1Char('/') + s.title;
    }
    return titles;
}

// Covers the parser's cases in one file: a foreign top-level key, an entry without a language, an
// entry that is no object, a German one with nothing but a title, and a category that comes back
// after another one has started.
const QByteArray kSuggestionFile = R"({"other":1,"palvaneai":[
  {"category":"Devices","title":"List","prompt":"List devices"},
  "not an entry",
  {"language":"de","title":"Nur Titel"},
  {"language":"en","category":"Weather","title":"Rain","prompt":"Rain?"},
  {"language":"en","category":"Devices","title":"Offline","prompt":"Offline?"}
]})";

} // namespace

class TestPalvaneAIPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // All of this is static state. The timeout is restored because remoteRejected() shortens it.
    void init()
    {
        PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
        PalvaneAIPrompts::setRemoteTimeout(PalvaneAIPrompts::kRemoteTimeout);
        PalvaneAIPrompts::reset();
    }

    void instanceBeforeInitializeFails();
    void initializeFromBundledAssets();
    void buildCategorizedPrompts();
    void malformedEntryMakesFileUnusable();
    void assetFallbacks();
    void variants_data();
    void variants();
    void reloadForModel();
    void remoteReplacesSuggestions();
    void remoteRejected_data();
    void remoteRejected();
    void remoteWithoutCurrentLanguage();

private:
    // A folder with copies of the bundled assets, minus the ones named.
    QString assetCopyWithout(QTemporaryDir &dir, const QStringList &left);
};

// Writes the five asset files except those in left and returns the folder's path. The caller must
// keep dir alive while the store reads from it, since QTemporaryDir deletes the folder when it is
// destroyed.
QString TestPalvaneAIPrompts::assetCopyWithout(QTemporaryDir &dir, const QStringList &left)
{
    for (const char *name : { "system_prompt.txt", "warmup_prompt.txt", "system_prompt_llm.txt",
             "warmup_prompt_llm.txt", "prompt_suggestions.json" }) {
        const QString file = QString::fromLatin1(name);
        if (!left.contains(file))
            writeFile(dir.filePath(file), bundled(file).toUtf8());
    }
    return dir.path();
}

void TestPalvaneAIPrompts::instanceBeforeInitializeFails()
{
    // Caught by hand rather than with QVERIFY_THROWS_EXCEPTION, because the message itself is
    // under test.
    try {
        PalvaneAIPrompts::instance();
        QFAIL("instance() without initialize must fail");
    } catch (const std::logic_error &e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY(message.startsWith("PalvaneAIPrompts.initialize() must be called before accessing "
                                   "instance.\nThis error usually means:\n"));
        QVERIFY(message.contains(
            "2. Prompt files could not be loaded from packages/palvaneai_plugin/assets/prompts/"));
        QVERIFY(message.contains("❌ CRITICAL ERROR loading PalvaneAI prompts"));
    }
}

void TestPalvaneAIPrompts::initializeFromBundledAssets()
{
    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    ProjectPrompts pack = PalvaneAIPrompts::instance();
    QCOMPARE(pack.systemPrompt, bundled("system_prompt.txt"));
    QCOMPARE(PalvaneAIPrompts::warmupPrompt(), bundled("warmup_prompt.txt"));
    QCOMPARE(PalvaneAIPrompts::currentLanguage(), QStringLiteral("en"));
    QCOMPARE(pack.categories(), QStringList({ "Devices", "Measurements", "Analysis" }));
    QVERIFY(pack.toolInstructions.isEmpty());

    // A second initialize() rebuilds the existing store in the new language; no reset() is needed
    // between them.
    QVERIFY(runTask(PalvaneAIPrompts::initialize(QStringLiteral("de"))));
    pack = PalvaneAIPrompts::instance();
    QCOMPARE(pack.categories(), QStringList({ "Geräte", "Messwerte", "Auswertung" }));
    QCOMPARE(PalvaneAIPrompts::currentLanguage(), QStringLiteral("de"));
}

void TestPalvaneAIPrompts::buildCategorizedPrompts()
{
    const Json entries = JsonUtil::parse(kSuggestionFile)["palvaneai"];
    // For "en" the entries go: List has no language and is taken, the bare string is skipped, the
    // German one does not match, and Rain and Offline are taken. Offline joins the Devices group
    // opened by List, which gives Devices with two entries and then Weather with one.
    const SuggestionsByCategory english = PalvaneAIPrompts::_buildCategorizedPrompts(entries, "en");
    // Categories in order of first appearance; an entry without a language is English.
    QCOMPARE(english.size(), 2);
    QCOMPARE(english[0].first, QStringLiteral("Devices"));
    QCOMPARE(english[0].second.size(), 2);
    QCOMPARE(english[0].second[0].title, QStringLiteral("List"));
    QCOMPARE(english[0].second[1].title, QStringLiteral("Offline"));
    QCOMPARE(english[1].first, QStringLiteral("Weather"));

    const SuggestionsByCategory german = PalvaneAIPrompts::_buildCategorizedPrompts(entries, "de");
    QCOMPARE(german.size(), 1);
    // An entry without a category goes under "General", and a missing prompt becomes an empty
    // text.
    QCOMPARE(german[0].first, QStringLiteral("General"));
    // value(0) gives a default entry when the list is empty, so a regression fails the comparison
    // instead of asserting on an index.
    const PromptSuggestion only = german[0].second.value(0);
    QCOMPARE(only, (PromptSuggestion { "General", "Nur Titel", "" }));
    // Compared as text, so the key order category, title, prompt is checked too.
    QCOMPARE(JsonUtil::dump(only.toJson()),
        QByteArray(R"({"category":"General","title":"Nur Titel","prompt":""})"));

    // A language without entries gives an empty result; the parser itself does not fall back to
    // English.
    QVERIFY(PalvaneAIPrompts::_buildCategorizedPrompts(entries, "fr").isEmpty());
}

void TestPalvaneAIPrompts::malformedEntryMakesFileUnusable()
{
    // A wrong type in any language, not only the one asked for.
    const Json entries = JsonUtil::parse(QByteArray(R"([{"language":"de","title":5},{"title":"ok"}])"));
    // An entry that is no object is skipped, but an object with a field of the wrong type throws.
    // Here the German title 5 makes the call fail although "en" was asked for.
    QVERIFY_THROWS_EXCEPTION(
        std::invalid_argument, PalvaneAIPrompts::_buildCategorizedPrompts(entries, "en"));

    QTemporaryDir dir;
    // The good suggestions file is left out of the copy, then a broken one is written in its
    // place; the other assets stay intact, so nothing else can cause the failure.
    PalvaneAIPrompts::setAssetRoot(assetCopyWithout(dir, { "prompt_suggestions.json" }));
    writeFile(dir.filePath("prompt_suggestions.json"), R"({"palvaneai":[{"category":["x"]}]})");
    // The failed task gives an empty result, and the store must not be left half built.
    QVERIFY(!runTask(PalvaneAIPrompts::initialize()));
    QVERIFY(!PalvaneAIPrompts::hasInstance());
}

void TestPalvaneAIPrompts::assetFallbacks()
{
    // Without the suggestions the store cannot start, and the former pack stays.
    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    // A copy, taken before the failing call, to compare with afterwards.
    const ProjectPrompts before = PalvaneAIPrompts::instance();
    QTemporaryDir missingSuggestions;
    PalvaneAIPrompts::setAssetRoot(assetCopyWithout(missingSuggestions, { "prompt_suggestions.json" }));
    // Asks for German on purpose: had the failed call changed the pack after all, the titles would
    // differ from the English ones.
    QVERIFY(!runTask(PalvaneAIPrompts::initialize(QStringLiteral("de"))));
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), titlesOf(before));

    // A missing system prompt falls back to the built-in one; a warm-up text
    // that is really an HTML page is dropped.
    QTemporaryDir dir;
    PalvaneAIPrompts::setAssetRoot(assetCopyWithout(dir, { "system_prompt.txt", "warmup_prompt.txt" }));
    // Blank space comes before the doctype, so the HTML check cannot look at the very first
    // character alone.
    writeFile(dir.filePath("warmup_prompt.txt"), "  \n<!DOCTYPE html><html><body>404</body></html>");
    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    const QString fallback = PalvaneAIPrompts::instance().systemPrompt;
    QCOMPARE(fallback, PalvaneAIPrompts::fallbackSystemPrompt());
    QVERIFY(fallback.startsWith("# Palvane AI Assistant\n"));
    for (const char *part : { "## Core Rules:", "## Data Processing:", "## Tool Usage:", "## Device Types:",
             "Use empty array [] for channels parameter to get all sensors. Never use [null]." })
        QVERIFY2(fallback.contains(QString::fromUtf8(part)), part);
    // A dropped warm-up text leaves an empty string, with no built-in replacement as the system
    // prompt has.
    QCOMPARE(PalvaneAIPrompts::warmupPrompt(), QString());

    // A system prompt served as HTML is not taken either.
    writeFile(dir.filePath("system_prompt.txt"), "<html><body>oops</body></html>");
    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    QCOMPARE(PalvaneAIPrompts::instance().systemPrompt, PalvaneAIPrompts::fallbackSystemPrompt());
}

// The column simplified is the flag passed along with the model name, and large tells whether a
// variant is expected. With the flag off any name gets one, even "whatever".
void TestPalvaneAIPrompts::variants_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("simplified");
    QTest::addColumn<bool>("large");
    QTest::addRow("70b") << "llama3.1:70b" << true << true;
    QTest::addRow("72B upper case") << "Qwen2.5:72B" << true << true;
    QTest::addRow("8b") << "llama3.1:8b" << true << false;
    // The 7b in "8x7b" counts as a small size; the factor in front does not make it large.
    QTest::addRow("8x7b") << "mixtral:8x7b" << true << false;
    QTest::addRow("gpt-oss") << "gpt-oss:20b" << true << true;
    QTest::addRow("mistral large") << "Mistral-Large-Latest" << true << true;
    // The cloud suffix outweighs the size: 4b alone would be small.
    QTest::addRow("cloud suffix, small size") << "qwen3:4b-cloud" << true << true;
    QTest::addRow("gemini") << "gemini-2.5-flash" << true << true;
    QTest::addRow("claude") << "claude-sonnet-4" << true << true;
    QTest::addRow("o3") << "o3-mini" << true << true;
    QTest::addRow("small local") << "phi3:mini" << true << false;
    QTest::addRow("not simplified, small") << "llama3.1:8b" << false << true;
    QTest::addRow("not simplified, any") << "whatever" << false << true;
}

void TestPalvaneAIPrompts::variants()
{
    QFETCH(QString, model);
    QFETCH(bool, simplified);
    QFETCH(bool, large);
    // Checks whether there is a variant at all, not which one.
    QCOMPARE(PalvaneAIPrompts::variantForModel(model, simplified).has_value(), large);
}

void TestPalvaneAIPrompts::reloadForModel()
{
    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    // Switching variants must leave the suggestions alone, so their titles are kept for the check
    // below.
    const QStringList suggestions = titlesOf(PalvaneAIPrompts::instance());

    // No variant: nothing changes.
    QVERIFY(runTask(PalvaneAIPrompts::reloadForModel(QStringLiteral("llama3.1:8b"), true)));
    QCOMPARE(PalvaneAIPrompts::instance().systemPrompt, bundled("system_prompt.txt"));

    // 70b has a variant, so both texts now come from the _llm files.
    QVERIFY(runTask(PalvaneAIPrompts::reloadForModel(QStringLiteral("llama3.1:70b"), true)));
    QCOMPARE(PalvaneAIPrompts::instance().systemPrompt, bundled("system_prompt_llm.txt"));
    QCOMPARE(PalvaneAIPrompts::warmupPrompt(), bundled("warmup_prompt_llm.txt"));
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), suggestions);

    // A change of language brings the default texts back.
    QVERIFY(runTask(PalvaneAIPrompts::initialize(QStringLiteral("en"))));
    QCOMPARE(PalvaneAIPrompts::instance().systemPrompt, bundled("system_prompt.txt"));

    // Without the large-model files the defaults are taken.
    QTemporaryDir dir;
    PalvaneAIPrompts::setAssetRoot(
        assetCopyWithout(dir, { "system_prompt_llm.txt", "warmup_prompt_llm.txt" }));
    // Differs from the bundled text, so the check below proves that the file was read from the new
    // root and not left over from the earlier pack.
    writeFile(dir.filePath("system_prompt.txt"), "default system");
    // With the flag off the model asks for the large variant. Both of its files are missing here,
    // and the call still completes with the default texts.
    QVERIFY(runTask(PalvaneAIPrompts::reloadForModel(QStringLiteral("gpt-4o"), false)));
    QCOMPARE(PalvaneAIPrompts::instance().systemPrompt, QStringLiteral("default system"));
    QCOMPARE(PalvaneAIPrompts::warmupPrompt(), bundled("warmup_prompt.txt"));
}

void TestPalvaneAIPrompts::remoteReplacesSuggestions()
{
    PalvaneCloudFake fake;
    QVERIFY(fake.listen());
    AccountTestEnv::pointCloudAt(fake.baseUrl());
    // The body is the whole file with its foreign key, as the store has to pick out the
    // "palvaneai" list itself.
    fake.setPromptSuggestions(kSuggestionFile);

    // The local pack comes first; the remote load then exchanges its suggestions and keeps its
    // system prompt.
    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    const QString systemPrompt = PalvaneAIPrompts::instance().systemPrompt;
    QVERIFY(runTask(PalvaneAIPrompts::loadRemoteSuggestions()));
    QCOMPARE(fake.requestsTo(PalvaneCloudFake::kSuggestionsPath).size(), 1);
    // Grouping puts Offline next to List although Rain stands between them in the file.
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()),
        QStringList({ "Devices/List", "Devices/Offline", "Weather/Rain" }));
    QCOMPARE(PalvaneAIPrompts::instance().systemPrompt, systemPrompt);

    // Later language changes build from the remote copy.
    QVERIFY(runTask(PalvaneAIPrompts::initialize(QStringLiteral("de"))));
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), QStringList({ "General/Nur Titel" }));
}

// Each row is an answer the store must ignore: error pages, HTML sent with status 200, JSON of the
// wrong shape, broken JSON, a bad entry, and silence. In the last row status and body are not
// used, since hang selects a route that never replies.
void TestPalvaneAIPrompts::remoteRejected_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hang");
    QTest::addRow("404 page") << 404 << QByteArray("<!DOCTYPE html><p>Not Found</p>") << false;
    QTest::addRow("HTML with 200") << 200 << QByteArray("\n <html><body>index</body></html>") << false;
    QTest::addRow("not an object") << 200 << QByteArray("[1,2,3]") << false;
    QTest::addRow("not json") << 200 << QByteArray("{palvaneai:") << false;
    QTest::addRow("no palvaneai key") << 200 << QByteArray(R"({"prompts":[]})") << false;
    QTest::addRow("malformed entry") << 200 << QByteArray(R"({"palvaneai":[{"title":7}]})") << false;
    QTest::addRow("no answer in time") << 200 << QByteArray() << true;
}

void TestPalvaneAIPrompts::remoteRejected()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, hang);
    PalvaneCloudFake fake;
    QVERIFY(fake.listen());
    AccountTestEnv::pointCloudAt(fake.baseUrl());
    if (hang)
        fake.route("GET", PalvaneCloudFake::kSuggestionsPath, FakeReply::never());
    else
        fake.setPromptSuggestions(body, status, "text/plain");
    // Keeps the row without an answer short. It has to be set before the remote load below.
    PalvaneAIPrompts::setRemoteTimeout(300ms);

    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    const QStringList local = titlesOf(PalvaneAIPrompts::instance());
    // Completes normally in every row: a bad remote file is not an error for the caller, and the
    // local pack simply stays.
    QVERIFY(runTask(PalvaneAIPrompts::loadRemoteSuggestions()));
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), local);
    // Nothing may be kept, or the next initialize() would build from the rejected file.
    QVERIFY(!PalvaneAIPrompts::remotePromptData());
    // A rejected file does not spoil later starts of the store.
    QVERIFY(runTask(PalvaneAIPrompts::initialize(QStringLiteral("de"))));
    QVERIFY(!PalvaneAIPrompts::instance().suggestionsByCategory.isEmpty());
}

void TestPalvaneAIPrompts::remoteWithoutCurrentLanguage()
{
    PalvaneCloudFake fake;
    QVERIFY(fake.listen());
    AccountTestEnv::pointCloudAt(fake.baseUrl());
    // Valid but German only, which sets it apart from the rejected files: it is stored even though
    // the English pack cannot use it yet.
    fake.setPromptSuggestions(R"({"palvaneai":[{"language":"de","category":"Fern","title":"Remote"}]})");

    QVERIFY(runTask(PalvaneAIPrompts::initialize()));
    const QStringList localEnglish = titlesOf(PalvaneAIPrompts::instance());
    QVERIFY(runTask(PalvaneAIPrompts::loadRemoteSuggestions()));
    // Nothing for English remotely: the pack stays, the file is kept.
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), localEnglish);
    QVERIFY(PalvaneAIPrompts::remotePromptData());

    // The stored file does have German entries, so it now wins over the bundled German
    // suggestions.
    QVERIFY(runTask(PalvaneAIPrompts::initialize(QStringLiteral("de"))));
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), QStringList({ "Fern/Remote" }));
    // English is missing from the remote file, so the bundled English
    // suggestions come back instead of none.
    QVERIFY(runTask(PalvaneAIPrompts::initialize(QStringLiteral("en"))));
    QCOMPARE(titlesOf(PalvaneAIPrompts::instance()), localEnglish);
    // Guards the comparisons above, which would also hold for two empty lists.
    QVERIFY(!localEnglish.isEmpty());
}

// No widgets here; a core application is enough for the event loop that the tasks and the network
// need.
QTEST_GUILESS_MAIN(TestPalvaneAIPrompts)
#include "tst_palvaneai_prompts.moc"
