/*
 * Pins down the exact results of LLMTokenOptimizer, which turns long JSON text into a table, an
 * indented outline or minified JSON and passes other text on as it is. Some tests go through
 * optimizeFull() and compare the chosen format, the text and both lengths together. Others call
 * _isCsv(), _tryToon(), _toYaml(), _needsYamlQuoting() and _yamlScalar() directly, so a wrong
 * layout shows up apart from a wrong choice. The small builders at the top supply the input. The
 * log history of appLogger() is shared by the tests: it is cleared before each run and read back
 * right after the call that wrote to it.
 */
#include "chat/text/llm_token_optimizer.h"
#include "core/logger.h"

#include <QTest>

// Readable failure messages for QCOMPARE.
char *toString(OptimizationFormat format) { return qstrdup(qPrintable(optimizationFormatText(format))); }

namespace {

// Indenting puts the opening bracket of a filled list or map alone on the first line. With no
// separators there, the text is not taken for CSV and reaches the JSON conversions.
QString pretty(const Json &value) { return QString::fromStdString(value.dump(2)); }

// `{ "k" : "xxx" }` padded with x to exactly `length` characters.
QString paddedObject(qsizetype length)
{
    // The head has 9 characters and the tail 3, so `length` must be at least 12 for the size to
    // come out exact. The blanks around the colon and braces are what a conversion can remove.
    const QString head = QStringLiteral("{ \"k\" : \"");
    const QString tail = QStringLiteral("\" }");
    return head + QString(length - head.size() - tail.size(), u'x') + tail;
}

// Rows share the same five keys in the same order, which suits a table. They mix integers, reals,
// booleans, text and nulls; a note with a comma comes with every tenth row, starting at row 0.
Json productRows(int count)
{
    Json rows = Json::array();
    // A braced list made up of pairs that start with a string becomes a JSON object, not a list of
    // lists. Prices end in .5, which binary floating point holds exactly, so they print without
    // rounding noise.
    for (int i = 0; i < count; ++i)
        rows.push_back(Json { { "id", i }, { "name", "Item " + std::to_string(i) }, { "price", i + 0.5 },
            { "active", i % 2 == 0 },
            { "note", i % 10 == 0 ? Json("fragile, handle with care") : Json(nullptr) } });
    return rows;
}

} // namespace

// Qt Test finds the private slots through the meta-object and calls them in order of declaration.
// A slot with a `_data` partner runs once for each row the partner adds.
class TestTokenOptimizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void lengthThreshold();
    void csv_data();
    void csv();
    void csvWinsOverJson();
    void schemaTable();
    void tryToon_data();
    void tryToon();
    void outline();
    void needsQuoting_data();
    void needsQuoting();
    void scalar_data();
    void scalar();
    void choice_data();
    void choice();
    void resultText();
    void hugeAndHostileInputs();
};

// Runs once before the tests. Messages still land in the history, which the tests read.
void TestTokenOptimizer::initTestCase() { appLogger().setConsoleOutput(false); }

// Runs before each test function and before each data row, so history().last() cannot return a
// message left by an earlier one.
void TestTokenOptimizer::init() { appLogger().clearHistory(); }

void TestTokenOptimizer::lengthThreshold()
{
    // Exactly 1024 characters is still left alone, although this text has blanks that could be
    // removed. One character more, below, is converted.
    const QString exact = paddedObject(1024);
    QCOMPARE(exact.size(), 1024);
    const TokenOptimizationResult kept = LLMTokenOptimizer::optimizeFull(exact, u"t"_qs);
    QCOMPARE(kept.format(), OptimizationFormat::none);
    QCOMPARE(kept.text(), exact);
    QCOMPARE(kept.original(), 1024);
    QCOMPARE(kept.optimized(), 1024);

    const QString over = paddedObject(1025);
    const TokenOptimizationResult changed = LLMTokenOptimizer::optimizeFull(over, u"t"_qs);
    QCOMPARE(changed.format(), OptimizationFormat::yaml);
    // 1025 - 12 leaves 1013 x. The outline takes 3 + 1013 + 1 = 1017 characters, the minified form
    // `{"k":"…"}` would take 1021, so the outline wins.
    QCOMPARE(changed.text(), u"k: "_qs + QString(1025 - 12, u'x') + u"\n"_qs);
    QCOMPARE(changed.optimized(), changed.text().size());
    // The short form must return the same text as optimizeFull() for the same input.
    QCOMPARE(LLMTokenOptimizer::optimize(over, u"t"_qs), changed.text());
}

