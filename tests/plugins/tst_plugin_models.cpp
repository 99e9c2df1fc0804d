/*
 * Checks how MCP tools, tool results, resources and prompt suggestions turn into JSON and back.
 * Most cases are compared as dumped text, so key order and the choice between null and a missing
 * key count as well as the values. Records of the wrong shape must throw while being read instead
 * of yielding a half-filled object. The last test leaves JSON parsing aside and checks that a
 * prompt pack keeps its categories in the given order.
 */
#include "plugins/plugin_mcp_models.h"
#include "plugins/project_prompts.h"

#include <QTest>

#include <stdexcept>

namespace {

Json parse(const char *text) { return Json::parse(text); }

// QCOMPARE cannot take Json directly (its implicit conversions confuse QTest).
QString text(const Json &value) { return JsonUtil::dumpString(value); }

} // namespace

class TestPluginModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A tool without a description writes null for it instead of dropping the key. The expected
    // text also fixes the order name, description, inputSchema.
    void toolJsonAlwaysHasAllThreeKeys()
    {
        plugin::MCPTool bare { QStringLiteral("echo"), std::nullopt, Json::object() };
        QCOMPARE(text(bare.toJson()),
            QStringLiteral("{\"name\":\"echo\",\"description\":null,\"inputSchema\":{}}"));

        const Json full = parse("{\"name\":\"get-sum\",\"description\":\"Adds\",\"inputSchema\":{\"type\":"
                                "\"object\",\"required\":[\"a\"]}}");
        const plugin::MCPTool tool = plugin::MCPTool::fromJson(full);
        QCOMPARE(tool.description, std::optional<QString>(QStringLiteral("Adds")));
        QCOMPARE(text(tool.toJson()), text(full));
    }

    // Here the two optional keys differ: a missing description stays unset, while a missing schema
    // becomes {} so that toJson has an object to write.
    void toolWithoutSchemaGetsEmptyObject()
    {
        const plugin::MCPTool tool = plugin::MCPTool::fromJson(parse("{\"name\":\"x\"}"));
        QVERIFY(!tool.description);
        QCOMPARE(text(tool.inputSchema), QStringLiteral("{}"));
    }

    // Content entries leave out what they do not have: the image has no text, and the round trip
    // must not add "text":null. The image data stays the text it was, undecoded.
    void resultRoundTrip()
    {
        const Json json
            = parse("{\"content\":[{\"type\":\"text\",\"text\":\"hi\"},"
                    "{\"type\":\"image\",\"data\":\"AAEC\",\"mimeType\":\"image/png\"}],\"isError\":true}");
        const plugin::MCPToolResult result = plugin::MCPToolResult::fromJson(json);
        QVERIFY(result.isError);
        QCOMPARE(result.content.size(), 2);
        QCOMPARE(result.content.at(1).data, std::optional<QString>(QStringLiteral("AAEC")));
        QVERIFY(!result.content.at(1).text);
        QCOMPARE(text(result.toJson()), text(json));

        // Both keys may be missing; the result then counts as a success without content.
        const plugin::MCPToolResult empty = plugin::MCPToolResult::fromJson(Json::object());
        QVERIFY(!empty.isError);
        QVERIFY(empty.content.isEmpty());
    }

    // An unset description is left out when written, unlike that of a tool, which becomes null.
    void resourceRoundTrip()
    {
        const Json json = parse("{\"uri\":\"file:///a.txt\",\"name\":\"a\",\"mimeType\":\"text/plain\"}");
        const MCPResource resource = MCPResource::fromJson(json);
        QVERIFY(!resource.description);
        QCOMPARE(resource.mimeType, std::optional<QString>(QStringLiteral("text/plain")));
        QCOMPARE(text(resource.toJson()), text(json));
    }

    void wrongTypesAreRejected_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("json");
        QTest::addRow("tool name a number") << "tool"
                                            << "{\"name\":5}";
        QTest::addRow("tool without name") << "tool"
                                           << "{\"description\":\"d\"}";
        // The schema here is a string that merely looks like an object; it is refused rather than
        // parsed a second time.
        QTest::addRow("tool schema a text") << "tool"
                                            << "{\"name\":\"x\",\"inputSchema\":\"{}\"}";
        QTest::addRow("tool description a number") << "tool"
                                                   << "{\"name\":\"x\",\"description\":1}";
        QTest::addRow("content without type") << "result"
                                              << "{\"content\":[{\"text\":\"t\"}]}";
        QTest::addRow("content not a list") << "result"
                                            << "{\"content\":{\"type\":\"text\"}}";
        QTest::addRow("isError a text") << "result"
                                        << "{\"isError\":\"true\"}";
        QTest::addRow("resource without uri") << "resource"
                                              << "{\"name\":\"a\"}";
        // An array holding the right key names is still no object, so it must be refused before
        // any key is looked up.
        QTest::addRow("not an object") << "resource"
                                       << "[\"uri\",\"name\"]";
    }

    void wrongTypesAreRejected()
    {
        QFETCH(QString, record);
        QFETCH(QString, json);
        // Parsed outside the macros, so malformed text in a row fails the test instead of passing
        // as the expected exception.
        const Json value = Json::parse(json.toStdString());
        // Tools and resources are held to std::invalid_argument and results to RecordFormatError.
        // The macro also accepts types derived from the one named. A record name that is neither
        // "tool" nor "result" ends up in the resource branch.
        if (record == QLatin1String("tool"))
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, plugin::MCPTool::fromJson(value));
        else if (record == QLatin1String("result"))
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, plugin::MCPToolResult::fromJson(value));
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MCPResource::fromJson(value));
    }

    void suggestionsKeepCategoryOrder()
    {
        const PromptSuggestion weather { QStringLiteral("Weather"), QStringLiteral("Today"),
            QStringLiteral("How warm is it?") };
        QCOMPARE(text(weather.toJson()),
            QStringLiteral("{\"category\":\"Weather\",\"title\":\"Today\",\"prompt\":\"How warm is it?\"}"));

        // Weather stands before General, so alphabetical sorting would show up here. General has
        // no suggestions and is listed all the same, while an unknown category gives an empty list
        // and no error.
        ProjectPrompts pack;
        pack.suggestionsByCategory
            = { { QStringLiteral("Weather"), { weather } }, { QStringLiteral("General"), {} } };
        QCOMPARE(pack.categories(), QStringList({ "Weather", "General" }));
        QCOMPARE(pack.suggestionsFor(QStringLiteral("Weather")), QList<PromptSuggestion> { weather });
        QVERIFY(pack.suggestionsFor(QStringLiteral("Devices")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPluginModels)
#include "tst_plugin_models.moc"
