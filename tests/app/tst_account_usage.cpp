// The account's usage report after each prompt and the month's cost, against
// the account API on loopback and a chat engine answering from the provider
// fake.
#include "account/account_test_env.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "account/palvaneai_prompts.h"
#include "app/palvane_account_usage.h"
#include "chat/chat_test_env.h"
#include "common/log_test.h"
#include "fakes/palvane_cloud_fake.h"
#include "llm/model_pricing.h"
#include "plugins/plugin_manager.h"

#include <QTest>

// The first tests check the pure price rules with fixed numbers. The later ones build a Setup, in
// which a signed-in account, a chat engine and the usage reporter work together, and read what the
// fake account API received.
class TestAccountUsage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The column known tells a real 0 from no number at all; where it is false, value is just a
    // filler that parseDouble() does not compare.
    void parseDouble_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("known");
        QTest::addRow("number") << QByteArray("1.5") << 1.5 << true;
        QTest::addRow("integer") << QByteArray("3") << 3.0 << true;
        // Text counts as a number once the blanks around it are ignored.
        QTest::addRow("numeric text") << QByteArray(R"(" 2.25 ")") << 2.25 << true;
        QTest::addRow("other text") << QByteArray(R"("abc")") << 0.0 << false;
        QTest::addRow("null") << QByteArray("null") << 0.0 << false;
    }
    void parseDouble()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, value);
        QFETCH(bool, known);
        const std::optional<double> parsed = AccountUsageRules::parseDouble(JsonUtil::parse(json));
        QCOMPARE(parsed.has_value(), known);
        if (known)
            QCOMPARE(*parsed, value);
    }

    // Output tokens set the price: of "2.5000/10.0000" the part after the slash counts, and a
    // single number stands for itself.
    void priceRules_data()
    {
        QTest::addColumn<QString>("priceText");
        QTest::addColumn<double>("perMillion");
        QTest::addRow("input and output") << "2.5000/10.0000" << 10.0;
        QTest::addRow("one number") << "4.2" << 4.2;
        // With three parts the second one is taken, not the last.
        QTest::addRow("three parts") << "1/2/3" << 2.0;
        QTest::addRow("empty") << "" << 0.0;
        // Text that cannot be read gives 0, so the calculated price becomes 0 instead of the
        // report failing.
        QTest::addRow("not a number") << "a/b" << 0.0;
    }
    void priceRules()
    {
        QFETCH(QString, priceText);
        QFETCH(double, perMillion);
        QCOMPARE(AccountUsageRules::outputPricePerMillion(priceText), perMillion);
    }

    void derivedPriceText()
    {
        // Prices go in as dollars. For EUR they are multiplied by 0.92, so 2.5 becomes 2.3 and 10
        // becomes 9.2, each written with four decimals; for USD they stay as they are.
        QCOMPARE(AccountUsageRules::tokenPriceText(2.5, 10.0, QStringLiteral("EUR")),
            QStringLiteral("2.3000/9.2000"));
        QCOMPARE(AccountUsageRules::tokenPriceText(2.5, 10.0, QStringLiteral("USD")),
            QStringLiteral("2.5000/10.0000"));
        // 33 tokens at 10 per million: 33 / 1,000,000 * 10 = 0.00033.
        QCOMPARE(AccountUsageRules::calculatedPrice(33, 10.0), 0.00033);
        // 1 token at 0.001 per million is 0.000000001, which rounds to 0 at eight decimals.
        QCOMPARE(AccountUsageRules::calculatedPrice(1, 0.001), 0.0); // below 8 decimals
    }

    // Two prompts: each report carries the running token count since the
    // last reset, priced at the account's output price, and the month's cost
    // the server answers becomes the shown one.
    void reportsTheRunningCountAfterEachPrompt()
    {
        Setup s;
        QVERIFY(s.start(QStringLiteral("2.5000/10.0000")));
        // The answer has to be queued before sendMessage(), which uses it up.
        s.chatEnv.answer(QStringLiteral("First answer"));
        QVERIFY(runTask(s.chatEnv.chat->sendMessage(QStringLiteral("one"))));
        // The test reports by hand after each prompt and waits for it, so the two reports cannot
        // overlap or arrive out of order.
        QVERIFY(runTask(s.usage->reportUsage()));
        s.chatEnv.answer(QStringLiteral("Second answer"));
        QVERIFY(runTask(s.chatEnv.chat->sendMessage(QStringLiteral("two"))));
        QVERIFY(runTask(s.usage->reportUsage()));

        const QList<Json> reports = s.cloud.usageReports();
        QCOMPARE(reports.size(), 2);
        const qint64 first = reports[0]["calc_tokens"].get<qint64>();
        const qint64 second = reports[1]["calc_tokens"].get<qint64>();
        QVERIFY(first > 0);
        // The second report carries the total of both prompts, not the tokens of the second one
        // alone.
        QCOMPARE(second, s.chatEnv.chat->cumulativeTokens());
        QVERIFY(second > first);
        for (const Json &report : reports) {
            QCOMPARE(report["cus_id"].get<qint64>(), 17);
            QCOMPARE(report["token_price"].get<std::string>(), std::string("2.5000/10.0000"));
            // Priced with 10.0, the output part of the account's price text, applied to the
            // report's own count.
            QCOMPARE(report["calc_price"].get<double>(),
                AccountUsageRules::calculatedPrice(report["calc_tokens"].get<qint64>(), 10.0));
        }
        // The month's cost is the sum of both reported prices, although the second count already
        // includes the first.
        QCOMPARE(s.usage->monthlyAiCost(),
            std::optional<double>(
                reports[0]["calc_price"].get<double>() + reports[1]["calc_price"].get<double>()));
        QVERIFY(logged(
            QStringLiteral("📤 updateAIToken payload: cus_id=17 | token_price_raw=\"2.5000/10.0000\"")));
    }

    void derivesTheTokenPriceFromTheModel()
    {
        Setup s;
        // An empty price leaves the field out of the customer record, so the reporter has to work
        // the price out from the model.
        QVERIFY(s.start(QString()));
        // Fills the price list first; the derived price and the lookup below both depend on it.
        QVERIFY(runTask(LivePricingService::forceRefresh()).value_or(false));
        s.chatEnv.answer(QStringLiteral("Answer"));
        QVERIFY(runTask(s.chatEnv.chat->sendMessage(QStringLiteral("one"))));
        QVERIFY(runTask(s.usage->reportUsage()));
        const std::optional<ModelPricing> pricing
            = ModelPricingService::getPricing(LLMProvider::openaiCompatible, QStringLiteral("gpt-4o"),
                s.chatEnv.llm->llm1Url(LLMProvider::openaiCompatible));
        QVERIFY(pricing);
        // The account's currency is stored as "eur" and the expected text is built with "EUR", so
        // the case of the code must not matter.
        const QString expected = AccountUsageRules::tokenPriceText(
            pricing->inputPerMillion, pricing->outputPerMillion, QStringLiteral("EUR"));
        QCOMPARE(QString::fromStdString(s.cloud.usageReports().last()["token_price"].get<std::string>()),
            expected);
        // The derived price is also written back to the signed-in customer's record.
        QCOMPARE(
            JsonUtil::text(s.plugin->palvaneAuthProvider()->customer()->at("cus_ai_token_price")), expected);
    }

    void reportsOnlyForAnAccountManagedLlm1()
    {
        Setup s;
        // The price is there but the provider is empty, so the missing provider is the one reason
        // for not reporting.
        QVERIFY(s.start(QStringLiteral("1/2"), QStringLiteral("")));
        s.chatEnv.answer(QStringLiteral("Answer"));
        QVERIFY(runTask(s.chatEnv.chat->sendMessage(QStringLiteral("one"))));
        // Completes without a failure; the report is skipped silently.
        QVERIFY(runTask(s.usage->reportUsage()));
        QCOMPARE(s.cloud.usageReports().size(), 0);
    }

    void loadsTheMonthsCostAndSurvivesFailures()
    {
        Setup s;
        QVERIFY(s.start(QStringLiteral("1/2")));
        // Changes the fake's own record, so the next answer from the server carries this cost.
        s.account->costMonth = 4.75;
        QVERIFY(runTask(s.usage->loadMonthlyCost()));
        QCOMPARE(s.usage->monthlyAiCost(), std::optional<double>(4.75));
        // Set after one good load, so there is a known cost to lose. The star lets the route match
        // whatever follows the path.
        s.cloud.route("GET", QByteArray(PalvaneCloudFake::kCustomerAIPath) + "*", FakeReply::json("{}", 500));
        QVERIFY(runTask(s.usage->loadMonthlyCost()));
        // A failed load keeps the last known cost instead of clearing it, and logs a warning.
        QCOMPARE(s.usage->monthlyAiCost(), std::optional<double>(4.75));
        QVERIFY(loggedWithPrefix(QStringLiteral("⚠️ Failed to load PalvaneAI monthly cost: ")));
    }

