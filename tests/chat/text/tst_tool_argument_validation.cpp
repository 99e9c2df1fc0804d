/*
 * Checks the two steps that tool arguments go through: coercion, which converts values to the
 * types a tool's schema declares, and validation, which returns either nothing or a failure text
 * in a fixed layout. The first tests take coercion apart, value by value and then for a whole
 * argument map, including its `changed` flag and log line. validate() then runs both steps in
 * sequence, so its expected texts describe values as coercion left them. Expected results are
 * mostly compared as exact text, so wording, key order and number form all matter. The logger
 * history is cleared before each run because several checks search it.
 */
#include "common/log_test.h"
#include "chat/text/tool_argument_validation.h"
#include "core/logger.h"

#include <QTest>

using namespace ToolArguments;

namespace {

// A null `schema` leaves inputSchema at its default, which stands for a tool without a schema. The
// fixed name turns up again in the expected log lines and failure texts.
MCPTool toolWith(const char *schema)
{
    MCPTool tool;
    tool.name = QStringLiteral("get_weather");
    if (schema)
        tool.inputSchema = Json::parse(schema);
    return tool;
}

// `grpId` is required but not declared under `properties`; the tests rely on its absence being
// tolerated. `ratio` lists null before its real type, and `filter` and `ids` give nested paths
// something to point at.
const char *kWeather = R"({"type":"object","properties":{
    "city":{"type":"string"},
    "days":{"type":"integer"},
    "unit":{"type":"string","enum":["celsius","fahrenheit"]},
    "exact":{"type":"boolean"},
    "ratio":{"type":["null","number"]},
    "filter":{"type":"object","properties":{"limit":{"type":"integer"}}},
    "ids":{"type":"array","items":{"type":"integer"}}},
  "required":["city","grpId"]})";

// Rebuilds the whole message, including the line break at the end, so a change in wording or
// layout breaks the comparison.
QString failureText(const QString &tag, const QString &what, const QString &why, const QString &how)
{
    return tag + QStringLiteral("\n### Tool Call Validation Failure\n- **What failed**: ") + what
        + QStringLiteral("\n- **Why it failed**: ") + why + QStringLiteral("\n- **How to fix it**: ") + how
        + QLatin1Char('\n');
}

// The tag is fixed, so rows using this helper must pass false for `autoRecovery`; with true the
// tag is `[RECOVERABLE]`.
QString typeFailure(const QString &path, const QString &why, const QString &how)
{
    return failureText(QStringLiteral("[UNRECOVERABLE]"),
        QStringLiteral("Type validation failed for parameter \"%1\"").arg(path), why, how);
}

} // namespace

class TestToolArgumentValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Silences the console only; the history that the log checks search is still filled.
    void initTestCase() { appLogger().setConsoleOutput(false); }
    void init() { appLogger().clearHistory(); }

    void coerceValue_data();
    void coerceValue();
    void primaryType_data();
    void primaryType();
    void coerceArgumentMap();
    void unreadableSchema();
    void validate_data();
    void validate();
    void stringCheckAndTypeWords();
};

