/*
 * Checks model prices, the costs worked out from them and their display texts, against a local
 * fake server and a clock the test moves by hand. A price lookup answers at once from what is
 * known and may start a catalogue fetch in the background, which goes on only while the event loop
 * runs; the QTRY macros and runTask provide that. LivePricingService keeps its state in static
 * members, so init and cleanup reset it around each test.
 */
#include "common/nothing_happens.h"
#include "common/coro_test.h"
#include "common/log_test.h"
#include "fakes/provider_fake.h"
#include "llm/live_pricing_service.h"
#include "llm/model_pricing.h"

#include <QTest>

class TestModelPricing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void tableBeforeTheFirstFetch();
    void catalogueFetchedOncePerDay();
    void catalogueEntriesAndLookupRules();
    void providerRules();
    void failedFetchKeepsCacheAndTriesAgain();
    void oneFetchAtATime();
    void costs();
    void costTexts_data();
    void costTexts();
    void contextWindowText_data();
    void contextWindowText();

private:
    // Runs a refresh to its end. No value from runTask counts as a failure, and false also comes
    // back when another fetch is already under way, as oneFetchAtATime shows.
    bool fetched() { return runTask(LivePricingService::forceRefresh()).value_or(false); }
    // Counts from the start of the current test, because init makes a new fake server each time.
    int catalogueRequests() const { return int(m_fake->requestsTo("/api/v1/models").size()); }

    std::unique_ptr<ProviderFake> m_fake;
    // The service's clock reads this member on each call, so assigning to it moves the service's
    // time at once.
    QDateTime m_now;
};

// The server must listen before its address is handed over, and the reset comes before the address
// and clock are set, so that these are what the test runs with.
void TestModelPricing::init()
{
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
    m_now = QDateTime(QDate(2025, 3, 1), QTime(9, 0));
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
    LivePricingService::resetForTesting();
    LivePricingService::setCatalogueBaseUrl(m_fake->catalogueBaseUrl());
    // The lambda holds this, so it must not be called after the test object is gone; cleanup
    // resets the service after each test.
    LivePricingService::setClock([this] { return m_now; });
}

void TestModelPricing::cleanup()
{
    // Let a background fetch end before the server goes.
    QTRY_VERIFY(!LivePricingService::isFetching());
    LivePricingService::resetForTesting();
}

void TestModelPricing::tableBeforeTheFirstFetch()
{
    // No catalogue is loaded yet, so this price can only come from the built-in table.
    const auto price = ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("gpt-4o"));
    QVERIFY(price);
    QCOMPARE(*price, (ModelPricing { 2.5, 10.0, 128000 }));
    // The table wants the exact id: neither capitals nor a dated suffix match. The catalogue
    // lookup is more lenient about case.
    QVERIFY(!ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("GPT-4O")));
    QVERIFY(!ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("gpt-4o-2024-08-06")));
    // The lookup started a fetch in the background and did not wait for it.
    QVERIFY(LivePricingService::isFetching());
    // Nothing has run the event loop since the lookup, so the answer cannot have been handled yet.
    // The next line runs the loop until it has.
    QVERIFY(!LivePricingService::hasLiveData());
    QTRY_VERIFY(LivePricingService::hasLiveData());
    // Three lookups were made above, yet they share one request.
    QCOMPARE(catalogueRequests(), 1);
    QCOMPARE(m_fake->requestsTo("/api/v1/models").first().header("accept"), QByteArray("application/json"));
}

void TestModelPricing::catalogueFetchedOncePerDay()
{
    // The price is not looked at; the call is made for the fetch it starts.
    ModelPricingService::getPricing(LLMProvider::gemini, QStringLiteral("gemini-2.5-flash"));
    QTRY_VERIFY(LivePricingService::hasLiveData());
    QCOMPARE(LivePricingService::lastFetch(), std::optional<QDateTime>(m_now));
    // The catalogue's price wins over the table's.
    QCOMPARE(*ModelPricingService::getPricing(LLMProvider::gemini, QStringLiteral("gemini-2.5-flash")),
        (ModelPricing { 0.3, 2.5, 1048576 }));

    // One hour short of a day, so the loaded prices still count as fresh.
    m_now = m_now.addSecs(23 * 3600);
    {
        const SentRequests sent;
        for (int i = 0; i < 5; ++i)
            ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("gpt-4o"));
        // Lets queued work run before the check, so that a fetch started by the lookups would have
        // had its chance to show up.
        runQueued();
        QCOMPARE(sent.all(), QStringList()); // no fetch
    }
    QCOMPARE(catalogueRequests(), 1);

    // 23 + 1 hours make exactly 24, and that is already old enough for a new fetch.
    m_now = m_now.addSecs(3600);
    ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("gpt-4o"));
    QTRY_COMPARE(catalogueRequests(), 2);
    // The server counts a request before its answer has been handled, so the test also waits for
    // the fetch to end before it reads the time of the last one.
    QTRY_VERIFY(!LivePricingService::isFetching());
    QCOMPARE(LivePricingService::lastFetch(), std::optional<QDateTime>(m_now));

    // The user's refresh does not wait for the day to pass.
    QVERIFY(fetched());
    // The data was loaded at this very clock time, so only a forced refresh explains the third
    // request.
    QCOMPARE(catalogueRequests(), 3);
}

