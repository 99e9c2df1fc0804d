/*
 * Checks the project's own JSON reader and writer against the JSON library behind the Json type. A
 * text goes through checkAgrees, which parses it both ways, compares the two values with sameValue
 * and then compares what compactText and the library's dump write. Fixed rows cover the edges of
 * the grammar and a seeded generator adds random and damaged documents, so for these the library
 * decides the expected result. Other tests pin down what JsonUtil returns for order, number kinds,
 * integer ranges and refused texts.
 */
#include "core/json.h"
#include "core/json_bounded.h"
#include "core/json_number.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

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
    void readerAgreesWithLibrary_data();
    void readerAgreesWithLibrary();
    void readerAgreesWithLibraryOnMutations();
    void illFormedTextReadsAsReplacement_data();
    void illFormedTextReadsAsReplacement();
    void compactTextAsLibrary();
    void textRefusedOnlyWhenNoJsonCanStart_data();
    void textRefusedOnlyWhenNoJsonCanStart();
};

namespace {

// Equal in kind as well as value: 1, 1.0 and -0.0 differ here, and members
// must come in the same order.
bool sameValue(const Json &a, const Json &b)
{
    // The library's own == calls 1 and 1.0 equal, so the kinds are compared first. Signed and
    // unsigned integers are separate kinds too: a 7 stored as number_integer on one side and
    // number_unsigned on the other fails.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        // Both are walked in step, and the size check above keeps j from running past its end.
        // {"a":1,"b":2} against {"b":2,"a":1} fails at the first pair.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(i.value(), j.value()))
                return false;
        return true;
    }
    case Json::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    case Json::value_t::number_float: {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // Compares the bits: 0.0 == -0.0 holds for doubles, but their sign bits differ.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
        return a == b;
    }
}

// Makes a failing text printable: control bytes and broken UTF-8 come out as %XX. The cut is made
// before encoding, so 200 bytes can still give 600 characters.
QByteArray describe(const QByteArray &text)
{
    return text.size() > 200 ? text.left(200).toPercentEncoding() + "…" : text.toPercentEncoding();
}

std::string libraryText(const Json &value)
{
    // Indent -1 writes one line without spaces, false leaves non-ASCII characters unescaped, and
    // replace writes U+FFFD for ill-formed UTF-8 where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The library refuses ill-formed UTF-8 and lone surrogate escapes, which the
// reader reads as U+FFFD: it is given the text with those replaced.
void checkAgrees(const QByteArray &text)
{
    const std::optional<QByteArray> repaired = BoundedJson::repairedText(QByteArrayView(text));
    const Json library = BoundedJson::parseLibrary(QByteArrayView(repaired.value_or(text)));
    const Json read = BoundedJson::parse(QByteArrayView(text));
    // A failed QVERIFY2 returns from this function alone, so a caller that loops has to ask
    // QTest::currentTestFailed() itself.
    QVERIFY2(library.is_discarded() == read.is_discarded(), describe(text).constData());
    if (!library.is_discarded()) {
        QVERIFY2(sameValue(library, read), describe(text).constData());
        QVERIFY2(BoundedJson::compactText(read) == libraryText(read), describe(text).constData());
    }
}

} // namespace

void TestJson::keepsOrderAndNumberKinds()
{
    // The second z replaces the value 3 by 4, but the member stays ahead of a. 3.0 has to come
    // back as 3.0, which shows that it was kept as a real.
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
    // A raw control character in a string or a key, and as white space around them.
    for (const char *text : { "{\"a\":\"x\ty\"}", "{\"a\tb\":1}", "[\"\n\"]", "\"\x01\"" })
        checkAgrees(QByteArray(text));
    for (const char *text : { "{\"a\":\"x\\ty\"}", "{\t\"a\":\n1}" }) {
        checkAgrees(QByteArray(text));
        // Agreement alone would also hold if both parsers refused the text, so acceptance is
        // checked separately: an escaped tab inside a string is valid, and so are raw tabs and
        // line breaks between tokens.
        QVERIFY(!JsonUtil::parse(QByteArray(text)).is_discarded());
    }
    // 600 levels lie above the reader's bound of 512 and 500 below it; the exact edge is among the
    // rows of readerAgreesWithLibrary_data.
    const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
    QVERIFY(JsonUtil::parse(deep).is_discarded());
    const QByteArray fine = QByteArray(500, '[') + QByteArray(500, ']');
    QVERIFY(!JsonUtil::parse(fine).is_discarded());
}

