/*
 * Checks the parser that finds a tool call written as plain text in a model's reply, and the
 * helpers it is built from. Whole replies go through the parser and come back as one short string,
 * the tool name and its arguments as compact JSON, so that tables can compare them. The helpers
 * are tested by themselves for cutting out balanced text, splitting arguments and turning loosely
 * written values into JSON. The last tests use openings that never close and very deep nesting,
 * where the result must still be right. The log history is cleared before each run, because one
 * test reads it.
 */
#include "common/log_test.h"
#include "common/text_shapes.h"
#include "chat/text/text_tool_calls.h"
#include "core/json_bounded.h"
#include "core/logger.h"

#include <QTest>

using namespace ChatText;

namespace {

// The tool without a schema comes first, so positional arguments get the right names only when the
// tool is looked up by its name. The order of the properties matters too: "city" names the first
// argument and "days" the second.
QList<MCPTool> weatherTools()
{
    MCPTool weather;
    weather.name = QStringLiteral("get_weather");
    weather.inputSchema = Json::parse(
        R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}}})");
    MCPTool other;
    other.name = QStringLiteral("no_schema");
    return { other, weather };
}

// Compact JSON of the found call, "none" when there is none.
QString callText(const QList<LLMToolCall> &calls)
{
    if (calls.isEmpty())
        return QStringLiteral("none");
    // No row expects this text or the next one, so a second call or an id that was filled in makes
    // the comparison fail and shows the cause in the output.
    if (calls.size() != 1)
        return QStringLiteral("more than one");
    if (calls[0].id)
        return QStringLiteral("has an id");
    // The arguments are compared as text, so their order and the difference between 3 and 3.0
    // count as well.
    return calls[0].name + QLatin1Char(' ') + JsonUtil::dumpString(calls[0].arguments);
}

} // namespace

// The class has to stay in step with its tables: a data method is found by the name of its test
// plus "_data".
class TestTextToolCalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { appLogger().setConsoleOutput(false); }
    void init() { appLogger().clearHistory(); }

    void parse_data();
    void parse();
    void successAndFailureAreLogged();
    void balancedJson_data();
    void balancedJson();
    void balancedParensAndSplitting();
    void argValue_data();
    void argValue();
    void looseValue_data();
    void looseValue();
    void looseParams_data();
    void looseParams();
    void pathologicalInputKeepsItsMeaning_data();
    void pathologicalInputKeepsItsMeaning();
    void nestedObjectsGiveTheFirstCallTheReaderTakes();
};