private:
    // Members are destroyed in reverse order, so usage, which is built on plugins and chatEnv,
    // goes before both. Keep it declared after them.
    struct Setup {
        ChatEnv chatEnv;
        AccountTestEnv platform;
        PalvaneCloudFake cloud;
        // Points to the record held by cloud, so a test can change the account after the sign-in.
        PalvaneCloudFake::Account *account = nullptr;
        PluginManager plugins;
        std::shared_ptr<PalvaneAIPlugin> plugin;
        std::unique_ptr<PalvaneAccountUsage> usage;

        // Builds everything in the order the parts need: the servers, the account, the prompt
        // store, the plug-in, the sign-in and last the reporter. Returns false at the first step
        // that fails, so callers wrap it in QVERIFY.
        bool start(const QString &tokenPrice, const QString &provider = QStringLiteral("openai"))
        {
            if (!chatEnv.setUp() || !cloud.listen())
                return false;
            PalvaneCloudFake::Account a;
            a.email = QStringLiteral("demo@palvane.online");
            a.password = QStringLiteral("secret");
            a.accessToken = QStringLiteral("token-usage");
            a.customer["cus_id"] = 17;
            a.customer["vqb_group_grp_id"] = 12;
            a.customer["cus_ai_provider"] = provider.toStdString();
            a.customer["cus_ai_currency"] = "eur";
            // An empty text means no price field at all, which differs from a field holding an
            // empty string.
            if (!tokenPrice.isEmpty())
                a.customer["cus_ai_token_price"] = tokenPrice.toStdString();
            cloud.addAccount(a);
            account = cloud.account(QStringLiteral("demo@palvane.online"));
            AccountTestEnv::pointCloudAt(cloud.baseUrl());
            PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
            PalvaneAIPrompts::reset();
            plugin = std::make_shared<PalvaneAIPlugin>();
            if (!runTask(plugins.loadPlugin(plugin)).value_or(false))
                return false;
            const QMap<QString, QString> credentials { { QStringLiteral("field1"), a.email },
                { QStringLiteral("field2"), a.password } };
            const auto signedIn = runTask(plugin->palvaneAuthProvider()->authenticate(credentials));
            if (!signedIn || !signedIn->isSuccess)
                return false;
            // Created after the sign-in, so the account's customer data is already there when the
            // reporter starts.
            usage = std::make_unique<PalvaneAccountUsage>(plugins, *chatEnv.llm, *chatEnv.chat);
            return usage->isPalvanePlugin();
        }
    };
};

QTEST_GUILESS_MAIN(TestAccountUsage)
#include "tst_account_usage.moc"