void TestJson::manyMembersStayLinear()
{
    // An ordered map looks keys up linearly; a parser that does so per member
    // is quadratic. Its speed is measured in bench_json.
    QByteArray text = "{";
    for (int i = 0; i < 60000; ++i)
        text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    text += "}";
    const Json j = JsonUtil::parse(text);
    QVERIFY(!j.is_discarded());
    QCOMPARE(j.size(), size_t(60000));
    QCOMPARE(j.begin().key(), std::string("k0"));
    QCOMPARE(j.back().get<int>(), 59999);
}

void TestJson::textOrJson()
{
    const Json j = JsonUtil::parse(QByteArray(R"({"s":"x","n":2,"o":{"a":1},"z":null})"));
    // A string gives its bare text without quotes, a number or an object its compact JSON. null
    // and a missing key both give an empty optional, so a caller can't tell those two apart.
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
    // A real without a fractional part counts as an integer, while 2.5 below is refused and not
    // cut to 2.
    QTest::addRow("whole real") << QByteArray("12.0") << qint64(12) << qint64(12);
    QTest::addRow("real beyond int") << QByteArray("3e9") << qint64(-1) << qint64(3000000000);
    QTest::addRow("huge real") << QByteArray("1e300") << qint64(-1) << qint64(-1);
    // One above the largest qint64, 2^63 - 1. That maximum has no exact double and rounds up to
    // 2^63, so comparing doubles with <= would let this value through.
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
    // The brackets are also left open, so the text is malformed either way; the message shows that
    // the depth bound is met before the end of the text.
    QVERIFY(BoundedJson::parse(QByteArrayView(QByteArray(20000, '[')), &error).is_discarded());
    QCOMPARE(error, QStringLiteral("the JSON text nests deeper than 512 levels"));
    QVERIFY(BoundedJson::parse(QByteArrayView("[1,"), &error).is_discarded());
    QVERIFY2(error.startsWith(QStringLiteral("[json.exception.parse_error.101]")), qPrintable(error));
}

void TestJson::readerAgreesWithLibrary_data()
{
    QTest::addColumn<QByteArray>("text");
    // Rows are whole documents, placed on both sides of an edge: 18446744073709551615 is the last
    // unsigned integer and the next number becomes a real; 1e400 overflows a double while 1e-400
    // shrinks to zero. The text with a zero byte is built with its length, 4, because a C string
    // would end at that byte. 511 arrays around {"a":1} make 512 levels, around {"a":[]} 513.
    const QList<QByteArray> rows = {
        "",
        " ",
        "\xEF\xBB\xBF{}",
        "\xEF\xBB\xBF",
        "\xEF\xBB{}",
        " \xEF\xBB\xBF{}",
        "{} ",
        "{}{}",
        "[] 1",
        "true",
        "tru",
        "truex",
        "false",
        "null",
        "nul",
        "[true,false,null]",
        "[1,]",
        "{\"a\":1,}",
        "{,}",
        "[,1]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "{'a':1}",
        "[01]",
        "-",
        "-0",
        "-0.0",
        "0.0",
        "1.",
        ".5",
        "1e",
        "1e+",
        "1E+2",
        "1e-2",
        "2.5e10",
        "1e400",
        "-1e400",
        "1e-400",
        "4.9e-324",
        "1.7976931348623157e308",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "9223372036854775807",
        "123456789012345678901234567890",
        "0.1",
        "0.30000000000000004",
        "+1",
        "1x",
        "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
        "\"\\x\"",
        "\"\\u00e4\\u00C4\\u0000\"",
        "\"\\u12\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\uD83D\"",
        "\"\\uD83Dx\"",
        "\"\\uD83D\\u0041\"",
        "\"\\uDE00\"",
        "\"\xC3\xA4\"",
        "\"\xC0\x80\"",
        "\"\xC3\"",
        "\"\xE0\x9F\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xEF\xBF\xBF\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xF0\x9F\x98\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\x80\"",
        "\"\x7F\"",
        "\"\x1F\"",
        "\"tab\there\"",
        "\"open",
        "[\"\xC3\xA4\", \xC3\xA4]",
        "{\"a\":1,\"a\":[2],\"b\":3}",
        "{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k2\":{},\"k9\":"
        "9}",
        QByteArray("[1\0]", 4),
        " \t\r\n[ 1 , { \"a\" : [ ] } ]\n",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "[\f1]",
        QByteArray(512, '[') + QByteArray(512, ']'),
        QByteArray(513, '[') + QByteArray(513, ']'),
        QByteArray(511, '[') + "{\"a\":1}" + QByteArray(511, ']'),
        QByteArray(511, '[') + "{\"a\":[]}" + QByteArray(511, ']'),
    };
    for (const QByteArray &row : rows)
        QTest::newRow(describe(row).left(60).constData()) << row;
}