// Rows for whole replies, grouped by the form of the call. The expected cell is what callText()
// returns.
void TestTextToolCalls::parse_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    // Tag style.
    QTest::addRow("tag with key-value lines") << "<tool_call>get_weather\ncity: Berlin\ndays=3</tool_call>"
                                              << R"(get_weather {"city":"Berlin","days":3})";
    // The object ends at its balanced brace, so the prose after it does no harm although no
    // closing tag follows.
    QTest::addRow("tag with JSON object") << "<|tool_call|>get_weather {\"city\": \"Berlin\"} and more"
                                          << R"(get_weather {"city":"Berlin"})";
    QTest::addRow("tag with name and params tags")
        << "<tool_call><tool_name>files.search</tool_name><params>query: reports</params>"
           "</tool_call>"
        << R"(files.search {"query":"reports"})";
    // An explicit empty object is a call without arguments. The next row has a name and nothing
    // after it, and that is not taken as a call.
    QTest::addRow("tag with an empty object") << "<tool_call>get_time {}"
                                              << R"(get_time {})";
    QTest::addRow("tag without parameters") << "<tool_call>get_weather</tool_call>"
                                            << "none";
    // The first tag gives the name "a", and its parameter text runs on over the second tag to the
    // closer, where the pair "city: Paris" is found.
    QTest::addRow("later tag before the same closer")
        << "<tool_call>a <tool_call>get_weather city: Paris</tool_call>"
        << R"(a {"city":"Paris"})";
    // "k: !" is no inline pair, so only the second tag's own line yields it.
    QTest::addRow("later tag's first line") << "<tool_call>a <tool_call>b k: !"
                                            << R"(b {"k":"!"})";

    // Mistral style; the tag form must not read "call" as the tool.
    QTest::addRow("mistral braces") << "[<|tool_call|>call:get_weather{city: \"Berlin\"}]"
                                    << R"(get_weather {"city":"Berlin"})";
    // The unnamed value takes the name of the first schema property, "city", while "days" is given
    // by keyword.
    QTest::addRow("mistral parentheses") << "<|tool_call|>call:get_weather(\"Berlin\", days=3)"
                                         << R"(get_weather {"city":"Berlin","days":3})";

    // XML forms.
    QTest::addRow("xml json")
        << "<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Berlin\"}}\n"
           "</tool_call>"
        << R"(get_weather {"city":"Berlin"})";
    // The call may be wrapped in a "tool_call" object, and "parameters" is accepted in place of
    // "arguments".
    QTest::addRow("xml json wrapped, parameters")
        << "<tool_call>{\"tool_call\": {\"name\": \"x\", \"parameters\": {\"a\": 1}}}</tool_call>"
        << R"(x {"a":1})";
    // A block that is not JSON is passed over, and the search goes on with the next one.
    QTest::addRow("xml json broken, then good")
        << "<tool_call>{bad}</tool_call> <tool_call>{\"name\":\"b\",\"arguments\":{}}</tool_call>"
        << R"(b {})";
    // The line breaks around Berlin are trimmed, and 3 is read as a number although the tags carry
    // no type.
    QTest::addRow("xml function parameters")
        << "<tool_call>\n<function=get_weather>\n<parameter=city>\nBerlin\n</parameter>\n"
           "<parameter=days>3</parameter>\n</function>\n</tool_call>"
        << R"(get_weather {"city":"Berlin","days":3})";
    QTest::addRow("bare function form")
        << "<function=get_weather><parameter=city>Berlin</parameter></function>"
        << R"(get_weather {"city":"Berlin"})";
    QTest::addRow("function without parameters") << "<function=get_weather></function>"
                                                 << "none";

    // JSON anywhere, Python calls, training and legacy forms.
    QTest::addRow("direct json")
        << "I will call {\"name\": \"get_weather\", \"arguments\": {\"city\": \"Berlin\"}} now"
        << R"(get_weather {"city":"Berlin"})";
    // The braces in the prose are balanced but not JSON, so the search has to go on to the next
    // opening brace.
    QTest::addRow("direct json after other braces")
        << "Use {braces} and {\"tool_call\": {\"name\": \"x\", \"arguments\": {\"k\": [1, 2]}}}"
        << R"(x {"k":[1,2]})";
    // The key is "name" only after its escape is decoded, so a plain search of the text for "name"
    // would miss this call.
    QTest::addRow("direct json with escaped key") << "{\"n\\u0061me\": \"x\", \"arguments\": {}}"
                                                  << R"(x {})";
    // The schema has two properties, so the third value falls back to its position counted from
    // zero: "arg2".
    QTest::addRow("python positional names") << "tool_call: get_weather(\"Berlin\", 3, \"extra\")"
                                             << R"(get_weather {"city":"Berlin","days":3,"arg2":"extra"})";
    // Python literals become JSON: the quoted list item, True and None come out as "a", true and
    // null.
    QTest::addRow("python keywords")
        << "tool call get_weather(city='Berlin', opts=[1, 'a'], flag=True, none=None)"
        << R"(get_weather {"city":"Berlin","opts":[1,"a"],"flag":true,"none":null})";
    // A tool that is not in the list is still returned. Without a schema the arguments are named
    // by position alone.
    QTest::addRow("python unknown tool") << "toolcall foo(1, 2.5)"
                                         << R"(foo {"arg0":1,"arg1":2.5})";
    // After the "tool_call:" head the arguments may be missing. A bare object with a name and no
    // arguments is no call, as the file listing among the long replies below shows.
    QTest::addRow("training format without arguments") << "tool_call: {\"name\": \"get_time\"}"
                                                       << R"(get_time {})";
    QTest::addRow("legacy") << "Called tool: get_weather\nArguments: {\"city\": \"Berlin\"}"
                            << R"(get_weather {"city":"Berlin"})";

    // What the parser leaves alone.
    QTest::addRow("inside think tags")
        << "<think><tool_call>{\"name\":\"x\",\"arguments\":{}}</tool_call></think>It is 4."
        << "none";
    // One call is returned for a reply, here the first in the text.
    QTest::addRow("first of two calls") << "<tool_call>{\"name\":\"a\",\"arguments\":{}}</tool_call>\n"
                                           "<tool_call>{\"name\":\"b\",\"arguments\":{}}</tool_call>"
                                        << R"(a {})";
    // The forms are tried in a fixed order, and the tag form comes before bare JSON. So the tag
    // wins although the JSON stands first.
    QTest::addRow("form order beats text order")
        << "{\"name\":\"json_one\",\"arguments\":{}} then <tool_call>tag_one\nx: 1</tool_call>"
        << R"(tag_one {"x":1})";
    QTest::addRow("prose") << "The weather in Berlin is sunny."
                           << "none";
    QTest::addRow("empty") << ""
                           << "none";
    QTest::addRow("unclosed") << "<tool_call>{\"name\": \"x\", \"arguments\": {"
                              << "none";
    QTest::addRow("integer and real stay apart") << "<tool_call>f\na: 3\nb: 3.0</tool_call>"
                                                 << R"(f {"a":3,"b":3.0})";

    // Arguments nested deeper than the reader takes are malformed, bare or in
    // tags; within the bound they are read as usual.
    const auto nested = [](int depth) {
        return QStringLiteral("{\"name\":\"get_weather\",\"arguments\":{\"a\":") + QString(depth, u'[')
            + QString(depth, u']') + QStringLiteral("}}");
    };
    QTest::addRow("arguments nested 20000 deep") << nested(20000) << "none";
    QTest::addRow("arguments nested 20000 deep in tags")
        << QStringLiteral("<tool_call>") + nested(20000) + QStringLiteral("</tool_call>") << "none";
    QTest::addRow("arguments nested 100 deep") << nested(
        100) << QStringLiteral("get_weather {\"a\":") + QString(100, u'[') + QString(100, u']') + u'}';
}

