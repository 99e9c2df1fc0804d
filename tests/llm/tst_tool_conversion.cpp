#include "common/json_compare.h"
#include "llm/tool_conversion.h"
#include "common/log_test.h"

#include <QTest>

namespace {

Json j(const char *text) { return Json::parse(text); }

MCPTool tool(const QString &name, std::optional<QString> description, std::optional<Json> schema)
{
    MCPTool t;
    t.name = name;
    t.description = std::move(description);
    t.inputSchema = std::move(schema);
    return t;
}

} // namespace

class TestToolConversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sanitizeSchema_data();
    void sanitizeSchema();
    void missingSchemaBecomesEmptyObject();
    void conversionsPerFamily();
    void geminiSchemaRecord();
    void geminiRejectsWhatItsRecordCannotHold();
    void keptConversionFollowsTheList();
    void whatOneRequestDeclaresIsBounded();
};

void TestToolConversion::sanitizeSchema_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Expected texts are compared byte for byte, so key order counts.
    QTest::addRow("properties without type become an object")
        << R"({"properties":{"a":{"type":"string"}}})"
        << R"({"properties":{"a":{"type":"string"}},"type":"object"})";
    QTest::addRow("items without type become an array") << R"({"items":{"type":"integer"}})"
                                                        << R"({"items":{"type":"integer"},"type":"array"})";
    QTest::addRow("nullable list takes the non-null type") << R"({"type":["null","string"]})"
                                                           << R"({"type":"string"})";
    QTest::addRow("type first, null second") << R"({"type":["integer","null"]})"
                                             << R"({"type":"integer"})";
    QTest::addRow("empty type list") << R"({"type":[]})"
                                     << R"({"type":"string"})";
    QTest::addRow("only null in the list") << R"({"type":["null"]})"
                                           << R"({"type":"string"})";
    QTest::addRow("null type is replaced in place") << R"({"description":"d","type":null,"format":"x"})"
                                                    << R"({"description":"d","type":"string","format":"x"})";
    QTest::addRow("anyOf-only property becomes a string")
        << R"({"type":"object","properties":{"v":{"anyOf":[{"type":"string"},{"type":"number"}]}}})"
        << R"({"type":"object","properties":{"v":{"type":"string"}}})";
    QTest::addRow("enum dropped, required kept")
        << R"({"type":"object","properties":{"u":{"type":"string","enum":["c","f"]}},"required":["u"]})"
        << R"({"type":"object","properties":{"u":{"type":"string"}},"required":["u"]})";
    QTest::addRow("schemas under other keys are left alone")
        << R"({"type":"object","oneOf":[{"type":["null","string"]}],"additionalProperties":{"enum":[1]}})"
        << R"({"type":"object","oneOf":[{"type":["null","string"]}],"additionalProperties":{"enum":[1]}})";
    QTest::addRow("non-object property kept") << R"({"type":"object","properties":{"x":true}})"
                                              << R"({"type":"object","properties":{"x":true}})";
    QTest::addRow("items cleaned recursively")
        << R"({"type":"array","items":{"properties":{"n":{"type":["null","number"]}}}})"
        << R"({"type":"array","items":{"properties":{"n":{"type":"number"}},"type":"object"}})";
}

void TestToolConversion::sanitizeSchema()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const Json original = Json::parse(input.toStdString());
    const Json cleaned = ToolConversion::_sanitizeSchema(original);
    QCOMPARE(QString::fromStdString(cleaned.dump()), expected);
}

void TestToolConversion::missingSchemaBecomesEmptyObject()
{
    QCOMPARE_JSON(ToolConversion::_sanitizeSchema(std::nullopt), j(R"({"type":"object","properties":{}})"));
}

