/*
 * Checks three helpers around tool calls: building example arguments from a JSON schema, parsing
 * arguments typed as text, and turning a tool result into text. The first two are table driven: Qt
 * fills the rows from the slot ending in _data, then runs the slot of the same name once for each
 * row. The expected strings are exact, so key order, spacing and line breaks are part of what is
 * checked.
 */
#include "tools/tool_test_support.h"

#include <QTest>

class TestToolTestSupport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exampleArguments_data()
    {
        QTest::addColumn<QByteArray>("schema");
        QTest::addColumn<QString>("example");
        QTest::addRow("every kind in schema order") << QByteArray(
            R"({"properties":{"city":{"type":"string"},"days":{"type":"integer"},"rain":{"type":"boolean"},)"
            R"("tags":{"type":"array"},"scale":{"type":"number"},"opts":{"type":"object"}}})")
                                                    << "{\n  \"city\": \"example_city\",\n  \"days\": 123,\n "
                                                       " \"rain\": true,\n  \"tags\": [\n    \"item1\",\n"
                                                       "    \"item2\"\n  ],\n  \"scale\": 123,\n  \"opts\": "
                                                       "{}\n}";
        // Here a has no type and b has the type null. Both are dropped rather than given a
        // placeholder, so c stands alone.
        QTest::addRow("untyped and unknown left out") << QByteArray(
            R"({"properties":{"a":{"description":"x"},"b":{"type":"null"},"c":{"type":"string"}}})")
                                                      << "{\n  \"c\": \"example_c\"\n}";
        QTest::addRow("no properties") << QByteArray(R"({"type":"object"})") << "{}";
        // A list of types gives no example, even though "string" is in it.
        QTest::addRow("type list") << QByteArray(R"({"properties":{"a":{"type":["string","null"]}}})")
                                   << "{}";
        QTest::addRow("property not an object") << QByteArray(R"({"properties":{"a":"string"}})") << "{}";
        QTest::addRow("properties a list") << QByteArray(R"({"properties":[]})") << "{}";
        QTest::addRow("empty properties") << QByteArray(R"({"properties":{}})") << "{}";
    }
    void exampleArguments()
    {
        QFETCH(QByteArray, schema);
        QFETCH(QString, example);
        QCOMPARE(ToolTestSupport::exampleArguments(JsonUtil::parse(schema)), example);
    }

    void parseArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // empty: refused
        // Blank text stands for a call without arguments and gives an empty object, not an error.
        QTest::addRow("blank") << " \n "
                               << "{}";
        QTest::addRow("object") << " {\"a\": 1} "
                                << "{\"a\":1}";
        // Valid JSON that is not an object is refused just like broken JSON.
        QTest::addRow("array") << "[1]"
                               << "";
        QTest::addRow("number") << "3"
                                << "";
        QTest::addRow("broken") << "{\"a\":"
                                << "";
    }
    void parseArguments()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        if (parsed.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ToolTestSupport::parseArguments(text));
            return;
        }
        // Dumping the parsed value again drops the input's spacing, so the row with spaces around
        // and inside the object expects {"a":1}.
        QCOMPARE(JsonUtil::dumpString(ToolTestSupport::parseArguments(text)), parsed);
    }

    void resultTextJoinsItems()
    {
        MCPToolResult result;
        // The image has data but no text. The expected result has one blank line between the two
        // texts.
        result.content = { MCPContent { "text", "first", {}, {} },
            MCPContent { "image", {}, "AAAA", "image/png" }, MCPContent { "text", "third", {}, {} } };
        QCOMPARE(ToolTestSupport::resultText(result), QStringLiteral("first\n\nthird"));
        QCOMPARE(ToolTestSupport::resultText(MCPToolResult {}), QString());
    }
};

QTEST_GUILESS_MAIN(TestToolTestSupport)
#include "tst_tool_test_support.moc"