void TestTextToolCalls::parse()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(callText(_parseTextToolCalls(reply, weatherTools())), expected);
}

// The parser has to report the object it gave up on as well as the call it found, and both
// messages must stay after one run.
void TestTextToolCalls::successAndFailureAreLogged()
{
    // The first block fails and the second succeeds, so one reply yields both messages. The tool
    // list is empty, which does not stop the call from being found.
    _parseTextToolCalls(QStringLiteral("<tool_call>{bad}</tool_call> <tool_call>{\"name\":\"b\","
                                       "\"arguments\":{\"k\":1}}</tool_call>"),
        {});
    QVERIFY(loggedWithPrefix(QStringLiteral("[parseToolCall] Failed to parse XML-style tool call JSON: ")));
    QVERIFY(loggedWithPrefix(QStringLiteral("[parseToolCall] XML-style JSON tool call: b (1 args)")));

    appLogger().clearHistory();
    // The first object is JSON but its name is a number, and the second is not JSON at all.
    _parseTextToolCalls(QStringLiteral("tool_call: {\"name\": 5} and tool_call: {oops}"), {});
    QVERIFY(loggedWithPrefix(QStringLiteral("[parseToolCall] Failed to parse tool_call JSON: ")));
}

// The function returns the object at the very start of the text, or an empty string when there is
// none or it never closes.
void TestTextToolCalls::balancedJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Reading stops at the brace that brings the depth back to zero, and what follows is ignored.
    QTest::addRow("empty object") << "{} tail"
                                  << "{}";
    QTest::addRow("brace in a string") << "{\"a\": \"}\"} rest"
                                       << "{\"a\": \"}\"}";
    // The escaped quote does not end the string, so the brace after it is still text and the next
    // one closes the object.
    QTest::addRow("escaped quote") << "{\"a\": \"\\\"}\"} x"
                                   << "{\"a\": \"\\\"}\"}";
    // A backslash skips the next character outside strings too: the first closing brace is passed
    // over and the second one ends the object.
    QTest::addRow("escape outside a string") << "{\\}} x"
                                             << "{\\}}";
    QTest::addRow("nested") << "{{}{}}}"
                            << "{{}{}}";
    QTest::addRow("not at the start") << " {}"
                                      << "";
    QTest::addRow("never closes") << "{\"a\": {"
                                  << "";
    QTest::addRow("empty text") << ""
                                << "";
}

