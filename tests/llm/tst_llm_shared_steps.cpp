/*
 * Checks the text a model is given about tools: the tool list in the prompt, and the message text
 * made from a tool's result. Small builders make messages, table texts and the instruction
 * endings, so a row's expected string is put together from the same parts as its input. The rows
 * of toolResultText_data feed toolResultText, which runs once for each row. The logger is shared
 * by the whole program, so tests that read its history clear it first.
 */
#include "llm/llm_shared_steps.h"
#include "core/logger.h"

#include <QTest>

namespace {

MCPContent textItem(const QString &text) { return MCPContent { QStringLiteral("text"), text, {}, {} }; }

// The data is exactly size characters long, so a row can sit right at a size limit, such as 5000
// against 5001. A mime of nullopt stands for an item that names no type.
MCPContent dataItem(const QString &type, qsizetype size, std::optional<QString> mime)
{
    return MCPContent { type, {}, QString(size, QLatin1Char('A')), std::move(mime) };
}

// Result and tool name are optional on their own, so a row can leave out either one. The content
// stays empty unless a row needs stored text to fall back on.
ChatMessage toolMessage(
    std::optional<MCPToolResult> result, std::optional<QString> toolName, QString content = {})
{
    ChatMessage m { .id = QStringLiteral("t1"),
        .content = std::move(content),
        .role = ChatRole::tool,
        .timestamp = QDateTime::currentDateTime() };
    m.toolResult = std::move(result);
    m.lastCalledToolName = std::move(toolName);
    return m;
}

// The header counts as one of the lines: lines(3, "h") gives "h\nr1\nr2". A shorter text is
// therefore an exact beginning of a longer one with the same header, which lets lines(12, h) serve
// as the expected preview of lines(13, h).
QString lines(int count, const QString &header)
{
    QStringList rows { header };
    for (int i = 1; i < count; ++i)
        rows << QStringLiteral("r%1").arg(i);
    return rows.join(QLatin1Char('\n'));
}

QString success(const QString &name)
{
    // A single arg call fills both places marked %1. The leading blank line belongs to the
    // expected text, because rows append this straight after the data.
    return QStringLiteral("\n\n[Instruction: Tool \"%1\" executed successfully. The data above is "
                          "complete. Do NOT call \"%1\" again with the same parameters. Immediately "
                          "process this data to answer the user request or call the next step tool.]")
        .arg(name);
}

// The wording must stay without the word "successfully", since toolResultText searches failed
// results for it.
QString failure(const QString &name)
{
    return QStringLiteral("\n\n[Instruction: Tool \"%1\" failed. The text above is its error message, "
                          "not a result. Do NOT call \"%1\" again with the same parameters. Correct the "
                          "parameters or tell the user about the failure.]")
        .arg(name);
}

} // namespace