// `value` and `expected` hold JSON text, so the quotes matter: `"25"` with quotes is a string, 25
// without them a number. In rows whose name ends in "stays" the value cannot be converted without
// guessing and comes back unchanged.
void TestToolArgumentValidation::coerceValue_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    const QString integer = QStringLiteral(R"({"type":"integer"})");
    QTest::addRow("integer from text") << integer << R"("25")"
                                       << "25";
    // White space around the number is ignored and a sign is accepted.
    QTest::addRow("integer from padded signed text") << integer << R"(" -7 ")"
                                                     << "-7";
    // Nothing is rounded or cut off: 25.5 stays text, and validation can then report it.
    QTest::addRow("integer from fractional text stays") << integer << R"("25.5")"
                                                        << R"("25.5")";
    QTest::addRow("integer from whole real") << integer << "3.0"
                                             << "3";
    QTest::addRow("integer from fractional real stays") << integer << "3.5"
                                                        << "3.5";
    // Exponents are refused for an integer even where the value is whole; the `number` rows below
    // accept the same text.
    QTest::addRow("integer from exponent text stays") << integer << R"("1e3")"
                                                      << R"("1e3")";
    QTest::addRow("integer from boolean stays") << integer << "true"
                                                << "true";

    const QString number = QStringLiteral(R"({"type":"number"})");
    QTest::addRow("number from real text") << number << R"("2.5")"
                                           << "2.5";
    // Whole text becomes an integer even under `number`, hence 25 and not 25.0. Text with an
    // exponent becomes a real, 1000.0.
    QTest::addRow("number from integer text") << number << R"("25")"
                                              << "25";
    QTest::addRow("number from exponent text") << number << R"(" 1e3 ")"
                                               << "1000.0";
    QTest::addRow("number from word stays") << number << R"("abc")"
                                            << R"("abc")";

    const QString boolean = QStringLiteral(R"({"type":"boolean"})");
    // Words are matched without regard to case or surrounding blanks.
    QTest::addRow("boolean from Yes") << boolean << R"("Yes")"
                                      << "true";
    QTest::addRow("boolean from OFF") << boolean << R"(" OFF ")"
                                      << "false";
    // Zero converts even as a real, but a 2 is neither true nor false and stays.
    QTest::addRow("boolean from 0.0") << boolean << "0.0"
                                      << "false";
    QTest::addRow("boolean from maybe stays") << boolean << R"("maybe")"
                                              << R"("maybe")";
    QTest::addRow("boolean from 2 stays") << boolean << "2"
                                          << "2";

    const QString array = QStringLiteral(R"({"type":"array"})");
    // Comma, semicolon and vertical bar all separate within one text, and the pieces are trimmed.
    QTest::addRow("array from separated text") << array << R"("a, b;c|d")"
                                               << R"(["a","b","c","d"])";
    // Line breaks separate as well; the blank pieces between and after them are dropped.
    QTest::addRow("array from lines") << array << R"("a\n\n b \n")"
                                      << R"(["a","b"])";
    QTest::addRow("array from one word") << array << R"("single")"
                                         << R"(["single"])";
    // Splitting leaves just one piece, so the text is kept whole, comma included, as the only
    // item.
    QTest::addRow("array from one word and comma") << array << R"("single,")"
                                                   << R"(["single,"])";
    // Text that parses as a JSON list is used as that list. The next row fails to parse and falls
    // back to splitting at the comma, which leaves the brackets on the words.
    QTest::addRow("array from JSON text") << array << R"("[1, 2]")"
                                          << "[1,2]";
    QTest::addRow("array from bracketed words") << array << R"("[a, b]")"
                                                << R"(["[a","b]"])";
    QTest::addRow("array from empty text") << array << R"("")"
                                           << "[]";
    // Text is turned into a list, but a bare number is not wrapped into one.
    QTest::addRow("array from number stays") << array << "5"
                                             << "5";
    QTest::addRow("array items converted") << R"({"type":"array","items":{"type":"integer"}})"
                                           << R"(["1","2"])"
                                           << "[1,2]";
    // Two steps in one: `items` without a `type` makes the schema an array, the text is split into
    // "1" and "2", and then each piece is converted to an integer.
    QTest::addRow("items map means array") << R"({"items":{"type":"integer"}})"
                                           << R"("1,2")"
                                           << "[1,2]";

    // The schema for `b` is the bare value true, not a map. It names no type, so the value of `b`
    // has to pass through untouched.
    const QString object
        = QStringLiteral(R"({"type":"object","properties":{"a":{"type":"integer"},"b":true}})");
    // The text is parsed first and its members are converted afterwards, so the text "1" for `a`
    // ends up as the integer 1.
    QTest::addRow("object from JSON text") << object << R"("{\"a\": \"1\", \"b\": \"x\"}")"
                                           << R"({"a":1,"b":"x"})";
    // `z` is not declared and keeps its text. It also keeps its place in front of `a`.
    QTest::addRow("object values converted") << object << R"({"z":"1","a":"2"})"
                                             << R"({"z":"1","a":2})";
    QTest::addRow("object from other text stays") << object << R"("not json")"
                                                  << R"("not json")";
    // The text is valid JSON but not a map, so the original text is kept rather than the parsed
    // list.
    QTest::addRow("object from list text stays") << object << R"("[1]")"
                                                 << R"("[1]")";

    const QString string = QStringLiteral(R"({"type":"string"})");
    // Any value can be written as text, so a string parameter takes the value's compact JSON form;
    // 3.0 must not shrink to 3 on the way.
    QTest::addRow("string from integer") << string << "42"
                                         << R"("42")";
    QTest::addRow("string from boolean") << string << "true"
                                         << R"("true")";
    QTest::addRow("string from real keeps fraction") << string << "3.0"
                                                     << R"("3.0")";
    QTest::addRow("string from list") << string << "[1,\"a\"]"
                                      << R"("[1,\"a\"]")";

    // The first type that is not null decides, here `number`.
    QTest::addRow("nullable number") << R"({"type":["null","number"]})"
                                     << R"("4")"
                                     << "4";
    // Null is left alone even though this schema does not list null as a type.
    QTest::addRow("null stays") << integer << "null"
                                << "null";
    QTest::addRow("unknown type") << R"({"type":"custom"})"
                                  << R"("1")"
                                  << R"("1")";
    QTest::addRow("no type") << "{}"
                             << R"("1")"
                             << R"("1")";
}