void TestTokenOptimizer::csv_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isCsv");
    QTest::addRow("commas") << u"a,b,c\n1,2,3"_qs << true;
    QTest::addRow("semicolons, CR LF") << u"  a;b;c \r\n1;2;3"_qs << true;
    // A line break at the very end is enough to count as a second line. Three fields, meaning two
    // separators of one kind, are enough in the first line.
    QTest::addRow("tabs") << u"a\tb\tc\n"_qs << true;
    QTest::addRow("two fields") << u"a,b\n1,2"_qs << false;
    QTest::addRow("single line") << u"a,b,c,d"_qs << false;
    // The first line decides even when it is blank; later lines with enough separators do not make
    // up for it.
    QTest::addRow("blank first line") << u"  \na,b,c\n1,2,3"_qs << false;
    // One comma, one semicolon and one tab are three separators, but none of the kinds reaches
    // two.
    QTest::addRow("mixed separators do not add up") << u"a,b;c\td\n1"_qs << false;
}

void TestTokenOptimizer::csv()
{
    QFETCH(QString, text);
    QFETCH(bool, isCsv);
    QCOMPARE(LLMTokenOptimizer::_isCsv(text), isCsv);
}

void TestTokenOptimizer::csvWinsOverJson()
{
    // Valid JSON whose first line has three commas and which has a second line.
    const QString text = QString::fromStdString(productRows(40).dump()) + u"\n"_qs;
    // Makes sure the length threshold is not what leaves the text alone.
    QVERIFY(text.size() > 1024);
    const TokenOptimizationResult result = LLMTokenOptimizer::optimizeFull(text, u"csvcase"_qs);
    QCOMPARE(result.format(), OptimizationFormat::csv);
    QCOMPARE(result.text(), text);
    QCOMPARE(result.optimized(), text.size());
    QVERIFY(appLogger().history().last().message.startsWith(
        QStringLiteral("📦 [csvcase] Token optimizer: CSV detected (%1 chars) – no conversion applied")
            .arg(text.size())));
}

void TestTokenOptimizer::schemaTable()
{
    const QString text = pretty(productRows(100));
    const TokenOptimizationResult result = LLMTokenOptimizer::optimizeFull(text, u"products"_qs);
    QCOMPARE(result.format(), OptimizationFormat::toon);
    const QStringList lines = result.text().split(u'\n');
    // One schema line and 100 rows; a line break after the last row would make it 102.
    QCOMPARE(lines.size(), 101);
    QCOMPARE(lines[0], u"#schema:id,name,price,active,note"_qs);
    // The comma inside the note forces quotes around that cell. In the next row the note is null,
    // so the line ends with the bare separator of an empty cell.
    QCOMPARE(lines[1], u"0,Item 0,0.5,true,\"fragile, handle with care\""_qs);
    QCOMPARE(lines[2], u"1,Item 1,1.5,false,"_qs);
    QCOMPARE(result.original(), text.size());
    QCOMPARE(result.optimized(), result.text().size());
    QCOMPARE(appLogger().history().last().message,
        QStringLiteral("📦 [products] Token optimizer: OptimizationFormat.toon – %1 → %2 chars (%3% saved)")
            .arg(text.size())
            .arg(result.text().size())
            .arg(QString::number(result.savingPercent(), 'f', 1)));
}