void TestJson::readerAgreesWithLibrary()
{
    QFETCH(QByteArray, text);
    checkAgrees(text);
}

void TestJson::readerAgreesWithLibraryOnMutations()
{
    // Valid documents of every shape, then the same with bytes changed,
    // inserted or removed at random (fixed seed, so a failure repeats).
    QRandomGenerator random(20261214);
    const QList<QByteArray> pieces
        = { "\"", "\\", ",", ":", "[", "]", "{", "}", "0", "-", ".", "e", "E", "+", "\x80", "\xC3", "\xED",
              "\xF4", "\x1F", " ", "\n", "u", "D8", "\\u", "\\uD83D", "true", "1e999", "00" };
    const QList<QByteArray> numbers
        = { "0", "-0", "7", "-12", "3.25", "-0.5e-3", "6.02E23", "1e308", "2e-308", "18446744073709551615",
              "18446744073709551616", "-9223372036854775809", "12345678901234567890123" };
    const QList<QByteArray> strings
        = { "\"\"", "\"plain text\"", "\"\\u00e4 \xC3\xA4 \\uD83D\\uDE00\"", "\"esc \\\" \\\\ \\/ \\n\"",
              "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"a long string past eight bytes\"" };
    // A std::function, because the lambda calls itself through the captured name. The draws come
    // from one generator, so adding or moving one changes the documents after it.
    std::function<QByteArray(int)> value = [&](int depth) -> QByteArray {
        // Kinds 5 and 6 are the containers. From depth 5 on they can't be drawn, so the recursion
        // ends and arrays and objects nest at most five deep.
        const quint32 kind = random.bounded(depth > 4 ? 5 : 7);
        const QByteArray space
            = random.bounded(3) == 0 ? QByteArray(" \n\t\r").left(int(random.bounded(5))) : "";
        switch (kind) {
        case 0:
            return numbers[random.bounded(numbers.size())] + space;
        case 1:
            return strings[random.bounded(strings.size())] + space;
        case 2:
            return QByteArray(random.bounded(2) ? "true" : "null") + space;
        case 3:
            return QByteArray("false");
        case 4:
            return numbers[random.bounded(numbers.size())];
        case 5: {
            QByteArray out = "[" + space;
            const int n = int(random.bounded(5));
            for (int i = 0; i < n; ++i)
                out += (i ? "," : "") + value(depth + 1);
            return out + "]";
        }
        default: {
            QByteArray out = "{" + space;
            // Up to 11 members with keys from k0 to k9, so repeated keys are common, and with 11
            // members certain.
            const int n = int(random.bounded(12));
            for (int i = 0; i < n; ++i)
                out += (i ? ",\"k" : "\"k") + QByteArray::number(random.bounded(10)) + "\"" + space + ":"
                    + value(depth + 1);
            return out + "}";
        }
        }
    };
    for (int round = 0; round < 20000; ++round) {
        QByteArray text = value(0);
        // Rounds 0, 4, 8 and so on keep their valid document; the others get up to three changes.
        const int changes = round % 4 == 0 ? 0 : int(random.bounded(3)) + 1;
        // A one-byte document such as 7 is empty after a removal, and then there is no position
        // left to draw.
        for (int c = 0; c < changes && !text.isEmpty(); ++c) {
            const qsizetype at = qsizetype(random.bounded(quint32(text.size())));
            const QByteArray piece = pieces[random.bounded(pieces.size())];
            switch (random.bounded(3)) {
            case 0:
                text.replace(at, 1, piece);
                break;
            case 1:
                text.insert(at, piece);
                break;
            default:
                text.remove(at, 1);
                break;
            }
        }
        checkAgrees(text);
        // Without this a failure would be followed by the remaining rounds, as checkAgrees returns
        // here either way.
        if (QTest::currentTestFailed())
            return;
    }
}

