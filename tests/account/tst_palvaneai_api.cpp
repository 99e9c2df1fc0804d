/*
 * Checks the account API client against a local fake of the cloud: the exact request bodies and
 * headers, how replies become results or error texts, and the time limit. A fresh fake is started
 * for each test and the endpoint override is pointed at it, so the service's static calls reach it
 * without being told an address. Tests then either use the fake's own answers or put a route in
 * front of them, run the call to its end and look at the recorded requests.
 */
#include "account/palvaneai_api_service.h"
#include "account_test_env.h"
#include "common/task_outcome.h"
#include "fakes/palvane_cloud_fake.h"

#include <QTest>

#include <limits>

using namespace std::chrono_literals;

class TestPalvaneAIApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_fake = std::make_unique<PalvaneCloudFake>();
        QVERIFY(m_fake->listen());
        m_token = m_fake->addDemoAccount();
        AccountTestEnv::pointCloudAt(m_fake->baseUrl());
        // The limit is a static setting that deadline() shortens to 300 ms; without this reset it
        // would carry over into later tests.
        PalvaneAIApiService::setRequestTimeout(PalvaneAIApiService::kRequestTimeout);
    }
    void cleanup() { m_fake.reset(); }

    void updateAITokenBody_data();
    void updateAITokenBody();
    void updateAITokenOnTheWire();
    void getCustomerAI();
    void failures_data();
    void failures();
    void deadline();

private:
    std::unique_ptr<PalvaneCloudFake> m_fake;
    // The demo account's access token, expected back in the Authorization header.
    QString m_token;
};

// Each row gives the four arguments and the exact bytes expected. The price is written with eight
// fixed decimals: 0.0012345678 becomes 0.00123457, and 0 becomes 0.00000000.
void TestPalvaneAIApi::updateAITokenBody_data()
{
    QTest::addColumn<qint64>("tokens");
    QTest::addColumn<qint64>("customerId");
    QTest::addColumn<QString>("tokenPrice");
    QTest::addColumn<double>("price");
    QTest::addColumn<QByteArray>("body");
    QTest::addRow("rounded to eight decimals")
        << qint64(1234) << qint64(17) << "2.5000/10.0000" << 0.0012345678
        << QByteArray(
               R"({"cus_id":17,"token_price":"2.5000/10.0000","calc_tokens":1234,"calc_price":0.00123457})");
    QTest::addRow("zero price")
        << qint64(0) << qint64(5) << "" << 0.0
        << QByteArray(R"({"cus_id":5,"token_price":"","calc_tokens":0,"calc_price":0.00000000})");
    // The price text here is 2"5/1\0 with a real backslash; quote and backslash must both be
    // escaped or the body is no longer JSON.
    QTest::addRow("quote escaped")
        << qint64(10) << qint64(5) << "2\"5/1\\0" << 1.5
        << QByteArray(R"({"cus_id":5,"token_price":"2\"5/1\\0","calc_tokens":10,"calc_price":1.50000000})");
    // Both integers lie above 2147483647, so a detour through a 32-bit type would show.
    QTest::addRow("large values")
        << qint64(3000000000) << qint64(9000000000) << "3/15" << 12345.678901234
        << QByteArray(
               R"({"cus_id":9000000000,"token_price":"3/15","calc_tokens":3000000000,"calc_price":12345.67890123})");
}

void TestPalvaneAIApi::updateAITokenBody()
{
    QFETCH(qint64, tokens);
    QFETCH(qint64, customerId);
    QFETCH(QString, tokenPrice);
    QFETCH(double, price);
    QFETCH(QByteArray, body);
    // Compared byte for byte, which also fixes the order of the keys and the number of decimals.
    QCOMPARE(PalvaneAIApiService::updateAITokenBody(tokens, customerId, tokenPrice, price), body);
    // The expected bytes are written by hand, so this confirms that they parse as JSON.
    QVERIFY(!JsonUtil::parse(body).is_discarded());
}

