// Table rows of the tool-call extraction test, kept apart from the test
// class because moc cannot read raw string literals with escapes.
#include "extraction_cases.h"

#include "core/logger.h"

#include <QTest>

void addFormatsRows()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");

    // Tags.
    QTest::addRow("tag") << R"(Sure. <tool_call>{"name": "get_device", "arguments": {"id": 5}}</tool_call>)"
                         << R"([{"name":"get_device","arguments":{"id":5}}])";
    QTest::addRow("tag upper case, multi-line")
        << "<TOOL_CALL>\n  {\"name\": \"a\", \"arguments\": {\"x\": 1.0}}\n</Tool_Call>"
        << R"([{"name":"a","arguments":{"x":1.0}}])";
    QTest::addRow("tag nested with parameters")
        << R"(<tool_call>{"tool_call": {"name": "x", "parameters": {}}}</tool_call>)"
        << R"([{"name":"x","arguments":{}}])";
    QTest::addRow("tag arguments null falls to parameters")
        << R"(<tool_call>{"name": "x", "arguments": null, "parameters": {"p": 2}}</tool_call>)"
        << R"([{"name":"x","arguments":{"p":2}}])";
    QTest::addRow("two tags in order, bad one skipped")
        << R"(<tool_call>{"name": "a", "arguments": {}}</tool_call> <tool_call>{oops}</tool_call>)"
           R"( <tool_call>{"name": "b", "arguments": {"k": [1, 2]}}</tool_call>)"
        << R"([{"name":"a","arguments":{}},{"name":"b","arguments":{"k":[1,2]}}])";
    QTest::addRow("tag without arguments skipped, unclosed tag read as raw JSON")
        << R"(<tool_call>{"name": "a"}</tool_call><tool_call>{"name": "c", "arguments": {}})"
        << R"([{"name":"c","arguments":{}}])";
    QTest::addRow("tag call before code block call")
        << "```json\n{\"tool_call\": {\"name\": \"b\", \"arguments\": {}}}\n```\n"
           "<tool_call>{\"name\": \"a\", \"arguments\": {}}</tool_call>"
        << R"([{"name":"a","arguments":{}},{"name":"b","arguments":{}}])";

    // Code blocks.
    QTest::addRow("code block")
        << "Let me check.\n```json\n{\"tool_call\": {\"name\": \"search\", \"arguments\": "
           "{\"q\": \"soil\", \"n\": 3, \"r\": 3.0}}}\n```\nDone."
        << R"([{"name":"search","arguments":{"q":"soil","n":3,"r":3.0}}])";
    QTest::addRow("code block without json word, two blocks")
        << "```\n{\"tool_call\": {\"name\": \"a\", \"arguments\": {}}}```\ntext\n"
           "```json{\"tool_call\": {\"name\": \"b\", \"arguments\": {\"z\": true}}}\n```"
        << R"([{"name":"a","arguments":{}},{"name":"b","arguments":{"z":true}}])";
    QTest::addRow("square brackets repaired")
        << "```json\n{\"tool_call\": [\"name\": \"x\", \"arguments\": {\"a\": 1}]}\n```"
        << R"([{"name":"x","arguments":{"a":1}}])";
    QTest::addRow("code block found, raw object elsewhere not read")
        << "```json\n{\"tool_call\": {\"name\": \"a\", \"arguments\": {}}}\n```\n"
           "{\"name\": \"b\", \"arguments\": {}}"
        << R"([{"name":"a","arguments":{}}])";
    QTest::addRow("opening fence of a plain block reaches into the next one")
        << "```json\n{\"a\": 1}\n```\nthen\n```json\n{\"tool_call\": {\"name\": \"x\", "
           "\"arguments\": {}}}\n```"
        << R"([{"name":"x","arguments":{}}])";
    QTest::addRow("code block call with a text as arguments")
        << "```json\n{\"tool_call\": {\"name\": \"x\", \"arguments\": \"a=1\"}}\n```"
        << R"([])";

    // Raw JSON: each written call once.
    QTest::addRow("raw nested call once")
        << R"(I will call {"tool_call": {"name": "x", "arguments": {}}} now.)"
        << R"([{"name":"x","arguments":{}}])";
    QTest::addRow("raw direct call once, inner name key ignored")
        << R"(Calling {"name": "x", "arguments": {"filter": {"name": "Bob"}}} now.)"
        << R"([{"name":"x","arguments":{"filter":{"name":"Bob"}}}])";
    QTest::addRow("two raw calls written apart stay two")
        << R"({"name": "x", "arguments": {"p": 1}} and again {"tool_call": {"name": "x", "arguments": {"p": 1}}})"
        << R"([{"name":"x","arguments":{"p":1}},{"name":"x","arguments":{"p":1}}])";
    QTest::addRow("raw name alone") << R"(The device {"name": "x"} is on.)"
                                    << R"([])";
    QTest::addRow("raw object after a closing brace is skipped")
        << R"({"a": {}, "name": "x", "arguments": {}})"
        << R"([])";
    QTest::addRow("raw unclosed") << R"({"name": "x", "arguments": {})"
                                  << R"([])";

    // Special token.
    QTest::addRow("special token with name and object notation")
        << "<|tool_call|>call:get_weather{city: Berlin, days: 3}"
        << R"([{"name":"get_weather","arguments":{"city":"Berlin","days":3}}])";
    QTest::addRow("special token with parameters") << R"(<|TOOL_CALL|> {"name": "y", "parameters": {"q": 1}})"
                                                   << R"([{"name":"y","arguments":{"q":1}}])";
    QTest::addRow("special token without name key") << R"(<|tool_call|>{"tool": "y", "arguments": {}})"
                                                    << R"([])";
    QTest::addRow("special token after emoji")
        << QString::fromUtf8("🌦️ <|tool_call|>forecast {\"days\": 2}")
        << R"([{"name":"forecast","arguments":{"days":2}}])";

    // Plain text.
    QTest::addRow("two plain text calls")
        << "Called tool: search\nArguments: {\"q\": \"a\"}\nthen\n"
           "Called tool: fetch_page\nArguments: {url: example, limit: 5}"
        << R"([{"name":"search","arguments":{"q":"a"}},{"name":"fetch_page","arguments":{"url":"example","limit":5}}])";
    QTest::addRow("plain text without arguments") << "Called tool: search\nNo arguments here {\"q\": 1}"
                                                  << R"([])";

    // Function syntax.
    QTest::addRow("function syntax, brace inside a text")
        << R"(<function=search>{"q": "a}b", "n": {"m": 1}} trailing)"
        << R"([{"name":"search","arguments":{"q":"a}b","n":{"m":1}}}])";
    QTest::addRow("function syntax with bare key") << R"(<function=search>{q: "a"})"
                                                   << R"([])";
    QTest::addRow("two function calls")
        << "<function=a>\n{}\n<function=b> {\"x\": [1, \"]\"]}"
        << R"([{"name":"a","arguments":{}},{"name":"b","arguments":{"x":[1,"]"]}}])";

    QTest::addRow("prose") << "The weather is fine {today}."
                           << R"([])";
    QTest::addRow("empty") << ""
                           << R"([])";
}