void TestToolArgumentValidation::coerceValue()
{
    QFETCH(QString, schema);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // Comparing the dumped text is stricter than comparing the values, since 3 and 3.0 are equal
    // as JSON numbers but differ as text.
    const Json result = _coerceValueToSchema(JsonUtil::parse(value), JsonUtil::parse(schema));
    QCOMPARE(JsonUtil::dumpString(result), expected);
}

void TestToolArgumentValidation::primaryType_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("expected");
    QTest::addRow("text") << R"({"type":"integer"})"
                          << "integer";
    // Both null and the empty name are skipped before `number` is taken.
    QTest::addRow("list skips null") << R"({"type":["null","","number"]})"
                                     << "number";
    QTest::addRow("list of null only") << R"({"type":["null"]})"
                                       << "<none>";
    // An empty type counts as no type, so the type is inferred from `items`.
    QTest::addRow("empty text falls through") << R"({"type":"","items":{}})"
                                              << "array";
    QTest::addRow("properties") << R"({"properties":{}})"
                                << "object";
    QTest::addRow("items") << R"({"items":{}})"
                           << "array";
    QTest::addRow("nothing") << R"({"enum":[1]})"
                             << "<none>";
}

void TestToolArgumentValidation::primaryType()
{
    QFETCH(QString, schema);
    QFETCH(QString, expected);
    QCOMPARE(_primarySchemaType(JsonUtil::parse(schema)).value_or(QStringLiteral("<none>")), expected);
}

void TestToolArgumentValidation::coerceArgumentMap()
{
    const MCPTool tool = toolWith(kWeather);
    // Starts as true so that the first call has to write false; a flag that is never set would be
    // noticed.
    bool changed = true;

    // `extra` is not declared, so its "7" stays text. With nothing to convert, the flag is cleared
    // and nothing is logged.
    const Json unchanged = Json::parse(R"({"city":"Berlin","days":3,"extra":"7"})");
    QVERIFY(_coerceToolArgumentsToSchema(tool.name, unchanged, tool, &changed) == unchanged);
    QVERIFY(!changed);
    QVERIFY(!loggedWithPrefix(QStringLiteral("🔧 Coerced")));

    // Key order kept; only the declared, convertible values change.
    const Json mixed = Json::parse(R"({"days":"5","city":7,"extra":"7","exact":"no"})");
    QCOMPARE(JsonUtil::dumpString(_coerceToolArgumentsToSchema(tool.name, mixed, tool, &changed)),
        QStringLiteral(R"({"days":5,"city":"7","extra":"7","exact":false})"));
    QVERIFY(changed);
    QVERIFY(loggedWithPrefix(QStringLiteral("🔧 Coerced tool arguments to schema for \"get_weather\"")));

    // A list or map is always a fresh copy, so the map counts as changed.
    const Json withList = Json::parse(R"({"ids":[1,2]})");
    QVERIFY(_coerceToolArgumentsToSchema(tool.name, withList, tool, &changed) == withList);
    QVERIFY(changed);

    // 3.0 and 3 compare equal as numbers; the integer must still replace the real.
    const Json real = Json::parse(R"({"days":3.0})");
    // The operators used above cannot tell 3.0 from 3, so the test looks at the stored number type
    // instead.
    const Json coerced = _coerceToolArgumentsToSchema(tool.name, real, tool, &changed);
    QVERIFY(changed);
    QVERIFY(coerced["days"].is_number_integer());
    // Shows why the replacement matters: left as 3.0, the value fails validation as an integer,
    // while 3 passes.
    QVERIFY(!_validateToolParameters(tool.name, Json::parse(R"({"city":"B","days":3.0})"), tool, false)
                 .value_or(QString())
                 .isEmpty());
    QCOMPARE(_validateToolParameters(tool.name, Json::parse(R"({"city":"B","days":3})"), tool, false),
        std::nullopt);

    const MCPTool noSchema = toolWith(nullptr);
    // `mixed` has convertible values, but without declared properties there is nothing to convert
    // them to. The flag was still true from the call before, so false proves it was written again.
    QVERIFY(_coerceToolArgumentsToSchema(tool.name, mixed, noSchema, &changed) == mixed);
    QVERIFY(!changed);
    const MCPTool noProperties = toolWith(R"({"type":"object"})");
    QVERIFY(_coerceToolArgumentsToSchema(tool.name, mixed, noProperties, &changed) == mixed);
}

