/*
 * Runs the skill definition client against a local fake HTTP server. For each test or data row,
 * init makes fresh preferences, a listening fake and a client whose custom address points to it. A
 * test scripts the fake's records or replies, runs a client call, and then checks the answer, the
 * requests the fake recorded and often the log. The client keeps the address it has read until
 * refreshUrl(), so a test that changes the address later must call that.
 */
#include "common/coro_test.h"
#include "common/task_outcome.h"
#include "common/memory_platform.h"
#include "common/json_compare.h"
#include "common/log_test.h"
#include "desktop/skill_def_api_service.h"
#include "fakes/skill_api_fake.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QTest>

using namespace std::chrono_literals;

class TestSkillDefApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_prefs = freshPreferences();
        m_fake = std::make_unique<SkillApiFake>("/orvix");
        // The order matters: the fake has to listen before its address is asked for, and the
        // address has to be stored before the client makes its first request.
        QVERIFY(m_fake->listen());
        m_prefs->setValue(SkillDefApiService::CustomUrlKey, m_fake->serverUrl());
        m_api = std::make_unique<SkillDefApiService>();
    }
    // The overrides belong to the configuration and not to this object, so they would carry over
    // into the next test.
    void cleanup() { PalvaneAIConfig::clearOverrides(); }

    void baseAddress_data()
    {
        QTest::addColumn<QVariant>("custom");
        QTest::addColumn<QString>("base");
        const QString cloud = QStringLiteral("https://cloud.test/palvaneorvix");
        // Without a usable custom address the cloud origin with its fixed path is taken. From a
        // custom address one closing slash is removed and no more: two slashes leave one.
        QTest::addRow("no key") << QVariant() << cloud;
        QTest::addRow("empty") << QVariant(QString()) << cloud;
        QTest::addRow("one slash") << QVariant("http://h:1/") << "http://h:1";
        QTest::addRow("two slashes lose one") << QVariant("http://h:1//") << "http://h:1/";
        QTest::addRow("path kept") << QVariant("http://h:1/orvix") << "http://h:1/orvix";
    }
    void baseAddress()
    {
        QFETCH(QVariant, custom);
        QFETCH(QString, base);
        PalvaneAIConfig::setOverride(
            PalvaneAIConfig::Endpoint::CloudOrigin, QStringLiteral("https://cloud.test"));
        if (custom.isValid())
            m_prefs->setValue(SkillDefApiService::CustomUrlKey, custom);
        else
            m_prefs->remove(SkillDefApiService::CustomUrlKey);
        // A client of its own, since m_api was built before this row's address and override were
        // set.
        SkillDefApiService api;
        QCOMPARE(api.baseUrl(), base);
    }

    void storedAddressUsedFromFirstRequestAndRefreshed()
    {
        m_fake->addRecord(SkillApiFake::record("1", "One"));
        const auto result = runTask(m_api->getAllSkills());
        QVERIFY(result);
        QCOMPARE(result->skills.size(), 1);
        // The path of the stored address is kept in front of the API path.
        QCOMPARE(m_fake->requests().first().path, QByteArray("/orvix/api/skill-defs"));

        SkillApiFake other;
        QVERIFY(other.listen());
        m_prefs->setValue(SkillDefApiService::CustomUrlKey, other.serverUrl());
        // The stored address now points to the second server, but this request still goes to the
        // first.
        QVERIFY(runTask(m_api->getAllSkills()));
        QCOMPARE(other.requests().size(), 0); // read once, until refreshed
        m_api->refreshUrl();
        QVERIFY(runTask(m_api->getAllSkills()));
        QCOMPARE(other.requests().size(), 1);
    }

    void listsInServerOrderWithoutCredentials()
    {
        // The ids and the names both run against the alphabet, so sorting by either would show in
        // the result.
        m_fake->addRecord(SkillApiFake::record("b", "Second", {}, { "t1" }));
        m_fake->addRecord(SkillApiFake::record("a", "First"));
        const auto result = runTask(m_api->getAllSkills());
        QVERIFY(result);
        QCOMPARE(result->skills.size(), 2);
        QCOMPARE(result->skills[0].name, QStringLiteral("Second"));
        QCOMPARE(result->skills[0].toolNames, QStringList { "t1" });
        QVERIFY(!result->error);
        QVERIFY(!m_fake->requests().first().hasHeader("authorization"));
    }

    void listFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("isError");
        // A missing or null list counts as having no skills. A body or list of the wrong shape is
        // an error, even with status 200.
        QTest::addRow("skills missing") << QByteArray("{}") << 200 << false;
        QTest::addRow("skills null") << QByteArray(R"({"skills":null})") << 200 << false;
        QTest::addRow("array body") << QByteArray("[]") << 200 << true;
        QTest::addRow("not JSON") << QByteArray("<html>") << 200 << true;
        QTest::addRow("skills not a list") << QByteArray(R"({"skills":{}})") << 200 << true;
        QTest::addRow("server error") << QByteArray(R"({"error":"down"})") << 503 << true;
    }
    void listFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, isError);
        // The fake takes the body of a good listing and that of a failure from different fields.
        if (status == 200)
            m_fake->listBody = body;
        else {
            m_fake->listStatus = status;
            m_fake->failureBody = body;
        }
        appLogger().clearHistory();
        const auto result = runTask(m_api->getAllSkills());
        QVERIFY(result);
        QVERIFY(result->skills.isEmpty());
        QCOMPARE(result->error.has_value(), isError);
        // Works in both directions: the error rows must have logged something, and the harmless
        // rows must not have.
        QCOMPARE(logged(QStringLiteral("skills"), LogLevel::Error), isError);
        if (status != 200)
            QVERIFY(logged(QStringLiteral("Failed to load skills: 503 {\"error\":\"down\"}")));
    }

    // One record lacks its id and another has a time that cannot be read. Both are left out and
    // counted, while the good record behind them is still taken and the result as a whole is no
    // error.
    void badRecordsAreSkippedAndCounted()
    {
        m_fake->addRecord(SkillApiFake::record("1", "Good"));
        m_fake->addRecord(JsonUtil::parse(QByteArray(R"({"name":"no id"})")));
        m_fake->addRecord(JsonUtil::parse(QByteArray(R"({"id":"x","name":"bad time","created_at":"soon"})")));
        m_fake->addRecord(SkillApiFake::record("2", "Also good"));
        const auto result = runTask(m_api->getAllSkills());
        QVERIFY(result);
        QCOMPARE(result->skills.size(), 2);
        QCOMPARE(result->skills[1].name, QStringLiteral("Also good"));
        QCOMPARE(result->skippedRecords, 2);
        QVERIFY(!result->error);
    }

    void unreachableServerIsAnError()
    {
        m_prefs->setValue(SkillDefApiService::CustomUrlKey, QStringLiteral("http://127.0.0.1:1"));
        // The client was built with the fake's address in the preferences; the refresh makes it
        // take the unreachable one.
        m_api->refreshUrl();
        const auto result = runTask(m_api->getAllSkills());
        QVERIFY(result);
        QVERIFY(result->error);
        QVERIFY(loggedWithPrefix(QStringLiteral("Error fetching skills: ")));
    }

    void hangingServerTimesOut()
    {
        // The request is accepted but never answered, so only the client's own time limit can end
        // the call. The limit is set short before the request, which keeps the test quick.
        m_fake->route("GET", m_fake->collectionPath(), FakeReply::never());
        m_api->setTimeout(300ms);
        const auto result = runTask(m_api->getAllSkills());
        QVERIFY(result);
        QVERIFY(result->error);
    }

    void saveSendsTheRecord()
    {
        SkillDef skill
            = SkillDef::fromJson(JsonUtil::parse(QByteArray(R"({"id":"s1","name":"N","tool_names":["x"]})")));
        const auto saved = runTask(m_api->saveSkill(skill));
        QCOMPARE(saved, std::optional<bool>(true));
        const RecordedRequest &post = m_fake->requests().last();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));
        // Compared as JSON, so the order of the keys in the body does not matter.
        QCOMPARE_JSON(JsonUtil::parse(post.body), skill.toJson());
        QVERIFY(m_fake->recordById("s1"));
    }

    void saveFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // A 204 is a failure too, although HTTP counts it as success; its message ends after the
        // colon because there is no body to quote.
        QTest::addRow("204 without body") << 204 << QByteArray() << "Exception: Server returned 204: ";
        QTest::addRow("500") << 500 << QByteArray("boom") << "Exception: Server returned 500: boom";
    }
    void saveFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_fake->saveStatus = status;
        m_fake->failureBody = body;
        SkillDef skill = SkillDef::fromJson(JsonUtil::parse(QByteArray(R"({"id":"s1","name":"N"})")));
        // A failed save ends in an exception, and settle hands over its text for comparison. The
        // log must carry the same text behind its own prefix.
        QCOMPARE(settle(m_api->saveSkill(skill)).error, message);
        QVERIFY(logged(QStringLiteral("Error saving skill: ") + message));
    }

    void deleteEncodesTheId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addRow("uuid") << "0b7c2c3e-8a51-4d5e-9f00-1d2a3b4c5d6e";
        // Sent as it is, this id would split into the path "team/a", a query and a fragment, and
        // so name another resource.
        QTest::addRow("slash and query") << "team/a?b=c#d";
        // The "%20" is part of the id, so its percent sign must be encoded as well; otherwise the
        // server would read a blank there.
        QTest::addRow("blank, percent and umlaut") << "a b%20ü";
    }
    void deleteEncodesTheId()
    {
        QFETCH(QString, id);
        m_fake->addRecord(SkillApiFake::record(id, "Doomed"));
        // A second record shows that the deletion removes just the one asked for.
        m_fake->addRecord(SkillApiFake::record("keep", "Kept"));
        QCOMPARE(runTask(m_api->deleteSkill(id)), std::optional<bool>(true));
        QCOMPARE(m_fake->deletedIds, QStringList { id });
        QVERIFY(!m_fake->recordById(id));
        QVERIFY(m_fake->recordById("keep"));
        // The target is checked as it was sent, because a decoded path no longer tells an encoded
        // slash from a real one.
        const QByteArray sent = m_fake->requests().last().target;
        QVERIFY(sent.startsWith("/orvix/api/skill-defs/"));
        QVERIFY(!sent.mid(int(qstrlen("/orvix/api/skill-defs/"))).contains('/'));
        QVERIFY(!sent.contains('?'));
    }

    // A dot segment would delete at another path: nothing is sent.
    void deleteSendsNoDotSegment_data()
    {
        QTest::addColumn<QString>("id");
        // In a URL path ".." steps up one level, so the request would go to "/orvix/api/".
        // Percent-encoding is no help, as an encoded dot means the same as a plain one.
        QTest::addRow("dot-dot") << "..";
        QTest::addRow("dot") << ".";
        QTest::addRow("empty") << "";
    }
    void deleteSendsNoDotSegment()
    {
        QFETCH(QString, id);
        // False alone could also come from a server's refusal; the unchanged number of requests
        // shows that nothing was sent.
        const qsizetype before = m_fake->requests().size();
        QCOMPARE(runTask(m_api->deleteSkill(id)), std::optional<bool>(false));
        QCOMPARE(m_fake->requests().size(), before);
    }

    // Only status 200 counts as deleted. A 204 gives false as well, and neither status raises an
    // exception.
    void deleteAnswersOtherThan200AreFalse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addRow("204") << 204;
        QTest::addRow("404") << 404;
    }
    void deleteAnswersOtherThan200AreFalse()
    {
        QFETCH(int, status);
        m_fake->deleteStatus = status;
        QCOMPARE(runTask(m_api->deleteSkill("x")), std::optional<bool>(false));
    }

private:
    // A plain pointer, set anew by init and not deleted here.
    MemoryPreferencesStore *m_prefs = nullptr;
    std::unique_ptr<SkillApiFake> m_fake;
    // Declared after the fake, so it is destroyed first and the client never outlives its server
    // at the end.
    std::unique_ptr<SkillDefApiService> m_api;
};

QTEST_GUILESS_MAIN(TestSkillDefApi)
#include "tst_skill_def_api.moc"