void TestToolConversion::conversionsPerFamily()
{
    const Json schema
        = j(R"({"type":"object","properties":{"city":{"type":["null","string"],"enum":["a"]}}})");
    const QList<MCPTool> tools { tool(QStringLiteral("weather"), QStringLiteral("Current weather"), schema),
        tool(QStringLiteral("ping"), std::nullopt, std::nullopt) };

    const Json openai = ToolConversion::toOpenAITools(tools);
    QCOMPARE_JSON(openai, j(R"([
        {"type":"function","function":{"name":"weather","description":"Current weather",
          "parameters":{"type":"object","properties":{"city":{"type":"string"}}}}},
        {"type":"function","function":{"name":"ping","description":"",
          "parameters":{"type":"object","properties":{}}}}])"));
    QVERIFY(!openai[0]["function"].contains("strict"));

    const Json ollama = ToolConversion::toOllamaTools(tools);
    QCOMPARE_JSON(ollama[1]["function"]["description"], Json("No description provided"));
    QCOMPARE_JSON(ollama[0]["function"]["parameters"], openai[0]["function"]["parameters"]);

    const Json gemini = ToolConversion::toGeminiFunctions(tools);
    QCOMPARE_JSON(gemini, j(R"([{"functionDeclarations":[
        {"name":"weather","description":"Current weather",
         "parameters":{"type":"OBJECT","properties":{"city":{"type":"STRING"}}}},
        {"name":"ping","description":"No description provided",
         "parameters":{"type":"OBJECT","properties":{}}}]}])"));
    QCOMPARE_JSON(ToolConversion::toGeminiFunctions({}), Json::array());

    // The tools' own schemas are never touched.
    QCOMPARE_JSON(*tools[0].inputSchema, schema);
}

void TestToolConversion::geminiSchemaRecord()
{
    const Json schema = j(R"({"type":"object","description":"args","additionalProperties":false,
        "properties":{"when":{"type":"Date","format":"date-time","default":"now"},
                      "tags":{"type":"array","items":{"type":"Integer"}},
                      "on":{"type":"boolean","nullable":true}},
        "required":["when"]})");
    const Json record = ToolConversion::toGeminiSchema(ToolConversion::_sanitizeSchema(schema));
    QCOMPARE_JSON(record, j(R"({"type":"OBJECT","description":"args",
        "properties":{"when":{"type":"TYPE_UNSPECIFIED","format":"date-time"},
                      "tags":{"type":"ARRAY","items":{"type":"INTEGER"}},
                      "on":{"type":"BOOLEAN","nullable":true}},
        "required":["when"]})"));
}

void TestToolConversion::geminiRejectsWhatItsRecordCannotHold()
{
    const QList<Json> schemas { j(R"({"type":"array","items":[{"type":"string"}]})"),
        j(R"({"type":"object","properties":{"x":true}})") };
    for (const Json &schema : schemas) {
        const QList<MCPTool> tools { tool(QStringLiteral("t"), QStringLiteral("d"), schema) };
        QVERIFY_THROWS_EXCEPTION(GeminiSchemaError, ToolConversion::toGeminiFunctions(tools));
        // The other families take such schemas as they are.
        QCOMPARE(ToolConversion::toOpenAITools(tools).size(), size_t(1));
        QCOMPARE(ToolConversion::toOllamaTools(tools).size(), size_t(1));
    }
}