void TestModelPricing::catalogueEntriesAndLookupRules()
{
    Json catalogue = ProviderFake::sampleCatalogue();
    // Catalogue prices are texts in dollars per token, while lookups give dollars per million:
    // "0.000001" becomes 1.0 and the "0.000009" of the next entry 9.0. Both entries shorten to
    // "dup", and the different prices tell which one was kept.
    catalogue["data"].push_back(
        Json { { "id", "first/dup" }, { "pricing", { { "prompt", "0.000001" }, { "completion", "0" } } } });
    catalogue["data"].push_back(
        Json { { "id", "second/dup" }, { "pricing", { { "prompt", "0.000009" }, { "completion", "0" } } } });
    catalogue["data"].push_back(
        Json { { "id", "" }, { "pricing", { { "prompt", "1" }, { "completion", "1" } } } });
    catalogue["data"].push_back(Json { { "id", "no/pricing" } });
    // This entry and the two before it lack something a price needs: an id, a pricing object or a
    // readable number. They must be passed over without spoiling the rest of the catalogue.
    catalogue["data"].push_back(
        Json { { "id", "bad/price" }, { "pricing", { { "prompt", "n/a" }, { "completion", "1" } } } });
    // Texts that read as numbers but are no price: they would make costs NaN.
    for (const char *odd : { "nan", "inf", "-inf", "-0.000001" }) {
        // Puts each odd text once in the prompt price and once in the completion price, with a
        // good price on the other side, so both fields are checked on their own.
        catalogue["data"].push_back(Json { { "id", std::string("odd/prompt-") + odd },
            { "pricing", { { "prompt", odd }, { "completion", "0.000001" } } } });
        catalogue["data"].push_back(Json { { "id", std::string("odd/completion-") + odd },
            { "pricing", { { "prompt", "0.000001" }, { "completion", odd } } } });
    }
    // The fake serves this catalogue from here on, so it must be set before the fetch.
    m_fake->priceCatalogue = catalogue;
    QVERIFY(fetched());

    const auto price = [](const char *model, std::optional<QString> prefix = std::nullopt) {
        return LivePricingService::lookup(QString::fromLatin1(model), prefix);
    };
    QCOMPARE(*price("openai/gpt-4o"), (ModelPricing { 2.5, 10.0, 128000 }));
    QCOMPARE(*price("gpt-4o"), *price("openai/gpt-4o")); // short id
    QCOMPARE(*price("GPT-4O"), *price("openai/gpt-4o")); // lower-cased
    QVERIFY(!price("openrouter/auto")); // negative prompt price
    // Zero is a valid price, unlike a negative one, and the ":free" ending is part of the short
    // id.
    QCOMPARE(*price("qwen3-32b:free"), (ModelPricing { 0.0, 0.0, 40960 })); // free models count
    QCOMPARE(price("mistral-small-3.2-24b-instruct")->contextLength, std::optional<qint64>(131072));
    QCOMPARE(price("mistral-small-3.2-24b-instruct")->inputPerMillion, 0.1);
    QCOMPARE(price("dup")->inputPerMillion, 1.0); // the first of two equal short ids
    QVERIFY(!price("pricing"));
    QVERIFY(!price("price"));
    // The list must match the one used to build the entries. A text missing there would pass here
    // simply because its id is unknown.
    for (const char *odd : { "nan", "inf", "-inf", "-0.000001" }) {
        QVERIFY2(!price(qPrintable(QStringLiteral("odd/prompt-") + QLatin1String(odd))), odd);
        QVERIFY2(!price(qPrintable(QStringLiteral("odd/completion-") + QLatin1String(odd))), odd);
    }
    QVERIFY(!price("unknown-model"));
}

