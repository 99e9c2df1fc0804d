#include "core/json.h"
#include "core/json_bounded.h"
#include "core/json_number.h"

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
    void integersOnlyInRange_data();
    void integersOnlyInRange();
    void tooDeepSaysWhy();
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

void TestJson::integersOnlyInRange_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("asInt"); // -1 for none (no row reads -1)
    QTest::addColumn<qint64>("asInt64");
    QTest::addRow("small") << QByteArray("42") << qint64(42) << qint64(42);
    QTest::addRow("negative") << QByteArray("-7") << qint64(-7) << qint64(-7);
    QTest::addRow("int max") << QByteArray("2147483647") << qint64(2147483647) << qint64(2147483647);
    QTest::addRow("beyond int") << QByteArray("3000000000") << qint64(-1) << qint64(3000000000);
    QTest::addRow("beyond int64") << QByteArray("18446744073709551615") << qint64(-1) << qint64(-1);
    QTest::addRow("whole real") << QByteArray("12.0") << qint64(12) << qint64(12);
    QTest::addRow("real beyond int") << QByteArray("3e9") << qint64(-1) << qint64(3000000000);
    QTest::addRow("huge real") << QByteArray("1e300") << qint64(-1) << qint64(-1);
    QTest::addRow("two to the 63") << QByteArray("9223372036854775808.0") << qint64(-1) << qint64(-1);
    QTest::addRow("fraction") << QByteArray("2.5") << qint64(-1) << qint64(-1);
    QTest::addRow("text") << QByteArray(R"("5")") << qint64(-1) << qint64(-1);
    QTest::addRow("null") << QByteArray("null") << qint64(-1) << qint64(-1);
}

void TestJson::integersOnlyInRange()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, asInt);
    QFETCH(qint64, asInt64);
    const Json object = JsonUtil::parse("{\"n\":" + text + "}");
    QVERIFY(!object.is_discarded());
    QCOMPARE(JsonUtil::integer<int>(object, "n").value_or(-1), asInt);
    QCOMPARE(JsonUtil::integer<qint64>(object["n"]).value_or(-1), asInt64);
    QCOMPARE(JsonUtil::integer<int>(object, "absent"), std::nullopt);
}

void TestJson::tooDeepSaysWhy()
{
    QString error;
    QVERIFY(BoundedJson::parse(QByteArrayView(QByteArray(20000, '[')), &error).is_discarded());
    QCOMPARE(error, QStringLiteral("the JSON text nests deeper than 512 levels"));
    QVERIFY(BoundedJson::parse(QByteArrayView("[1,"), &error).is_discarded());
    QVERIFY2(error.startsWith(QStringLiteral("[json.exception.parse_error.101]")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