void TestTokenOptimizer::tryToon_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("table"); // "-": no table

    // Columns follow the order in which keys first appear. The second row has no `a` and no `d`,
    // and its `c` is null; missing and null both give an empty cell, hence `,3,,`.
    QTest::addRow("union of keys, empty cells")
        << Json::parse(R"([{"a":1,"b":2},{"b":3,"c":null},{"d":"x"}])")
        << u"#schema:a,b,c,d\n1,2,,\n,3,,\n,,,x"_qs;
    QTest::addRow("integer and real stay apart")
        << Json::parse(R"([{"n":3},{"n":3.0},{"n":-0.25}])") << u"#schema:n\n3\n3.0\n-0.25"_qs;
    // Double quotes and line breaks force quoting, with inner double quotes doubled. Single quotes
    // do not.
    QTest::addRow("quoting") << Json::parse(R"([{"t":"say \"hi\""},{"t":"a\nb"},{"t":"plain 'single'"}])")
                             << u"#schema:t\n\"say \"\"hi\"\"\"\n\"a\nb\"\nplain 'single'"_qs;
    // The map's JSON contains double quotes, so its cell is quoted and they are doubled; `[]`
    // needs neither.
    QTest::addRow("nested values as compact JSON")
        << Json::parse(R"([{"o":{"k":[1,2]},"l":[]}])") << u"#schema:o,l\n\"{\"\"k\"\":[1,2]}\",[]"_qs;
    // The no-break space U+00A0 counts as white space here too.
    QTest::addRow("trailing white space removed")
        << Json::parse(R"([{"a":"x"},{"a":"y \u00a0 "}])") << u"#schema:a\nx\ny"_qs;
    QTest::addRow("empty list") << Json::array() << u"-"_qs;
    QTest::addRow("element not an object") << Json::parse(R"([{"a":1},2])") << u"-"_qs;
    // Without a single key there are no columns, so no table is made.
    QTest::addRow("only empty objects") << Json::parse(R"([{},{}])") << u"-"_qs;
    QTest::addRow("object") << Json::parse(R"({"a":1})") << u"-"_qs;
}

void TestTokenOptimizer::tryToon()
{
    QFETCH(Json, value);
    QFETCH(QString, table);
    const std::optional<QString> result = LLMTokenOptimizer::_tryToon(value);
    QCOMPARE(result.value_or(u"-"_qs), table);
}

void TestTokenOptimizer::outline()
{
    // Each entry covers one rule: reserved words as key and as value, colons, both kinds of quote,
    // empty text, numbers, null, and empty, nested and mixed containers.
    const Json doc
        = Json::parse(R"({"name":"Ann","yes":"yes","time":"10:30","quote":"it's",)"
                      R"("mix":"say \"hi\": it's","empty":"","n":3,"r":3.0,"flag":true,"none":null,)"
                      R"("a:b":1,"obj":{},"list":[1,null,{"x":"y"},[2],-1]})");
    // Keys that need quoting get double quotes, values get single ones. `mix` holds a colon and a
    // single quote, so it switches to double quotes with backslash escapes. A nested container
    // leaves its dash alone on the line and continues one level, two blanks, deeper.
    const QString expected = u"name: Ann\n"_qs
                             u"\"yes\": 'yes'\n"_qs
                             u"time: '10:30'\n"_qs
                             u"quote: it's\n"_qs
                             u"mix: \"say \\\"hi\\\": it's\"\n"_qs
                             u"empty: ''\n"_qs
                             u"n: 3\n"_qs
                             u"r: 3.0\n"_qs
                             u"flag: true\n"_qs
                             u"none: ~\n"_qs
                             u"\"a:b\": 1\n"_qs
                             u"obj:\n"_qs
                             u"list:\n"_qs
                             u"  - 1\n"_qs
                             u"  - ~\n"_qs
                             u"  -\n"_qs
                             u"    x: y\n"_qs
                             u"  -\n"_qs
                             u"    - 2\n"_qs
                             u"  - -1\n"_qs;
    QCOMPARE(LLMTokenOptimizer::_toYaml(doc), expected);
    // The second argument is the starting level: at level 1 the outer dash already has two blanks
    // before it.
    QCOMPARE(LLMTokenOptimizer::_toYaml(Json::parse(R"([["a"]])"), 1), u"  -\n    - a\n"_qs);
    QCOMPARE(LLMTokenOptimizer::_toYaml(Json("off")), u"'off'\n"_qs);
}