void TestToolArgumentValidation::unreadableSchema()
{
    // `properties` is a list where a map is needed. Coercion throws ToolSchemaError for it, so a
    // caller has to be ready to catch that.
    const MCPTool broken = toolWith(R"({"type":"object","properties":["city"]})");
    const Json args = Json::parse(R"({"city":"Berlin"})");
    QVERIFY_THROWS_EXCEPTION(ToolSchemaError, _coerceToolArgumentsToSchema(broken.name, args, broken));
    // Validation never raises: it logs and lets the call through.
    QCOMPARE(_validateToolParameters(broken.name, args, broken, false), std::nullopt);
    QVERIFY(loggedWithPrefix(QStringLiteral("Error validating parameters for get_weather: ")));

    // Both cases log the same prefix; without clearing, the second check could be met by the first
    // message.
    appLogger().clearHistory();
    // The broken part is now the required list, which holds a number instead of a name.
    const MCPTool badRequired = toolWith(R"({"properties":{"city":{"type":"string"}},"required":[1]})");
    QCOMPARE(_validateToolParameters(badRequired.name, Json::object(), badRequired, false), std::nullopt);
    QVERIFY(loggedWithPrefix(QStringLiteral("Error validating parameters for get_weather: ")));
}

void TestToolArgumentValidation::validate_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<bool>("autoRecovery");
    QTest::addColumn<QString>("expected"); // "pass" or the failure text

    const QString pass = QStringLiteral("pass");
    QTest::addRow("integer text coerced passes") << R"({"city":"B","days":"25"})" << false << pass;
    // Coercion leaves "25.5" as text, so the message says string although the text looks like a
    // number.
    QTest::addRow("fractional text fails integer")
        << R"({"city":"B","days":"25.5"})" << false
        << typeFailure("days", R"(Expected an integer, but got string (value: "25.5"))",
               R"(Convert the value of "days" to a whole number integer (e.g. 42) and try again.)");
    QTest::addRow("maybe fails boolean")
        << R"({"city":"B","exact":"maybe"})" << false
        << typeFailure("exact", R"(Expected a boolean, but got string (value: "maybe"))",
               R"(Provide either true or false (without quotes) for "exact" and try again.)");
    // The message puts the value in quotes whatever its type; here it is the integer 2.
    QTest::addRow("2 fails boolean")
        << R"({"city":"B","exact":2})" << false
        << typeFailure("exact", R"(Expected a boolean, but got integer (value: "2"))",
               R"(Provide either true or false (without quotes) for "exact" and try again.)");
    // Coercion turns the map into its JSON text before validation sees it, so the string check
    // passes.
    QTest::addRow("any value becomes a string") << R"({"city":{"a":1}})" << false << pass;
    QTest::addRow("word fails number")
        << R"({"city":"B","ratio":"half"})" << false
        << typeFailure("ratio", R"(Expected a number/float, but got string (value: "half"))",
               R"(Provide a valid numeric value for "ratio" (e.g. 3.14) and try again.)");
    QTest::addRow("integer passes number") << R"({"city":"B","ratio":2})" << false << pass;
    // The path joins the names with a dot. The undeclared `other` inside `filter` is not reported,
    // whereas undeclared names at the top level are, as the last row shows.
    QTest::addRow("nested path")
        << R"({"city":"B","filter":{"limit":"ten","other":1}})" << false
        << typeFailure("filter.limit", R"(Expected an integer, but got string (value: "ten"))",
               R"(Convert the value of "filter.limit" to a whole number integer (e.g. 42) and try again.)");
    // Indexes start at 0. The first item is converted to 1 and passes, so the failure points at
    // the second.
    QTest::addRow("item path")
        << R"({"city":"B","ids":["1","x"]})" << false
        << typeFailure("ids[1]", R"(Expected an integer, but got string (value: "x"))",
               R"(Convert the value of "ids[1]" to a whole number integer (e.g. 42) and try again.)");
    // Messages for objects and arrays name the type that was received but leave out the value.
    QTest::addRow("text fails object")
        << R"({"city":"B","filter":"none"})" << false
        << typeFailure("filter", "Expected an object, but got string",
               R"(Please provide a valid JSON object map for "filter" and try again.)");
    QTest::addRow("number fails array")
        << R"({"city":"B","ids":5})" << false
        << typeFailure("ids", "Expected an array, but got integer",
               R"(Please wrap the items in a JSON array list for "ids" and try again.)");
    // The value has the right type, so the failure is a constraint failure, and the options are
    // listed in schema order. With `autoRecovery` true the tag changes to `[RECOVERABLE]`.
    QTest::addRow("enum")
        << R"({"city":"B","unit":"kelvin"})" << true
        << failureText("[RECOVERABLE]", R"(Constraint validation failed for parameter "unit")",
               R"(Received value "kelvin" which is not in the allowed list of options.)",
               R"(Choose one of the following valid options for "unit": celsius, fahrenheit)");
    // A required name with a null value counts as supplied, and null is not looked up in the
    // allowed options.
    QTest::addRow("null passes, enum too") << R"({"city":null,"unit":null})" << false << pass;
    // `grpId` is required and missing here, yet the call passes.
    QTest::addRow("only the group id missing") << R"({"city":"B"})" << false << pass;
    // `city` and `grpId` are both missing, but the message names just `city`.
    QTest::addRow("missing required")
        << R"({"days":1})" << true
        << failureText("[RECOVERABLE]", R"(Missing required parameters for tool "get_weather")",
               R"(The following required parameter(s) were not supplied: "city".)",
               "Add the missing required parameters with valid values to your request and "
               "try again.");
    // `city` is missing here as well, but the unknown names are reported instead. They appear in
    // the order of the arguments, the valid names in the order of the schema.
    QTest::addRow("invalid names win over missing")
        << R"({"town":"B","country":"D"})" << false
        << failureText("[UNRECOVERABLE]", R"(Invalid parameter names used for tool "get_weather")",
               R"(The parameter(s) "town", "country" do not exist in the tool's schema.)",
               R"(Remove these invalid parameters and only use parameters defined in the schema: "city", "days", "unit", "exact", "ratio", "filter", "ids".)");
}