void TestTextToolCalls::balancedJson()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(_extractBalancedJson(text), expected);
}

void TestTextToolCalls::balancedParensAndSplitting()
{
    // Holds the awkward cases in one call: a nested pair, a closing parenthesis in single quotes,
    // and an opening one followed by an escaped quote in double quotes. Index 1 is the opening
    // parenthesis of the call.
    const QString call = QStringLiteral("f(a, (b), ')', \"(\\\"\") x");
    // The result is the text between the parentheses, without them.
    QCOMPARE(
        _extractBalancedParens(call, 1), std::optional<QString>(QStringLiteral("a, (b), ')', \"(\\\"\"")));
    // A position that holds no opening parenthesis, one past the end and a call that never closes
    // all give nullopt.
    QCOMPARE(_extractBalancedParens(call, 0), std::nullopt);
    QCOMPARE(_extractBalancedParens(call, 99), std::nullopt);
    QCOMPARE(_extractBalancedParens(u"f(a, (b)", 1), std::nullopt);

    // Commas inside quotes, brackets and braces do not split. The empty piece between two commas
    // is kept, so later arguments do not move to another position, but the trailing comma adds
    // none.
    QCOMPARE(_splitCallArgs(u" \"a,b\" , [1, 2], {\"k\": \",\"}, , 'x\\'y', "),
        QStringList({ QStringLiteral("\"a,b\""), QStringLiteral("[1, 2]"), QStringLiteral("{\"k\": \",\"}"),
            QString(), QStringLiteral("'x\\'y'") }));
    QCOMPARE(_splitCallArgs(u""), QStringList());
}

// Rows for one Python-style argument. Text that is no literal of any known kind comes back as a
// string and is not an error.
void TestTextToolCalls::argValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");
    QTest::addRow("empty") << ""
                           << R"("")";
    QTest::addRow("single quotes with escapes") << R"('it\'s \"x\"')"
                                                << R"("it's \"x\"")";
    // The raw literals hold a backslash and a letter. They are decoded to a real tab and line
    // feed, and the JSON output escapes them again. looseValue_data() expects otherwise.
    QTest::addRow("tab and line break") << R"("a\tb\nc")"
                                        << R"("a\tb\nc")";
    QTest::addRow("lone quote") << "'"
                                << R"("'")";
    QTest::addRow("True") << "True"
                          << "true";
    // Python spells it "True", so other spellings are plain text here, while the loose reader
    // takes any case.
    QTest::addRow("TRUE is text") << "TRUE"
                                  << R"("TRUE")";
    QTest::addRow("None") << "None"
                          << "null";
    QTest::addRow("integer") << "-42"
                             << "-42";
    QTest::addRow("real keeps its fraction") << "4.0"
                                             << "4.0";
    // An exponent makes the number a real one, even when its value is whole.
    QTest::addRow("exponent") << "1e3"
                              << "1000.0";
    // The value does not fit a 64-bit integer, so it is kept as a double with the rounding that
    // brings.
    QTest::addRow("integer beyond 64 bits") << "123456789012345678901"
                                            << "1.2345678901234568e+20";
    QTest::addRow("python list") << "['a', 1]"
                                 << R"(["a",1])";
    QTest::addRow("broken list") << "[x"
                                 << R"("[x")";
    QTest::addRow("bare word") << "Berlin"
                               << R"("Berlin")";
}