// One bad byte or a lone surrogate escape in a server's text costs one
// U+FFFD per ill-formed part, never the document; the rest reads as sent.
void TestJson::illFormedTextReadsAsReplacement_data()
{
    QTest::addColumn<QByteArray>("inside");
    QTest::addColumn<QString>("read");
    const QString r(QChar::ReplacementCharacter);
    // The literal is split because b is a hex digit and would be taken into the \xFE escape.
    QTest::addRow("two stray bytes") << QByteArray("a\xFF\xFE"
                                                   "b")
                                     << (u"a"_qs + r + r + u"b"_qs);
    QTest::addRow("continuation byte alone") << QByteArray("\x80") << r;
    QTest::addRow("overlong two bytes") << QByteArray("\xC0\xAF.") << (r + r + u"."_qs);
    // After 0xE0 the next byte must be 0xA0 to 0xBF. 0x80 is outside, so the sequence ends at its
    // first byte and the two that follow are stray: three parts, three U+FFFD.
    QTest::addRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << (r + r + r);
    QTest::addRow("surrogate bytes") << QByteArray("x\xED\xA0\x80y") << (u"x"_qs + r + r + r + u"y"_qs);
    // 0xE2 0x82 is a correct beginning of a three-byte character that the space cuts off, so both
    // bytes together cost a single U+FFFD. In the rows above the second byte was already wrong.
    QTest::addRow("cut sequence") << QByteArray("\xE2\x82 ok") << (r + u" ok"_qs);
    QTest::addRow("cut four-byte sequence at the end") << QByteArray("z\xF0\x9F\x98") << (u"z"_qs + r);
    QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << (r + r + r + r);
    QTest::addRow("lone high surrogate escape") << QByteArray("a\\ud800b") << (u"a"_qs + r + u"b"_qs);
    QTest::addRow("lone low surrogate escape") << QByteArray("\\uDC00") << r;
    QTest::addRow("high surrogate before another escape") << QByteArray("\\uD83D\\u0041") << (r + u"A"_qs);
    QTest::addRow("two high surrogates, then the pair")
        << QByteArray("\\uD83D\\uD83D\\uDE00") << (r + QString::fromUcs4(U"\U0001F600"));
    QTest::addRow("escaped backslash before u") << QByteArray("\\\\uD800") << u"\\uD800"_qs;
    QTest::addRow("well formed stays")
        << QByteArray("\xC3\xA4 \xF0\x9F\x98\x80") << QString::fromUcs4(U"\u00E4 \U0001F600");
}

void TestJson::illFormedTextReadsAsReplacement()
{
    QFETCH(QByteArray, inside);
    QFETCH(QString, read);
    // As a value and as a key, in a document that goes on after it.
    const QByteArray text = "{\"a\":\"" + inside + "\",\"" + inside + "\":[1],\"after\":\"rest\"}";
    QString error;
    const Json value = BoundedJson::parse(QByteArrayView(text), &error);
    QVERIFY2(!value.is_discarded(), qPrintable(error));
    QCOMPARE(JsonUtil::toQt(value["a"].get<std::string>()), read);
    QVERIFY(value.contains(JsonUtil::toStd(read)));
    QVERIFY(value["after"] == Json("rest"));
    // What the library reads once the same parts are replaced.
    checkAgrees(text);
    // Written again, it is well-formed UTF-8.
    QVERIFY(!JsonUtil::parse(JsonUtil::dump(value)).is_discarded());
}