void TestModelPricing::providerRules()
{
    // Mistral's table serves compatible servers on Mistral's domain or with its model names.
    const QString mistralUrl = QStringLiteral("https://API.Mistral.ai/v1");
    QCOMPARE(ModelPricingService::getPricing(
                 LLMProvider::openaiCompatible, QStringLiteral("mistral-large-latest"), mistralUrl)
                 ->outputPerMillion,
        6.0);
    // No server address is given, so the model name alone has to lead to Mistral's table.
    QCOMPARE(
        ModelPricingService::getPricing(LLMProvider::openaiCompatible, QStringLiteral("codestral-latest"))
            ->contextLength,
        std::optional<qint64>(256000));
    // Must stay before the wait below: gpt-4o is not in Mistral's table, and the catalogue, which
    // does know it, cannot have arrived before the event loop runs.
    QVERIFY(!ModelPricingService::getPricing(LLMProvider::openaiCompatible, QStringLiteral("gpt-4o")));
    QTRY_VERIFY(LivePricingService::hasLiveData());
    // With the catalogue loaded a compatible server finds gpt-4o by its short id,
    QVERIFY(ModelPricingService::getPricing(LLMProvider::openaiCompatible, QStringLiteral("gpt-4o")));
    // Claude through its catalogue prefix,
    QCOMPARE(ModelPricingService::getPricing(LLMProvider::claude, QStringLiteral("claude-sonnet-4"))
                 ->inputPerMillion,
        3.0);
    // and a local-model server is never priced.
    QVERIFY(!ModelPricingService::getPricing(LLMProvider::ollama, QStringLiteral("qwen3-32b:free")));
    QVERIFY(!ModelPricingService::getPricing(LLMProvider::none, QStringLiteral("gpt-4o")));
}

void TestModelPricing::failedFetchKeepsCacheAndTriesAgain()
{
    QVERIFY(fetched());
    const auto before = LivePricingService::lookup(QStringLiteral("gpt-4o"));
    QVERIFY(before);
    // Kept aside because the clock moves on, while the time of the last fetch must stay at the
    // last success.
    const QDateTime firstFetch = m_now;
    // Two days make the loaded prices stale. They must still be served when the refreshes below
    // fail.
    m_now = m_now.addDays(2);
    m_fake->catalogueStatus = 503;
    QVERIFY(!fetched());
    // Valid JSON of the wrong shape, sent with status 200 again, so it is the content that makes
    // this fetch fail.
    m_fake->priceCatalogue = Json { { "data", "not a list" } };
    m_fake->catalogueStatus = 200;
    QVERIFY(!fetched());
    // A whole catalogue whose connection broke off before its end is no
    // answer, even when the bytes that came parse.
    FakeReply cut = FakeReply::json(JsonUtil::dump(ProviderFake::sampleCatalogue()));
    // The body is copied into the chunk before it is cleared; the other way round the reply would
    // be empty and would fail for a different reason.
    cut.chunks = { { 0, cut.body } };
    cut.body.clear();
    cut.dropAfterChunks = true;
    m_fake->server().enqueue(cut);
    QVERIFY(!fetched());
    // Compares the whole optional price, so token prices and context length must all have survived
    // the three failures.
    QCOMPARE(LivePricingService::lookup(QStringLiteral("gpt-4o")), before);
    QCOMPARE(LivePricingService::lastFetch(), std::optional<QDateTime>(firstFetch));
    // Each failure says why in the log.
    QVERIFY(logged(QStringLiteral("Model price catalogue not loaded: HTTP 503"), LogLevel::Warning));
    QVERIFY(logged(QStringLiteral("Model price catalogue not loaded: unreadable"), LogLevel::Warning));
    // Price lookups (one per model request) do not ask again for an hour;
    // after that the next one does.
    const int requests = catalogueRequests();
    {
        const SentRequests sent;
        // The data is two days old and would normally be fetched again. Only the pause after a
        // failure holds the lookups back.
        for (int i = 0; i < 3; ++i)
            ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("gpt-4o"));
        runQueued();
        QCOMPARE(sent.all(), QStringList()); // no fetch
    }
    QCOMPARE(catalogueRequests(), requests);
    // 61 minutes is just past the hour, counted from the failed attempts, which all happened at
    // the same clock time.
    m_now = m_now.addSecs(61 * 60);
    ModelPricingService::getPricing(LLMProvider::openai, QStringLiteral("gpt-4o"));
    QTRY_COMPARE(catalogueRequests(), requests + 1);
}