void TestTextToolCalls::argValue()
{
    QFETCH(QString, text);
    QFETCH(QString, json);
    QCOMPARE(JsonUtil::dumpString(_parseArgValue(text)), json);
}

// Rows for a value from a key-value line. A trailing comma or semicolon is dropped, and true,
// false and none are not bound to Python's spelling.
void TestTextToolCalls::looseValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");
    QTest::addRow("quoted with trailing comma") << " 'x', "
                                                << R"("x")";
    QTest::addRow("upper-case boolean") << "TRUE;"
                                        << "true";
    QTest::addRow("none") << "none"
                          << "null";
    QTest::addRow("negative integer") << "-3"
                                      << "-3";
    QTest::addRow("leading point") << ".5"
                                   << "0.5";
    QTest::addRow("python dict") << "{'a': 1}"
                                 << R"({"a":1})";
    // The list is never closed, so the text is kept whole as a string, with no attempt to save the
    // items.
    QTest::addRow("unclosed list") << "[1, 2"
                                   << R"("[1, 2")";
    QTest::addRow("lone quote") << "\""
                                << R"("\"")";
    // Only the escaped quote is undone. The backslash and "n" stay two characters, which is why
    // the JSON output shows the backslash doubled.
    QTest::addRow("escapes kept but quotes") << R"("a\"b\n")"
                                             << R"("a\"b\\n")";
}

void TestTextToolCalls::looseValue()
{
    QFETCH(QString, text);
    QFETCH(QString, json);
    QCOMPARE(JsonUtil::dumpString(_parseLooseValue(text)), json);
}

// Rows for a whole parameter text, which may be JSON, an object with bare keys, one pair per line,
// or pairs within a sentence. When nothing fits, the result is an empty object, not null.
void TestTextToolCalls::looseParams_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");
    QTest::addRow("json object") << " {\"a\": 1} "
                                 << R"({"a":1})";
    QTest::addRow("bare keys") << "{a: 1, b_2 : \"x\"}"
                               << R"({"a":1,"b_2":"x"})";
    // Windows line ends and the empty line between the pairs must not end up in a value or make a
    // key.
    QTest::addRow("lines") << "city: Berlin\r\n\r\ndays=3"
                           << R"({"city":"Berlin","days":3})";
    // The words before the first key are skipped. "[a]" and "{x}" are not valid as a list or an
    // object, so they stay text, while 2 and -1.5 become numbers.
    QTest::addRow("inline pairs") << "search for city:'Rome' days=2 tags=[a] opt={x} n=-1.5 w=ok"
                                  << R"({"city":"Rome","days":2,"tags":"[a]","opt":"{x}","n":-1.5,"w":"ok"})";
    QTest::addRow("nothing") << "just words"
                             << "{}";
    QTest::addRow("empty") << "  "
                           << "{}";
    // The lone half of a surrogate pair becomes U+FFFD, since JSON output has to be valid Unicode.
    QTest::addRow("unpaired surrogate")
        << QStringLiteral("city: Ber") + QChar(0xD800) << QStringLiteral("{\"city\":\"Ber\uFFFD\"}");
}

void TestTextToolCalls::looseParams()
{
    QFETCH(QString, text);
    QFETCH(QString, json);
    QCOMPARE(JsonUtil::dumpString(_parseLooseParams(text)), json);
}