void TestJson::compactTextAsLibrary()
{
    // Values the reader never makes: broken UTF-8 (the library's replacement
    // rules apply), reals without a text form, nesting past the reader's bound.
    Json deep = Json::array();
    // Each turn puts the previous value first in a new array, so 600 turns around the empty array
    // give 601 levels.
    for (int i = 0; i < 600; ++i)
        deep = Json::array({ std::move(deep), i });
    // The library defines the expected text also where JSON has none: NaN and infinity are written
    // as null, and a binary value as an object with bytes and subtype.
    const QList<Json> values = {
        Json(std::string("ok \x01\x1f\x7f \b\f\n\r\t \" \\ / \xC3\xA4 \xF0\x9F\x98\x80")),
        Json(std::string("bad \xFF end")),
        Json(std::string("cut \xE2\x82")),
        Json(std::string("\xED\xA0\x80")),
        Json::object({ { std::string("key \xC0\x80"), 1 } }),
        Json(std::nan("")),
        Json(-HUGE_VAL),
        Json(-0.0),
        Json(0.1),
        Json(1e300),
        Json(5e-324),
        Json(std::numeric_limits<Json::number_integer_t>::min()),
        Json(std::numeric_limits<Json::number_unsigned_t>::max()),
        Json::array(),
        Json::object(),
        Json(Json::value_t::discarded),
        Json::binary({ 1, 2, 3 }),
        deep,
        Json::array({ Json::object({ { "a", Json::array({ nullptr, true, false, 2.5 }) }, { "", "" } }) }),
    };
    for (const Json &value : values)
        QCOMPARE(BoundedJson::compactText(value), libraryText(value));
    QCOMPARE(JsonUtil::dump(values.front()), QByteArray::fromStdString(libraryText(values.front())));
}

// A text is refused before its conversion only where the library refuses it too.
void TestJson::textRefusedOnlyWhenNoJsonCanStart_data()
{
    QTest::addColumn<QString>("text");
    // No expected result is stored, as the test compares two ways to read the same text. nope, n,
    // tru and f begin like a literal but aren't one, and 0x0B and 0x0C aren't white space in JSON,
    // which knows space, tab, line feed and carriage return.
    for (const char *text : { "", " ", " \r\n\t", "{\"a\":1}", "  [1, 2]", "\n\"s\"", "-1", "0", "7.5",
             "true", "false", "null", "nope", "x{\"a\":1}", "\x0b{}", "\x0c[]", "tru", "n", "f", "+1", ".5" })
        QTest::addRow("%s", QByteArray(text).toPercentEncoding().constData()) << QString::fromUtf8(text);
    // In UTF-8 the mark is EF BB BF, which the library skips once at the very start. After a
    // space, or a second time, it is an unexpected character.
    QTest::addRow("byte-order mark") << (QString(QChar(0xFEFF)) + u"{\"a\": 1}"_qs);
    QTest::addRow("byte-order mark after space") << (u" "_qs + QChar(0xFEFF) + u"[]"_qs);
    QTest::addRow("two byte-order marks") << (QString(2, QChar(0xFEFF)) + u"[]"_qs);
    QTest::addRow("no-break space") << (QString(QChar(0xA0)) + u"[]"_qs);
    QTest::addRow("long prose") << u"The station read 21 \u00b0C. "_qs.repeated(1000);
}

void TestJson::textRefusedOnlyWhenNoJsonCanStart()
{
    QFETCH(QString, text);
    const Json converted = JsonUtil::parse(text.toUtf8());
    const Json read = JsonUtil::parse(text);
    QCOMPARE(read.is_discarded(), converted.is_discarded());
    // A discarded value doesn't equal even another discarded one, so the values are compared only
    // after a successful parse.
    if (!converted.is_discarded())
        QVERIFY(read == converted);
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
