#include "core/json.h"

#include <QElapsedTimer>
#include <QTest>

class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsOrderAndNumberKinds();
    void malformedAndTooDeepAreDiscarded();
    void manyMembersStayLinear();
    void textOrJson();
};

void TestJson::keepsOrderAndNumberKinds()
{
    const Json j = JsonUtil::parse(QByteArray(R"({"z":3,"a":3.0,"m":{"y":1,"b":[1,2.5]},"z":4})"));
    QVERIFY(!j.is_discarded());
    // Duplicate keys keep their first position and take the last value.
    QCOMPARE(JsonUtil::dump(j), QByteArray(R"({"z":4,"a":3.0,"m":{"y":1,"b":[1,2.5]}})"));
    QVERIFY(j["a"].is_number_float());
    QVERIFY(j["z"].is_number_integer());
}

void TestJson::malformedAndTooDeepAreDiscarded()
{
    QVERIFY(JsonUtil::parse(QByteArray("{\"a\":")).is_discarded());
    QVERIFY(JsonUtil::parse(QByteArray("")).is_discarded());
    QVERIFY(JsonUtil::parse(QByteArray("[1] trailing")).is_discarded());
    const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
    QVERIFY(JsonUtil::parse(deep).is_discarded());
    const QByteArray fine = QByteArray(500, '[') + QByteArray(500, ']');
    QVERIFY(!JsonUtil::parse(fine).is_discarded());
}

void TestJson::manyMembersStayLinear()
{
    // An ordered map looks keys up linearly; a parser that does so per member
    // is quadratic (seconds for this size in a debug build).
    QByteArray text = "{";
    for (int i = 0; i < 60000; ++i)
        text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    text += "}";
    QElapsedTimer timer;
    timer.start();
    const Json j = JsonUtil::parse(text);
    QVERIFY(!j.is_discarded());
    QCOMPARE(j.size(), size_t(60000));
    QCOMPARE(j.begin().key(), std::string("k0"));
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
}

void TestJson::textOrJson()
{
    const Json j = JsonUtil::parse(QByteArray(R"({"s":"x","n":2,"o":{"a":1},"z":null})"));
    QCOMPARE(JsonUtil::textOrJson(j, "s"), std::optional<QString>(QStringLiteral("x")));
    QCOMPARE(JsonUtil::textOrJson(j, "n"), std::optional<QString>(QStringLiteral("2")));
    QCOMPARE(JsonUtil::textOrJson(j, "o"), std::optional<QString>(QStringLiteral(R"({"a":1})")));
    QVERIFY(!JsonUtil::textOrJson(j, "z"));
    QVERIFY(!JsonUtil::textOrJson(j, "missing"));
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