void TestTokenOptimizer::needsQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quote");
    // Reserved words count in any mix of upper and lower case, as `FALSE`, `Null` and `Off` show.
    const QStringList reserved { u"true"_qs, u"FALSE"_qs, u"Null"_qs, u"yes"_qs, u"NO"_qs, u"on"_qs,
        u"Off"_qs, u"~"_qs, u"|"_qs, u">"_qs, u"&"_qs, u"*"_qs, u"!"_qs, u"@"_qs, u"`"_qs };
    for (const QString &word : reserved)
        QTest::addRow("reserved %s", qPrintable(word)) << word << true;
    QTest::addRow("empty") << QString() << true;
    for (const QString &inner : { u"a:b"_qs, u"a#b"_qs, u"a{b"_qs, u"a[b"_qs, u"a,b"_qs, u"a\nb"_qs })
        QTest::addRow("contains %s", qPrintable(inner.mid(1, 1))) << inner << true;
    for (const QString &lead : { u"-x"_qs, u"?x"_qs, u"|x"_qs, u">x"_qs })
        QTest::addRow("starts %s", qPrintable(lead.left(1))) << lead << true;
    QTest::addRow("plain") << u"hello world"_qs << false;
    QTest::addRow("word containing yes") << u"yesterday"_qs << false;
    // Opening brackets force quotes, closing ones alone do not.
    QTest::addRow("closing brackets") << u"a}b]"_qs << false;
    QTest::addRow("inner dash") << u"a-b"_qs << false;
    QTest::addRow("non-ASCII") << u"größe"_qs << false;
}

void TestTokenOptimizer::needsQuoting()
{
    QFETCH(QString, text);
    QFETCH(bool, quote);
    QCOMPARE(LLMTokenOptimizer::_needsYamlQuoting(text), quote);
}

void TestTokenOptimizer::scalar_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("text");
    QTest::addRow("true") << Json(true) << u"true"_qs;
    QTest::addRow("integer") << Json(-42) << u"-42"_qs;
    QTest::addRow("real") << Json(2.0) << u"2.0"_qs;
    QTest::addRow("text true") << Json("true") << u"'true'"_qs;
    QTest::addRow("empty") << Json("") << u"''"_qs;
    QTest::addRow("colon and single quote") << Json("it's: x") << u"\"it's: x\""_qs;
    QTest::addRow("single quote alone") << Json("it's") << u"it's"_qs;
    // _toYaml() writes a null as `~`, as outline() expects, so this quoted text is not what an
    // outline shows.
    QTest::addRow("null") << Json(nullptr) << u"'null'"_qs;
}

void TestTokenOptimizer::scalar()
{
    QFETCH(Json, value);
    QFETCH(QString, text);
    QCOMPARE(LLMTokenOptimizer::_yamlScalar(value), text);
}

void TestTokenOptimizer::choice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptimizationFormat>("format");
    QTest::addColumn<QString>("output"); // empty: the input

    // Grows past 1100 characters so that the text is rejected for not being JSON, not for being
    // short.
    QString prose;
    while (prose.size() <= 1100)
        prose += u"Plain prose, not JSON at all. "_qs;
    QTest::addRow("prose") << prose << OptimizationFormat::none << QString();

    // The elements are lists, so no table is possible. One element takes 18 characters minified,
    // `[{"b":0,"a":0.0}],`, but 26 in the outline. Having `b` before `a` shows that keys are not
    // sorted.
    Json nested = Json::array();
    for (int i = 0; i < 40; ++i)
        nested.push_back(Json::array({ Json { { "b", i }, { "a", i + 0.0 } } }));
    QTest::addRow("minified wins, order and reals kept")
        << pretty(nested) << OptimizationFormat::minifiedJson << QString::fromStdString(nested.dump());

    // The text is minified already. A pair such as `[0,1],` takes 6 characters, but 20 as three
    // indented outline lines.
    Json grid = Json::object();
    grid["m"] = Json::array();
    for (int i = 0; i < 200; ++i)
        grid["m"].push_back(Json::array({ i, i + 1 }));
    QTest::addRow("compact object, nothing shorter")
        << QString::fromStdString(grid.dump()) << OptimizationFormat::none << QString();

    // An entry takes 17 characters minified, `"key0":"value 0",`, and 14 in the outline. The
    // expected text comes from _toYaml() itself, so this row tests the choice; outline() tests the
    // layout.
    Json settings = Json::object();
    for (int i = 0; i < 60; ++i)
        settings["key" + std::to_string(i)] = "value " + std::to_string(i);
    QTest::addRow("outline of an object")
        << pretty(settings) << OptimizationFormat::yaml << LLMTokenOptimizer::_toYaml(settings);

    // 600 levels make 1200 characters, enough to pass the length threshold. 500 levels are still
    // converted in hugeAndHostileInputs().
    QTest::addRow("nesting beyond the limit")
        << QString(600, u'[') + QString(600, u']') << OptimizationFormat::none << QString();
}