void addLogLinesRows()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");

    const int warning = int(LogLevel::Warning);
    const int info = int(LogLevel::Info);
    QTest::addRow("keys of a name-only object")
        << R"({"name": "x", "size": 2})" << warning
        << "Raw JSON does not contain valid tool_call or name/arguments structure. Keys: [name, size]";
    QTest::addRow("code block without tool_call key")
        << "```json\n{\"what\": \"tool_call\"}\n```" << warning
        << "JSON in code block does not contain valid tool_call structure. Keys: [what]";
    QTest::addRow("code block tool_call without arguments")
        << "```json\n{\"tool_call\": {\"name\": \"x\"}}\n```" << warning
        << "Tool call structure invalid in code block: missing name or arguments";
    QTest::addRow("tag name not a text")
        << R"(<tool_call>{"name": 7, "arguments": {}}</tool_call>)" << warning
        << "Failed to parse XML tool call tag content: tool name is not a text: 7";
    QTest::addRow("repair warning")
        << R"({"tool_call": ["name": "x", "arguments": {}]})" << warning
        << "Found invalid tool_call syntax with square brackets, fixing to curly braces";
    QTest::addRow("function position in UTF-16 units") << QString::fromUtf8("😀<function=f>{\"a\": 1}") << info
                                                       << "Parsing <function=f> starting at position 14";
    QTest::addRow("function count") << R"(<function=f>{"a": 1} <function=g>{})" << info
                                    << "✅ Successfully extracted <function=f> tool call with 1 arguments";
    QTest::addRow("final count") << R"(<function=f>{} <function=g>{})" << info
                                 << "Final extracted tool calls: 2";
}

void addBalancedJsonRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("simple") << "{} rest"
                            << "{}";
    QTest::addRow("nested") << R"({"a": {"b": {}}} x})"
                            << R"({"a": {"b": {}}})";
    QTest::addRow("brace in text") << R"({"a": "}{"} x)"
                                   << R"({"a": "}{"})";
    QTest::addRow("escaped quote") << R"({"a": "\"}"} x)"
                                   << R"({"a": "\"}"})";
    QTest::addRow("escape outside text") << R"({\"a": 1} }x)"
                                         << "";
    QTest::addRow("not at start") << " {}"
                                  << "";
    QTest::addRow("unclosed") << R"({"a": {})"
                              << "";
}

void addObjectNotationRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("bare keys and values") << "{city: Berlin, days: 3}"
                                          << R"({"city": "Berlin", "days": 3})";
    QTest::addRow("literals") << "{ok: true, none: null, r: -2.5e3}"
                              << R"({"ok": true, "none": null, "r": -2.5e3})";
    QTest::addRow("arrays") << "{a: [x, 2, y], b: [1, z]}"
                            << R"({"a": ["x", 2, "y"], "b": [1, "z"]})";
    QTest::addRow("quoted values stay") << R"({q: "a b", n: 1})"
                                        << R"({"q": "a b", "n": 1})";
    QTest::addRow("not-a-number is a text") << "{n: NaN}"
                                            << R"({"n": "NaN"})";
    // A long run of blanks inside a value, and before the closing brace.
    const QString blanks(20000, QLatin1Char(' '));
    QTest::addRow("blank run inside a value") << QStringLiteral("{city: Berlin") + blanks
            + QStringLiteral("x}") << QStringLiteral("{\"city\": \"Berlin") + blanks + QStringLiteral("x\"}");
    QTest::addRow("blank run before the end")
        << QStringLiteral("{a: [b") + blanks + QStringLiteral("], c: 2") + blanks + QLatin1Char('}')
        << QStringLiteral("{\"a\": [\"b\"") + blanks + QStringLiteral("], \"c\": 2") + blanks
            + QLatin1Char('}');
}