void TestPalvaneAIApi::updateAITokenOnTheWire()
{
    const auto reply = runTask(PalvaneAIApiService::updateAIToken(
        1234, 17, m_token, QStringLiteral("2.5000/10.0000"), 0.0012345678));
    QVERIFY(reply);
    const auto requests = m_fake->requestsTo(PalvaneCloudFake::kUpdateTokenPath);
    // Exactly one request: the call neither repeats itself nor asks for something else at this
    // path first.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].body,
        QByteArray(
            R"({"cus_id":17,"token_price":"2.5000/10.0000","calc_tokens":1234,"calc_price":0.00123457})"));
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(requests[0].header("Authorization"), "Bearer " + m_token.toUtf8());
    // The fake answers 201, which counts as success, with the month's cost.
    QCOMPARE(reply->value("cost_month", 0.0), 0.00123457);
}

// The customer id travels in the path and the token in the header, so the fake's record for 17
// shows that both arrived.
void TestPalvaneAIApi::getCustomerAI()
{
    const auto record = runTask(PalvaneAIApiService::getCustomerAI(17, m_token));
    QVERIFY(record);
    QCOMPARE(record->value("cus_id", 0), 17);
    QVERIFY(record->contains("cus_ai_cost_month"));
    const auto requests = m_fake->requestsTo("/palvaneapi/customer/getcustomerai/17");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].header("Authorization"), "Bearer " + m_token.toUtf8());
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
}

// The first column picks the call, the next two form the reply, and the last is the full error
// text. A GET answered with 201 and an update answered with 200 both count as success. A bad
// status names the call and the number, while an unusable body has a text of its own, one for
// broken JSON and one for JSON that is not an object.
void TestPalvaneAIApi::failures_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: success
    QTest::addRow("get 201") << false << 201 << QByteArray(R"({"cus_id":17})") << "";
    QTest::addRow("get 404") << false << 404 << QByteArray("{}") << "getCustomerAI failed: 404";
    QTest::addRow("get 500") << false << 500 << QByteArray("{}") << "getCustomerAI failed: 500";
    QTest::addRow("update 200") << true << 200 << QByteArray(R"({"cost_month":1})") << "";
    QTest::addRow("update 401") << true << 401 << QByteArray("{}") << "updateAIToken failed: 401";
    QTest::addRow("get not an object")
        << false << 200 << QByteArray("[1,2]") << "Account API reply is not a JSON object";
    QTest::addRow("update not json") << true << 201 << QByteArray("<html>")
                                     << "Invalid JSON in account API reply";
}

void TestPalvaneAIApi::failures()
{
    QFETCH(bool, update);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    // The wildcards cover both endpoints, so one route serves the row whichever call it picks.
    m_fake->route("*", "/palvaneapi/customer/*", FakeReply::json(body, status));
    const Outcome<Json> outcome = update
        ? settle(PalvaneAIApiService::updateAIToken(1, 17, m_token, QStringLiteral("1/1"), 0.5))
        : settle(PalvaneAIApiService::getCustomerAI(17, m_token));
    QVERIFY(outcome.finished);
    // The error is empty on success, so this one comparison covers the good and the bad rows.
    QCOMPARE(outcome.error, failure);
}

void TestPalvaneAIApi::deadline()
{
    m_fake->route("GET", "/palvaneapi/customer/*", FakeReply::never());
    // Set after init() has restored the default, and short enough to keep the test quick.
    PalvaneAIApiService::setRequestTimeout(300ms);
    // Ended by the request's own time limit, not by the wait's.
    const Outcome<Json> outcome = settle(PalvaneAIApiService::getCustomerAI(17, m_token));
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.error.isEmpty());

    // JSON has no way to write infinity, so the call has to end in an error.
    const Outcome<Json> nonFinite = settle(PalvaneAIApiService::updateAIToken(
        1, 17, m_token, QStringLiteral("1/1"), std::numeric_limits<double>::infinity()));
    QVERIFY(nonFinite.finished && !nonFinite.error.isEmpty());
    // The error alone could also come from the server or the time limit; the empty list shows that
    // nothing was sent.
    QVERIFY(m_fake->requestsTo(PalvaneCloudFake::kUpdateTokenPath).isEmpty());
}

// Runs the slots on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPalvaneAIApi)
#include "tst_palvaneai_api.moc"