void TestTextToolCalls::pathologicalInputKeepsItsMeaning_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    // Each of these repeats an opening whose closing part never comes: read
    // plainly, every opening rescans the rest of the text.
    QTest::addRow("tags without parameters") << QStringLiteral("<tool_call>x ").repeated(20000) << "none";
    QTest::addRow("tag with a long parameter text")
        << QStringLiteral("<tool_call>x ") + QStringLiteral("key ").repeated(60000) << "none";
    QTest::addRow("open braces") << QStringLiteral("{").repeated(200000) << "none";
    // Each backslash escapes the brace of the next copy, so quotes and escapes have to be followed
    // correctly over the whole text.
    QTest::addRow("open quotes and braces") << QStringLiteral("{\"a\\").repeated(60000) << "none";
    QTest::addRow("python calls never closed") << QStringLiteral("tool_call x(").repeated(20000) << "none";
    QTest::addRow("training heads without a closing brace")
        << QStringLiteral("tool_call: {").repeated(20000) << "none";
    QTest::addRow("mistral heads without a body end")
        << QStringLiteral("<|tool_call|>call:x{").repeated(10000) << "none";
    QTest::addRow("xml openings without closing") << QStringLiteral("<tool_call>").repeated(20000) << "none";
    QTest::addRow("functions without closing") << QStringLiteral("<function=f>").repeated(20000) << "none";
    QTest::addRow("legacy heads") << QStringLiteral("Called tool: x\nArguments: {").repeated(10000) << "none";
    // The token at the end is complete, but no brace or parenthesis follows the name, so there is
    // no call to find.
    QTest::addRow("white space before a token")
        << QStringLiteral("x") + QStringLiteral(" ").repeated(200000) + QStringLiteral("<|tool_call|>call:y")
        << "none";

    // An ordinary JSON answer with 4000 objects that have a "name" but no arguments. Each looks
    // like the start of a call and none is one.
    QString listing = QStringLiteral("{\"files\": [");
    // Both places marked %1 are filled by the single arg() call, so file number and size are the
    // same.
    for (int i = 0; i < 4000; ++i)
        listing += QStringLiteral("{\"name\": \"f%1.pdf\", \"meta\": {\"size\": %1}},").arg(i);
    // Every item ends with a comma, so the empty object is needed as the last one to keep the list
    // valid JSON.
    listing += QStringLiteral("{}]}");
    QTest::addRow("large JSON answer without a call") << listing << "none";
    // Objects with a "name" nested in one another: each is a candidate, and
    // the inner ones are read once with the outer one.
    QTest::addRow("name objects nested") << nestedNameObjects(3000) << "none";
    // The innermost value is cut short, so the error lies at the deepest point and none of the
    // objects around it can be read.
    QTest::addRow("name objects nested, broken at the bottom")
        << nestedNameObjects(3000, u"tru"_qs) << "none";
    // The outer objects have names but are no calls, so the search has to reach the innermost one
    // and return that.
    QTest::addRow("a call inside nested name objects")
        << nestedNameObjects(3000, u"{\"name\":\"get_weather\",\"arguments\":{\"city\":\"Oslo\"}}"_qs)
        << "get_weather {\"city\":\"Oslo\"}";
}

// How fast these are read is measured in bench_reply_cleaning (BM_ParseHostileToolCalls).
void TestTextToolCalls::pathologicalInputKeepsItsMeaning()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(callText(_parseTextToolCalls(reply, weatherTools())), expected);
}

// Calls nested past the bounded reader's depth: the outer ones are no JSON
// it reads, and the first one it reads is the call.
void TestTextToolCalls::nestedObjectsGiveTheFirstCallTheReaderTakes()
{
    // Has to stay above BoundedJson::MaxNesting, or the outermost call could be read and the test
    // would no longer show the search moving inward.
    constexpr int Levels = 2000;
    const QList<LLMToolCall> calls = _parseTextToolCalls(nestedCalls(Levels), weatherTools());
    // QCOMPARE leaves the test when it fails, so the first element is not touched if the list is
    // empty.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].name, QStringLiteral("get_weather"));
    // Its arguments are the calls inside it, down to the innermost {}: one
    // level fewer than the reader takes.
    QCOMPARE(nestedCallsDepth(calls[0].arguments), BoundedJson::MaxNesting - 1);
}

QTEST_GUILESS_MAIN(TestTextToolCalls)
#include "tst_text_tool_calls.moc"