class TestLLMSharedSteps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. Only the console is silenced; the tests below still read
    // records from the logger's history.
    void initTestCase() { appLogger().setConsoleOutput(false); }

    // Compares the whole prompt character by character, so a changed space or line break fails it.
    // The parameters are expected in schema order (id, mode, area), not sorted by name, where area
    // would come first.
    void toolsPromptGolden()
    {
        // The mode property has no type and no description, which gives "string" and "No
        // description" in the prompt. Its values mix texts with a number, and the 3 is expected
        // without quotes.
        const Json deviceSchema = Json::parse(R"({
            "type": "object",
            "properties": {
                "id": {"type": "integer", "description": "Device id"},
                "mode": {"enum": ["on", "off", 3]},
                "area": {"type": "number", "description": "Hectares"}
            },
            "required": ["id"]})");
        // One tool has no schema at all and one has a schema without properties. Both are expected
        // without a "Parameters:" line and without the blank line that closes a parameter list.
        const QList<MCPTool> tools {
            MCPTool { QStringLiteral("get_device"), QStringLiteral("Reads a device"), deviceSchema, {} },
            MCPTool { QStringLiteral("list_all"), {}, {}, {} },
            MCPTool { QStringLiteral("raw"), QStringLiteral("Raw"), Json { { "type", "object" } }, {} },
        };
        const QString expected
            = QStringLiteral("You are a helpful AI assistant with access to tools for specific tasks.\n"
                             "\n"
                             "Available tools:\n"
                             "## get_device\n"
                             "Description: Reads a device\n"
                             "Parameters:\n"
                             "  - id (integer) [REQUIRED]: Device id\n"
                             "  - mode (string) [OPTIONAL]: No description\n"
                             "    Valid values: on, off, 3\n"
                             "  - area (number) [OPTIONAL]: Hectares\n"
                             "\n"
                             "## list_all\n"
                             "Description: No description\n"
                             "## raw\n"
                             "Description: Raw\n"
                             "RULE ONE\nRULE TWO\n");
        QCOMPARE(LLMSharedSteps::_buildToolsPrompt(tools, QStringLiteral("RULE ONE\nRULE TWO")), expected);
    }

    // Tools described in the prompt, for models without native tool calls,
    // are bounded as native declarations are; a schema with many required
    // properties is described in one pass.
    void toolsPromptIsBounded()
    {
        appLogger().clearHistory();
        QList<MCPTool> tools;
        for (int i = 0; i < 1000; ++i)
            tools << MCPTool { QStringLiteral("t%1").arg(i), QStringLiteral("Tool"),
                Json { { "type", "object" } }, {} };
        Json properties = Json::object();
        Json required = Json::array();
        for (int i = 0; i < 20000; ++i) {
            // Appends straight to the underlying container, which does not look for an existing
            // key. Adding through the usual index operator would search the earlier entries each
            // time, which is slow for 20000 of them. The keys must be unique, and the counter in
            // the name sees to that.
            properties.get_ref<Json::object_t &>().emplace_back(
                "p" + std::to_string(i), Json { { "type", "string" } });
            required.push_back("p" + std::to_string(i));
        }
        const MCPTool wide { QStringLiteral("wide"), {},
            Json { { "properties", properties }, { "required", required } }, {} };
        const QString prompt = LLMSharedSteps::_buildToolsPrompt(tools, QString());
        // Each described tool has one "## " heading and the test's names and descriptions contain
        // none, so the count equals the tools kept: 128 of 1000, leaving the 872 named in the log.
        QCOMPARE(prompt.count(QStringLiteral("## ")), 128);
        // Looks at the newest record, so it has to come before the later builds, which may log as
        // well.
        QVERIFY(appLogger().history().last().message.contains(QStringLiteral("872 tool(s) left out")));
        const QString wideOnly = LLMSharedSteps::_buildToolsPrompt({ wide }, QString());
        // The last property must be there and marked as required, which shows that neither list
        // was cut. Searching the required names anew for each property could take 20000 x 20000 =
        // 400 million comparisons.
        QVERIFY(wideOnly.contains(QStringLiteral("  - p19999 (string) [REQUIRED]")));
        const QList<ChatMessage> none;
        const QString simplified = LLMSharedSteps::_buildSimplifiedPrompt(none, tools);
        QCOMPARE(simplified.count(QStringLiteral("## ")), 128);
    }

    void toolsPromptWithoutTools()
    {
        // The last empty line is the line break that follows the rules text, here added to an
        // empty one.
        QCOMPARE(LLMSharedSteps::_buildToolsPrompt({}, QString()),
            QStringLiteral("You are a helpful AI assistant with access to tools for specific "
                           "tasks.\n\nAvailable tools:\n\n"));
    }

    void toolResultText_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<QString>("expected");

        ChatMessage user { .id = QStringLiteral("u"),
            .content = QStringLiteral("hello"),
            .role = ChatRole::user,
            .timestamp = QDateTime::currentDateTime() };
        // The message carries a tool result, but its role is user, so its content must come back
        // unchanged.
        user.toolResult = MCPToolResult { { textItem(QStringLiteral("ignored")) }, false };
        QTest::addRow("not a tool message") << user << "hello";

        // The limit is 12 lines including the header, so 13 lines lose one. With only two columns,
        // it is the date in the header that makes this text a table.
        const QString dated13 = lines(13, QStringLiteral("Date,Value"));
        QTest::addRow("13 lines with date header")
            << toolMessage(MCPToolResult { { textItem(dated13) }, false }, QStringLiteral("q"))
            << lines(12, QStringLiteral("Date,Value"))
                + QStringLiteral("\n... [1 more rows omitted from LLM context - full data visible in UI]")
                + success(QStringLiteral("q"));
        const QString dated12 = lines(12, QStringLiteral("date"));
        QTest::addRow("12 lines stay whole") << toolMessage(MCPToolResult { { textItem(dated12) }, false },
            QStringLiteral("q")) << dated12 + success(QStringLiteral("q"));
        // Neither the 30 lines nor the two commas are enough to shorten the text, as the header
        // names no date and has fewer than four columns.
        const QString threeColumns = lines(30, QStringLiteral("a,b,c"));
        QTest::addRow("three columns are no table")
            << toolMessage(MCPToolResult { { textItem(threeColumns) }, false }, QStringLiteral("q"))
            << threeColumns + success(QStringLiteral("q"));
        // Here the column count alone makes the table: 20 lines less the 12 kept leave 8 omitted.
        QTest::addRow("four columns are a table") << toolMessage(
            MCPToolResult { { textItem(lines(20, QStringLiteral("a,b,c,d"))) }, false }, QStringLiteral("q"))
                                                  << lines(12, QStringLiteral("a,b,c,d"))
                + QStringLiteral("\n... [8 more rows omitted from LLM context - full data visible in UI]")
                + success(QStringLiteral("q"));
        // Each skipped item has its own reason: blank text, the image type, an image mime type in
        // capitals, and data one character over 5000. The two texts left are joined by one line
        // break and keep their outer spaces.
        QTest::addRow("images, binary and blank texts skipped") << toolMessage(
            MCPToolResult {
                { textItem(QStringLiteral("  first  ")), textItem(QStringLiteral(" \n ")),
                    dataItem(QStringLiteral("image"), 10, {}),
                    dataItem(QStringLiteral("resource"), 10, QStringLiteral("IMAGE/PNG")),
                    dataItem(QStringLiteral("resource"), 5001, {}), textItem(QStringLiteral("second")) },
                false },
            QStringLiteral("plot")) << QStringLiteral("  first  \nsecond") + success(QStringLiteral("plot"));
        // Exactly 5000 characters is still within the limit. The item's text goes to the model,
        // not its data.
        MCPContent smallData = dataItem(QStringLiteral("resource"), 5000, QStringLiteral("text/csv"));
        smallData.text = QStringLiteral("x,y");
        QTest::addRow("small non-image data with text kept")
            << toolMessage(MCPToolResult { { smallData }, false }, QStringLiteral("csv"))
            << QStringLiteral("x,y") + success(QStringLiteral("csv"));
        QTest::addRow("only an image")
            << toolMessage(
                   MCPToolResult {
                       { dataItem(QStringLiteral("image"), 10, QStringLiteral("image/png")) }, false },
                   QStringLiteral("plot"))
            << "[Tool \"plot\" executed successfully - visual/binary output available in UI. Do NOT "
               "call \"plot\" again with identical parameters.]";
        QTest::addRow("no result, no content, no name")
            << toolMessage({}, {}) << "[Tool \"tool\" executed successfully]";
        // Stored content is returned as it is, without the instruction that follows a real result.
        QTest::addRow("empty result falls back to content")
            << toolMessage(MCPToolResult { {}, false }, QStringLiteral("q"), QStringLiteral("stored text"))
            << "stored text";

        // Both results are set with different texts, so the row shows which one is used.
        ChatMessage filtered
            = toolMessage(MCPToolResult { { textItem(QStringLiteral("full")) }, false }, QStringLiteral("q"));
        filtered.filteredToolResult = MCPToolResult { { textItem(QStringLiteral("filtered")) }, false };
        QTest::addRow("filtered result preferred")
            << filtered << QStringLiteral("filtered") + success(QStringLiteral("q"));

        // A failed tool is described as failed, never as a success.
        QTest::addRow("failed with error text")
            << toolMessage(
                   MCPToolResult { { textItem(QStringLiteral("Parameter validation failed: id")) }, true },
                   QStringLiteral("get_device"))
            << QStringLiteral("Parameter validation failed: id") + failure(QStringLiteral("get_device"));
        // Output exists but none of it is text, so the message says that the error text is
        // missing. The next row has no output at all and gets the shorter message.
        QTest::addRow("failed with only binary output")
            << toolMessage(MCPToolResult { { dataItem(QStringLiteral("image"), 3, {}) }, true },
                   QStringLiteral("plot"))
            << "[Tool \"plot\" failed without an error text. Do NOT call \"plot\" again with identical "
               "parameters.]";
        QTest::addRow("failed with empty content")
            << toolMessage(MCPToolResult { {}, true }, QStringLiteral("plot")) << "[Tool \"plot\" failed]";
    }

    void toolResultText()
    {
        QFETCH(ChatMessage, message);
        QFETCH(QString, expected);
        const QString text = LLMSharedSteps::_truncateLargeToolResults(message);
        QCOMPARE(text, expected);
        // A second check that does not depend on the expected column: even a row written with a
        // wrong expectation cannot let a failure read as a success.
        if (message.toolResult && message.toolResult->isError)
            QVERIFY(!text.contains(QStringLiteral("successfully")));
    }

    void tablePreviewIsLogged()
    {
        appLogger().clearHistory();
        // The returned text is dropped, as only the log record matters here. Both numbers in that
        // record count the header: 40 lines in, 12 kept.
        LLMSharedSteps::_truncateLargeToolResults(toolMessage(
            MCPToolResult { { textItem(lines(40, QStringLiteral("Date"))) }, false }, QStringLiteral("q")));
        bool found = false;
        // Searches the whole history, so other records before or after the wanted one do no harm.
        for (const LogRecord &r : appLogger().history())
            found = found
                || (r.level == LogLevel::Info
                    && r.message
                        == QString::fromUtf8("📊 Truncated CSV data for LLM: 40 rows → 12 rows preview"));
        QVERIFY(found);
    }
};

QTEST_GUILESS_MAIN(TestLLMSharedSteps)
#include "tst_llm_shared_steps.moc"