void TestModelPricing::oneFetchAtATime()
{
    FakeReply slow = FakeReply::json(JsonUtil::dump(ProviderFake::sampleCatalogue()));
    // The delay keeps the first fetch open long enough for the second one to be asked for.
    slow.delayMs = 200;
    m_fake->server().enqueue(slow);
    LivePricingService::refreshIfStale();
    QVERIFY(LivePricingService::isFetching());
    // The second refresh gives false and sends nothing. Comparing with an optional that holds
    // false tells this apart from a task that gave no value, which fetched() would treat alike.
    QCOMPARE(runTask(LivePricingService::forceRefresh()), std::optional<bool>(false));
    QTRY_VERIFY(LivePricingService::hasLiveData());
    QCOMPARE(catalogueRequests(), 1);
}

void TestModelPricing::costs()
{
    const auto cost
        = ModelPricingService::calculateCostUsd(LLMProvider::openai, QStringLiteral("gpt-4o"), 1000, 500);
    QVERIFY(cost);
    // 1000 input tokens at 2.5 dollars per million cost 0.0025 and 500 output tokens at 10 cost
    // 0.005, together 0.0075. The comparison allows for rounding in the floating-point sums.
    QVERIFY(qFuzzyCompare(*cost, 0.0075));
    // A provider without prices gives no cost at all, which differs from a cost of zero.
    QVERIFY(!ModelPricingService::calculateCostUsd(LLMProvider::ollama, QStringLiteral("llama3"), 1000, 500));
}

void TestModelPricing::costTexts_data()
{
    QTest::addColumn<double>("usd");
    QTest::addColumn<QString>("dollars");
    QTest::addColumn<QString>("euros");
    QTest::addRow("tiny") << 0.0000005 << "< $0.000001"
                          << "< €0.000001";
    QTest::addRow("negative") << -1.0 << "< $0.000001"
                              << "< €0.000001";
    // Below 0.001 dollars six decimals are shown, and four in the rows after this one. The euro
    // texts use a rate of 0.92: 0.0005 x 0.92 = 0.00046.
    QTest::addRow("below a tenth of a cent") << 0.0005 << "$0.000500"
                                             << "€0.000460";
    // 0.0123 x 0.92 = 0.011316, which four decimals show as 0.0113.
    QTest::addRow("cents") << 0.0123 << "$0.0123"
                           << "€0.0113";
    QTest::addRow("one dollar") << 1.0 << "$1.0000"
                                << "€0.9200";
}

void TestModelPricing::costTexts()
{
    QFETCH(double, usd);
    QFETCH(QString, dollars);
    QFETCH(QString, euros);
    QCOMPARE(ModelPricingService::formatCostUsd(usd), dollars);
    QCOMPARE(ModelPricingService::formatCostEur(usd), euros);
}

void TestModelPricing::contextWindowText_data()
{
    QTest::addColumn<qint64>("tokens");
    QTest::addColumn<QString>("text");
    // Units are powers of ten: 1048576 / 1000000 is 1.048…, shown with one decimal as 1.0M. Only
    // an exact million, as in the next row, drops the decimal.
    QTest::addRow("1048576") << qint64(1048576) << "1.0M";
    QTest::addRow("1000000") << qint64(1000000) << "1M";
    QTest::addRow("2097152") << qint64(2097152) << "2.1M";
    QTest::addRow("128000") << qint64(128000) << "128k";
    QTest::addRow("16385") << qint64(16385) << "16k";
    // Thousands are rounded to the nearest: 32.768 goes up to 33, while 16.385 in the row above
    // goes down to 16.
    QTest::addRow("32768") << qint64(32768) << "33k";
    QTest::addRow("512") << qint64(512) << "512";
    QTest::addRow("zero") << qint64(0) << "";
    // The -1 is only this table's mark for a length that is not set; the test never stores it.
    // Zero is stored and gives the same empty text.
    QTest::addRow("absent") << qint64(-1) << "";
}

void TestModelPricing::contextWindowText()
{
    QFETCH(qint64, tokens);
    QFETCH(QString, text);
    ModelPricing p;
    if (tokens >= 0)
        p.contextLength = tokens;
    QCOMPARE(p.formattedContextWindow(), text);
}

QTEST_GUILESS_MAIN(TestModelPricing)
#include "tst_model_pricing.moc"