void TestToolArgumentValidation::validate()
{
    QFETCH(QString, args);
    QFETCH(bool, autoRecovery);
    QFETCH(QString, expected);
    const MCPTool tool = toolWith(kWeather);
    // As the tool loop does: coerce, then validate what will be sent.
    const Json coerced = _coerceToolArgumentsToSchema(tool.name, Json::parse(args.toStdString()), tool);
    // The expected text "pass" stands for an empty optional, meaning no failure.
    const std::optional<QString> result = _validateToolParameters(tool.name, coerced, tool, autoRecovery);
    QCOMPARE(result.value_or(QStringLiteral("pass")), expected);
}

void TestToolArgumentValidation::stringCheckAndTypeWords()
{
    // Coercion turns every value into text for a string parameter; the check
    // itself still refuses other types.
    const std::optional<ValidationError> error
        = _validateValueAgainstSchema(QStringLiteral("city"), Json(42), Json::parse(R"({"type":"string"})"));
    QVERIFY(error);
    QCOMPARE(error->whyFailed, QStringLiteral(R"(Expected a string, but got integer (value: "42"))"));
    QCOMPARE(error->howToFix,
        QStringLiteral(R"(Provide a valid text string (e.g. "example") for "city" and try again.)"));

    QCOMPARE(_describeValueType(Json(true)), QStringLiteral("boolean"));
    // Unsigned numbers are integers too; a real is a `number` even when its value is whole, as the
    // next check shows.
    QCOMPARE(_describeValueType(Json(7u)), QStringLiteral("integer"));
    QCOMPARE(_describeValueType(Json(7.0)), QStringLiteral("number"));
    QCOMPARE(_describeValueType(Json::array()), QStringLiteral("array"));
    QCOMPARE(_describeValueType(Json::object()), QStringLiteral("object"));
    QCOMPARE(_describeValueType(Json("x")), QStringLiteral("string"));
}

// Supplies a main() with a QCoreApplication, which is enough because no test opens a window.
QTEST_GUILESS_MAIN(TestToolArgumentValidation)
#include "tst_tool_argument_validation.moc"