void TestTokenOptimizer::choice()
{
    QFETCH(QString, text);
    QFETCH(OptimizationFormat, format);
    QFETCH(QString, output);
    QVERIFY(text.size() > 1024);
    const TokenOptimizationResult result = LLMTokenOptimizer::optimizeFull(text, u"t"_qs);
    QCOMPARE(result.format(), format);
    QCOMPARE(result.text(), output.isEmpty() ? text : output);
    QCOMPARE(result.original(), text.size());
    QCOMPARE(result.optimized(), result.text().size());
}

void TestTokenOptimizer::resultText()
{
    // (200 - 150) / 200 gives 25.0%.
    QCOMPARE(TokenOptimizationResult(u"x"_qs, OptimizationFormat::toon, 200, 150).toString(),
        u"TokenOptimizationResult(format=OptimizationFormat.toon, original=200, optimized=150, saving=25.0%)"_qs);
    // An original length of zero must give 0.0%, not the result of a division by zero.
    QCOMPARE(TokenOptimizationResult(QString(), OptimizationFormat::none, 0, 0).toString(),
        u"TokenOptimizationResult(format=OptimizationFormat.none, original=0, optimized=0, saving=0.0%)"_qs);
    QCOMPARE(optimizationFormatText(OptimizationFormat::minifiedJson), u"OptimizationFormat.minifiedJson"_qs);
    QCOMPARE(optimizationFormatText(OptimizationFormat::csv), u"OptimizationFormat.csv"_qs);
    QCOMPARE(optimizationFormatText(OptimizationFormat::yaml), u"OptimizationFormat.yaml"_qs);
}

// Their speed is measured in bench_tool_result_filters (BM_Optimizer, BM_OptimizerOnHostile).
void TestTokenOptimizer::hugeAndHostileInputs()
{
    // Most of a megabyte of rows.
    const QString rows = pretty(productRows(6000));
    QVERIFY(rows.size() > 600000 && rows.size() <= LLMTokenOptimizer::MaximumLength);
    QCOMPARE(LLMTokenOptimizer::optimizeFull(rows, u"big"_qs).format(), OptimizationFormat::toon);

    // Rows with a key each of their own: the table would be rows x keys cells.
    Json sparse = Json::array();
    // 20000 rows times 20000 keys would be 400 million cells, nearly all of them empty, so another
    // format has to be chosen and must still shorten the text.
    for (int i = 0; i < 20000; ++i)
        sparse.push_back(Json { { QStringLiteral("k%1").arg(i).toStdString(), i } });
    const TokenOptimizationResult sparseResult
        = LLMTokenOptimizer::optimizeFull(pretty(sparse), u"sparse"_qs);
    QVERIFY(sparseResult.format() != OptimizationFormat::toon);
    QVERIFY(sparseResult.optimized() < sparseResult.original());

    // Deep and then wide: the outline would indent every number by 1000 blanks.
    const QString deepWide
        = QString(500, u'[') + u"0"_qs + QStringLiteral(", 1").repeated(300000) + QString(500, u']');
    // Dropping one blank for each of the 300000 repeated numbers takes the text from 901001 to
    // 601001 characters.
    const TokenOptimizationResult deepResult = LLMTokenOptimizer::optimizeFull(deepWide, u"deep"_qs);
    QCOMPARE(deepResult.format(), OptimizationFormat::minifiedJson);

    // Past the bound (tens of megabytes of rows): passed on as it is, at once,
    // rather than re-encoded on the window's thread.
    const QString tooLong = pretty(productRows(20000)).repeated(5);
    const TokenOptimizationResult passed = LLMTokenOptimizer::optimizeFull(tooLong, u"huge"_qs);
    // Five documents in a row are not valid JSON either, so the format alone does not show what
    // stopped the conversion; the logged message does.
    QCOMPARE(passed.format(), OptimizationFormat::none);
    QVERIFY(passed.text().isSharedWith(tooLong));
    QCOMPARE(appLogger().history().last().message,
        QStringLiteral("📦 [huge] Token optimizer: %1 chars, more than %2 – no conversion applied")
            .arg(tooLong.size())
            .arg(LLMTokenOptimizer::MaximumLength));
}

// Needs no display, as it sets up a QCoreApplication. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestTokenOptimizer)
#include "tst_token_optimizer.moc"