// The last conversion is kept for the same list; a changed list (even the
// same variable edited in place) is converted anew.
void TestToolConversion::keptConversionFollowsTheList()
{
    auto field = [](const Json &tools, const char *key) {
        return QString::fromStdString(tools[0]["function"][key].get<std::string>());
    };
    QList<MCPTool> tools { tool(QStringLiteral("a"), std::nullopt, j(R"({"type":"object"})")) };
    const QList<MCPTool> same = tools;
    QCOMPARE(field(ToolConversion::toOpenAITools(tools), "name"), QStringLiteral("a"));
    QCOMPARE(field(ToolConversion::toOpenAITools(same), "name"), QStringLiteral("a"));
    tools[0].name = QStringLiteral("b");
    tools[0].description = QStringLiteral("Bees");
    const Json openAi = ToolConversion::toOpenAITools(tools);
    QCOMPARE(field(openAi, "name"), QStringLiteral("b"));
    QCOMPARE(field(openAi, "description"), QStringLiteral("Bees"));
    QCOMPARE(field(ToolConversion::toOpenAITools(same), "name"), QStringLiteral("a"));
    QCOMPARE(field(ToolConversion::toOllamaTools(tools), "name"), QStringLiteral("b"));
    tools.append(tool(QStringLiteral("c"), std::nullopt, std::nullopt));
    QCOMPARE(int(ToolConversion::toOllamaTools(tools).size()), 2);
    QCOMPARE(int(ToolConversion::toGeminiFunctions(tools)[0]["functionDeclarations"].size()), 2);
    tools.removeLast();
    QCOMPARE(int(ToolConversion::toGeminiFunctions(tools)[0]["functionDeclarations"].size()), 1);
}

// Thousands of tools, or one with a schema of megabytes, do not go whole into
// every request: tools are taken in order while they fit, the others are
// named in the log. The conversion of the huge schema is linear (its 100,000
// properties took minutes): a test counts nothing, the benchmark times it.
void TestToolConversion::whatOneRequestDeclaresIsBounded()
{
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
    QList<MCPTool> many;
    for (int i = 0; i < 10000; ++i)
        many << tool(QStringLiteral("tool_%1").arg(i, 5, 10, QLatin1Char('0')),
            QStringLiteral("Tool %1").arg(i),
            j(R"({"type":"object","properties":{"city":{"type":"string","description":"A city"}}})"));
    Json properties = Json::object();
    for (int i = 0; i < 100000; ++i)
        properties.get_ref<Json::object_t &>().emplace_back(
            "p" + std::to_string(i), Json { { "type", "string" } });
    MCPTool huge = tool(
        QStringLiteral("huge"), std::nullopt, Json { { "type", "object" }, { "properties", properties } });
    const QList<MCPTool> withHuge { tool(QStringLiteral("small"), std::nullopt, j(R"({"type":"object"})")),
        huge };

    for (const auto &convert : { &ToolConversion::toOpenAITools, &ToolConversion::toOllamaTools }) {
        const Json declared = convert(many);
        QCOMPARE(int(declared.size()), ToolConversion::MaxDeclaredTools);
        QVERIFY(qsizetype(JsonUtil::dump(declared).size()) <= ToolConversion::MaxDeclarationBytes);
        QCOMPARE(QString::fromStdString(declared[0]["function"]["name"].get<std::string>()),
            QStringLiteral("tool_00000"));
        const Json one = convert(withHuge);
        QCOMPARE(int(one.size()), 1);
        QCOMPARE(
            QString::fromStdString(one[0]["function"]["name"].get<std::string>()), QStringLiteral("small"));
    }
    const Json gemini = ToolConversion::toGeminiFunctions(many)[0]["functionDeclarations"];
    QCOMPARE(int(gemini.size()), ToolConversion::MaxDeclaredTools);
    QVERIFY(logged(QStringLiteral("9872 tool(s) left out of the model request"), LogLevel::Warning));
    QVERIFY(logged(QStringLiteral("tool_00128, tool_00129"), LogLevel::Warning));
    QVERIFY(logged(QStringLiteral("1 tool(s) left out of the model request"), LogLevel::Warning));
    QVERIFY(logged(QStringLiteral("(huge)"), LogLevel::Warning));
    // What was kept is converted whole: the huge schema's properties each
    // became a cleaned level of their own.
    const Json cleaned = ToolConversion::_sanitizeSchema(huge.inputSchema);
    QCOMPARE(int(cleaned["properties"].size()), 100000);
    QCOMPARE_JSON(cleaned["properties"]["p99999"], j(R"({"type":"string"})"));
}

QTEST_GUILESS_MAIN(TestToolConversion)
#include "tst_tool_conversion.moc"
