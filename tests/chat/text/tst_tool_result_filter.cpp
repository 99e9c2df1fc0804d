/*
 * Checks the tool result filter that decides which text of a tool's result reaches the model, both
 * for the tool loop (filterToolResultForLLM) and for the direct follow-up (filterDirectFollowUp
 * and filterDirectFollowUpText). Most tests are table driven: a _data slot fills rows of input and
 * expected output, and the slot of the same name fetches one row and compares. The hand-written
 * scanners are held against their regular expressions instead of fixed answers. Several tests also
 * read the logger's history, which is cleared before each row, so a message has to come from the
 * row under test.
 */
#include "common/text_fixtures.h"
#include "common/log_test.h"
#include "chat/text/tool_result_filter.h"
#include "chat/text/llm_token_optimizer.h"
#include "core/json_bounded.h"
#include "core/logger.h"

#include <QRandomGenerator>
#include <QTest>

using namespace ToolResultFilter;

// Only followUpHandsOnItsDecodedText_data uses a whole result as a column; the other tables carry
// texts or item lists and build the result in the test.
Q_DECLARE_METATYPE(MCPToolResult)

namespace {

// Leaves the data member unset, so such an item can be dropped only for its text or its MIME type,
// not for a binary payload.
MCPContent textItem(const QString &text, std::optional<QString> mime = std::nullopt)
{
    return MCPContent { QStringLiteral("text"), text, std::nullopt, std::move(mime) };
}

// Prose that is neither base64 nor JSON: "lorem ipsum " repeated to `length`.
QString prose(qsizetype length)
{
    // Appends whole 12-character units and then cuts to size: prose(5000) grows to 417 units, 5004
    // characters, and loses the last 4. The text is plain ASCII without quotes or backslashes, so
    // JSON encoding does not lengthen it.
    QString s;
    while (s.size() < length)
        s += QStringLiteral("lorem ipsum ");
    s.truncate(length);
    return s;
}

QString dump(const Json &value) { return JsonUtil::dumpString(value); }

// The data-URL replacement done by the pattern itself, as the reference for the
// linear scanner.
QString referenceStripEmbedded(const QString &text)
{
    // Text without the marker comes back unchanged and the pattern is not run at all.
    if (!text.contains(u"base64,"_qs))
        return text;
    QString out;
    // End of the previous match. In "[a](data:x;base64,AA) and [b](data:y;base64,BB)" it becomes
    // 21 after the first link, so the second round copies " and " before writing "[b]".
    qsizetype last = 0;
    for (auto it = _embeddedBase64Pattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += u'[' + m.captured(1) + QStringLiteral("] (file available for download)");
        last = m.capturedEnd();
    }
    // Adds what follows the last link; with no match, last is still 0 and this is the whole text.
    return out + text.mid(last);
}

} // namespace

// Qt Test runs the private slots in the order declared here and pairs each test with the slot of
// the same name plus _data. A renamed test therefore needs its _data slot renamed too, or it runs
// without rows.
class TestToolResultFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void patternsCompile();
    void embeddedScannerMatchesPattern_data();
    void embeddedScannerMatchesPattern();
    void embeddedScannerMatchesPatternFuzzed();
    void base64TestMatchesPattern_data();
    void base64TestMatchesPattern();
    void itemTest_data();
    void itemTest();
    void largeJson_data();
    void largeJson();
    void fileOutput_data();
    void fileOutput();
    void nestedBase64Field();
    void embeddedLinks_data();
    void embeddedLinks();
    void checkFileList_data();
    void checkFileList();
    void followUpFileLists_data();
    void followUpFileLists();
    void followUpJoinsTexts();
    void followUpHandsOnItsDecodedText_data();
    void followUpHandsOnItsDecodedText();
    void boundedJson();
    void hugeInputsKeepTheirMeaning();
};

// Runs once before the first test. Only console output is turned off; the tests still look up
// messages through logged().
void TestToolResultFilter::initTestCase() { appLogger().setConsoleOutput(false); }

// Runs before each test and each data row, so a message left by an earlier row cannot satisfy a
// logged() check in a later one.
void TestToolResultFilter::init() { appLogger().clearHistory(); }

void TestToolResultFilter::patternsCompile()
{
    // An invalid QRegularExpression matches nothing, which would make the tests that use these
    // patterns as their reference meaningless. The failure text shows the pattern and its error.
    for (const QRegularExpression *pattern :
        { &_embeddedBase64Pattern(), &_extensionPattern(), &base64TextPattern() })
        QVERIFY2(pattern->isValid(), qPrintable(pattern->pattern() + u": "_qs + pattern->errorString()));
}

void TestToolResultFilter::embeddedScannerMatchesPattern_data()
{
    // The rows carry no expected output: whatever the pattern does with the text is the right
    // answer, including for the malformed links.
    QTest::addColumn<QString>("text");
    // Holds the two non-alphanumeric base64 characters and the padding, so a scanner that accepts
    // only letters and digits fails on the first rows.
    const QString b = QStringLiteral("QUJD+/==");
    QTest::addRow("plain link") << u"see [a.png](data:image/png;base64,"_qs + b + u") end"_qs;
    QTest::addRow("empty link text") << u"[](data:image/png;base64,"_qs + b + u")"_qs;
    QTest::addRow("bracket inside text") << u"[[x](data:a/b;base64,"_qs + b + u")"_qs;
    QTest::addRow("two links") << u"[a](data:x;base64,AA) and [b](data:y;base64,BB)"_qs;
    // Line feed, U+2028 and U+FEFF all count as white space in ECMAScript, whereas U+0085 in the
    // next row does not. A general Unicode space test would get one of the two rows wrong.
    QTest::addRow("white space in body") << u"[a](data:x;base64,AA\n BB\u2028CC\uFEFF)"_qs;
    QTest::addRow("NEL is no ECMAScript space") << u"[a](data:x;base64,AA\u0085BB)"_qs;
    QTest::addRow("no closing parenthesis") << u"[a](data:x;base64,AAAA"_qs;
    QTest::addRow("empty media type") << u"[a](data:;base64,AA)"_qs;
    QTest::addRow("empty body") << u"[a](data:x;base64,)"_qs;
    QTest::addRow("semicolon without base64") << u"[a](data:x;utf8,AA) [b](data:y;base64,BB)"_qs;
    // The first link never reaches its own ";base64,", so the search for it runs on into the
    // second link. The row pins down which "[" the replacement starts from.
    QTest::addRow("media type spans a link") << u"[a](data:x [b](data:y;base64,BB)"_qs;
    QTest::addRow("close bracket ends text") << u"[a]b](data:x;base64,AA)"_qs;
    QTest::addRow("no base64 marker") << u"[a](data:x;plain,AA)"_qs;
}

void TestToolResultFilter::embeddedScannerMatchesPattern()
{
    QFETCH(QString, text);
    QCOMPARE(_stripEmbeddedBase64(text), referenceStripEmbedded(text));
}

void TestToolResultFilter::embeddedScannerMatchesPatternFuzzed()
{
    // Mixes complete delimiters such as "](data:" with their fragments, so random joins give valid
    // links, near misses and overlapping starts far more often than random characters would.
    const QStringList pieces { u"["_qs, u"]"_qs, u"("_qs, u")"_qs, u"data:"_qs, u"](data:"_qs, u";"_qs,
        u";base64,"_qs, u"base64,"_qs, u"A"_qs, u"b="_qs, u" "_qs, u"\n"_qs, u"x"_qs, u"\u2028"_qs,
        u"\u0085"_qs, u"\uFEFF"_qs, u"é"_qs };
    // The fixed seed yields the same 4000 texts on each run, so a failing round can be repeated.
    QRandomGenerator random(7);
    for (int round = 0; round < 4000; ++round) {
        QString text;
        // The upper bound is exclusive: a text has 1 to 39 pieces.
        const int count = random.bounded(1, 40);
        for (int i = 0; i < count; ++i)
            text += pieces[random.bounded(int(pieces.size()))];
        QCOMPARE(_stripEmbeddedBase64(text), referenceStripEmbedded(text));
    }
}

void TestToolResultFilter::base64TestMatchesPattern_data()
{
    // The lengths sit on both sides of 200 characters. With "\r\n" between two runs of 100 the
    // text is 202 long but has only 200 base64 characters, which shows whether white space is
    // counted.
    QTest::addColumn<QString>("text");
    QTest::addRow("199 characters") << base64Run(199);
    QTest::addRow("200 characters") << base64Run(200);
    QTest::addRow("line breaks inside") << base64Run(100) + u"\r\n"_qs + base64Run(100);
    QTest::addRow("blank inside") << base64Run(100) + u" "_qs + base64Run(100);
    QTest::addRow("trailing line feed") << base64Run(300) + u"\n"_qs;
    QTest::addRow("dash") << base64Run(300) + u"-"_qs;
}

void TestToolResultFilter::base64TestMatchesPattern()
{
    QFETCH(QString, text);
    // The pattern gets trimmed text while isBase64Text gets the raw one, so the function has to
    // disregard surrounding white space by itself.
    QCOMPARE(isBase64Text(text), base64TextPattern().match(text.trimmed()).hasMatch());
}

void TestToolResultFilter::itemTest_data()
{
    // An empty kept list means that all items are dropped; an empty warning means that the log is
    // not checked for that row.
    QTest::addColumn<QList<MCPContent>>("items");
    QTest::addColumn<QStringList>("kept"); // texts that reach the model
    QTest::addColumn<QString>("warning");

    // Without data this image is dropped for its type. The variant with data expects the message
    // about the data field instead, whose 12 characters are counted in base64 form, not as decoded
    // bytes.
    const MCPContent image { u"image"_qs, std::nullopt, std::nullopt, u"image/png"_qs };
    const MCPContent imageWithData { u"image"_qs, std::nullopt, u"iVBORw0KGgo="_qs, u"image/png"_qs };
    QTest::addRow("image and text") << QList<MCPContent> { image, textItem(u"hello"_qs) }
                                    << QStringList { u"hello"_qs } << u"🚫 BLOCKED image type from LLM"_qs;
    QTest::addRow("image only") << QList<MCPContent> { image } << QStringList {} << u"BLOCKED image type"_qs;
    QTest::addRow("data field") << QList<MCPContent> {
        imageWithData
    } << QStringList {} << u"🚫 BLOCKED binary DATA field from LLM: 12 chars, mimeType=\"image/png\""_qs;
    // The item also has the text "x", yet nothing is kept: a data field drops the whole item, text
    // included.
    QTest::addRow("data without MIME type")
        << QList<MCPContent> { MCPContent { u"resource"_qs, u"x"_qs, u"AAAA"_qs, std::nullopt } }
        << QStringList {} << u"4 chars, mimeType=\"none\""_qs;
    // The MIME type decides here although the text itself is readable.
    QTest::addRow("readable spreadsheet")
        << QList<MCPContent> { textItem(u"a,b,c"_qs, u"application/vnd.ms-excel"_qs) } << QStringList {}
        << u"🚫 BLOCKED binary MIME from LLM: application/vnd.ms-excel"_qs;
    // The type is matched without regard to case, but the log shows it as it was given.
    QTest::addRow("office document in capitals")
        << QList<MCPContent> { textItem(u"text"_qs, u"Text/OfficeDocument"_qs) } << QStringList {}
        << u"BLOCKED binary MIME from LLM: Text/OfficeDocument"_qs;
    QTest::addRow("x- type") << QList<MCPContent> { textItem(u"t"_qs, u"application/x-tar"_qs) }
                             << QStringList {} << u"BLOCKED binary MIME"_qs;
    QTest::addRow("plain MIME type kept") << QList<MCPContent> { textItem(u"t"_qs, u"text/plain"_qs) }
                                          << QStringList { u"t"_qs } << u"✅ ALLOWING text to LLM: 1 chars"_qs;
    // The text is present but empty, and it is treated like an item without text, so the follow-up
    // gets no blank line from it.
    QTest::addRow("empty text") << QList<MCPContent> { textItem(QString()) } << QStringList {}
                                << u"🚫 BLOCKED (no text content)"_qs;
    QTest::addRow("no items") << QList<MCPContent> {} << QStringList {} << QString();
}

void TestToolResultFilter::itemTest()
{
    QFETCH(QList<MCPContent>, items);
    QFETCH(QStringList, kept);
    QFETCH(QString, warning);

    // The error flag is set on the way in and has to survive even when all items are dropped.
    const MCPToolResult filtered = filterToolResultForLLM(MCPToolResult { items, true }, Json::object());
    QVERIFY(filtered.isError);
    QStringList texts;
    for (const MCPContent &item : filtered.content) {
        // An item that gets through must not carry a binary payload along with its text.
        QVERIFY(!item.data);
        texts << item.text.value_or(QString());
    }
    QCOMPARE(texts, kept);
    if (!warning.isEmpty())
        QVERIFY2(logged(warning), qPrintable(warning));

    // The follow-up applies the same item test.
    QCOMPARE(filterDirectFollowUpText(MCPToolResult { items, false }, Json::object()), kept.join(u'\n'));
}

void TestToolResultFilter::largeJson_data()
{
    // Only the tool loop's result is spelled out. The follow-up uses a different message for the
    // same inputs, which the test checks separately.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("loopText"); // empty: unchanged

    // Builds a document whose encoded length is exactly totalLength, so a row can sit right on a
    // size limit.
    const auto document = [](const Json &success, qsizetype contentLength, qsizetype totalLength) {
        Json doc = Json::object();
        // A discarded value stands for a document without a success member; JSON null would be a
        // member with a value.
        if (!success.is_discarded())
            doc["success"] = success;
        doc["data"] = Json::object({ { "content", prose(contentLength).toStdString() }, { "pad", "" } });
        // Measured while pad is still empty. With success true and 6000 characters of content the
        // dump is 6047 long, so a total of 12000 needs 5953 characters of padding, each adding
        // exactly one to the dump.
        const qsizetype missing = totalLength - dump(doc).size();
        doc["data"]["pad"] = prose(missing).toStdString();
        const QString text = dump(doc);
        Q_ASSERT(text.size() == totalLength);
        return text;
    };
    const QString notice = u"File ready for download. DO NOT generate or provide binary/base64 content. "_qs
                           u"Just confirm the file is available."_qs;
    QTest::addRow("replaced with success value")
        << document(true, 6000, 12000) << u"{\"success\":true,\"message\":\""_qs + notice + u"\"}"_qs;
    // The member is copied as it is, so 3 must not turn into true.
    QTest::addRow("success as integer stays integer")
        << document(3, 6000, 12000) << u"{\"success\":3,\"message\":\""_qs + notice + u"\"}"_qs;
    QTest::addRow("no success member gives null") << document(Json(Json::value_t::discarded), 6000,
        12000) << u"{\"success\":null,\"message\":\""_qs + notice + u"\"}"_qs;
    QTest::addRow("leading white space") << u"\n  "_qs + document(true, 6000, 12000)
                                         << u"{\"success\":true,\"message\":\""_qs + notice + u"\"}"_qs;
    // The limits are exclusive: content of exactly 5000 or a total of exactly 10000 leaves the
    // text alone, while 6000 within 12000 is replaced.
    QTest::addRow("content of exactly 5000") << document(true, 5000, 12000) << QString();
    QTest::addRow("total of exactly 10000") << document(true, 6000, 10000) << QString();
    // Long enough to be replaced, but it does not parse, so it passes through unchanged.
    QTest::addRow("not JSON") << u"{"_qs + prose(12000) << QString();
}

void TestToolResultFilter::largeJson()
{
    QFETCH(QString, text);
    QFETCH(QString, loopText);

    const MCPToolResult filtered
        = filterToolResultForLLM(MCPToolResult { { textItem(text) }, false }, Json::object());
    QCOMPARE(filtered.content.size(), 1);
    // An empty loopText stands for "same as the input", which spares the unchanged rows a second
    // copy of a long text.
    QCOMPARE(*filtered.content.first().text, loopText.isEmpty() ? text : loopText);

    const QString followUp
        = filterDirectFollowUpText(MCPToolResult { { textItem(text) }, false }, Json::object());
    if (loopText.isEmpty()) {
        QCOMPARE(followUp, text);
    } else {
        QVERIFY(followUp.contains(u"\"message\":\"File ready. DO NOT generate binary/base64 content. Just "_qs
                                  u"confirm file availability.\""_qs));
        // The logged number is the length of the content member, not that of the whole
        // 12000-character document.
        QVERIFY(logged(u"STRIPPING 6000 char binary from direct follow-up"_qs));
        QVERIFY(logged(u"STRIPPING 6000 char binary content from tool result"_qs));
    }
}

void TestToolResultFilter::fileOutput_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Json>("arguments");
    QTest::addColumn<QString>("expected");

    const QString tail = u"The file is displayed to the user. Do NOT reproduce the file content."_qs;
    // With output set to "file" even two characters are replaced: the argument decides, not the
    // size or look of the text.
    QTest::addRow("output file, short text")
        << u"ok"_qs << Json { { "output", "file" }, { "format", "xlsx" }, { "filename", "report.xlsx" } }
        << u"Tool returned a xlsx file for \"report.xlsx\" (2 chars). "_qs + tail
            + u" Just confirm the file is ready."_qs;
    QTest::addRow("name from vqbName, format data")
        << u"abc"_qs << Json { { "output", "file" }, { "vqbName", "Q1" } }
        << u"Tool returned a data file for \"Q1\" (3 chars). "_qs + tail
            + u" Just confirm the file is ready."_qs;
    // A null filename counts as missing, and without a vqbName the name falls back to "file".
    QTest::addRow("name falls back to file")
        << u"abc"_qs << Json { { "output", "file" }, { "filename", nullptr } }
        << u"Tool returned a data file for \"file\" (3 chars). "_qs + tail
            + u" Just confirm the file is ready."_qs;
    QTest::addRow("output other than file") << u"abc"_qs << Json { { "output", "inline" } } << u"abc"_qs;
    // Without the output argument the text itself must look like base64 and be longer than 500
    // characters, so 501 is replaced and 500 stays.
    QTest::addRow("base64 of 501") << base64Run(501) << Json::object()
                                   << u"Tool returned a file (501 chars, base64-encoded). "_qs + tail;
    QTest::addRow("base64 of 500 stays") << base64Run(500) << Json::object() << base64Run(500);
    // The text is trimmed to recognise it, but the reported length includes the white space: 2 +
    // 600 + 1 = 603.
    QTest::addRow("length before trimming") << u"  "_qs + base64Run(600)
            + u"\n"_qs << Json::object() << u"Tool returned a file (603 chars, base64-encoded). "_qs + tail;
    // The blanks inside the braces have to survive, which shows that JSON with nothing to strip is
    // returned as it came and not encoded again.
    QTest::addRow("JSON without base64 stays") << u"{ \"a\": \""_qs + prose(600)
            + u"\" }"_qs << Json::object() << u"{ \"a\": \""_qs + prose(600) + u"\" }"_qs;
    QTest::addRow("base64 inside a list stays") << u"{\"files\": [\""_qs + base64Run(600)
            + u"\"]}"_qs << Json::object() << u"{\"files\": [\""_qs + base64Run(600) + u"\"]}"_qs;
    QTest::addRow("malformed JSON stays")
        << u"{\"a\": \""_qs + base64Run(600) << Json::object() << u"{\"a\": \""_qs + base64Run(600);
    // The byte order mark is skipped before parsing and is gone from the result, which is encoded
    // anew from the decoded value.
    QTest::addRow("BOM before JSON") << u"\uFEFF{\"b\":\""_qs + base64Run(600) + u"\"}"_qs << Json::object()
                                     << u"{\"b\":\"[file content removed - 600 chars]\"}"_qs;
}

void TestToolResultFilter::fileOutput()
{
    QFETCH(QString, text);
    QFETCH(Json, arguments);
    QFETCH(QString, expected);
    QCOMPARE(_stripFileOutputContent(text, arguments), expected);
    // The tool loop runs the same step on each kept item.
    const MCPToolResult filtered
        = filterToolResultForLLM(MCPToolResult { { textItem(text) }, false }, arguments);
    QCOMPARE(*filtered.content.first().text, expected);
}

void TestToolResultFilter::nestedBase64Field()
{
    // Key order, integer/real and the unsearched list survive the re-encoding.
    const QString blob = base64Run(560) + u"\\n"_qs + base64Run(39); // 600 once decoded
    // Three values test the edges of the search: b64 lies two objects deep and is replaced, the
    // list entry is long enough but sits in a list, and short has exactly 500 characters. The blob
    // takes 601 characters in the source because its line feed is written as two, but counts as
    // 600.
    const QString text
        = u"{\n  \"id\": 7,\n  \"ratio\": 3.0,\n  \"meta\": {\"file\": {\"name\": \"x.png\", \"b64\": \""_qs
        + blob + u"\"}, \"size\": 600},\n  \"list\": [\""_qs + base64Run(600) + u"\"],\n  \"short\": \""_qs
        + base64Run(500) + u"\"\n}"_qs;
    // The result is compact because it is encoded again, yet ratio stays 3.0 and the members keep
    // their order.
    const QString expected
        = u"{\"id\":7,\"ratio\":3.0,\"meta\":{\"file\":{\"name\":\"x.png\",\"b64\":\"[file content "_qs
          u"removed - 600 chars]\"},\"size\":600},\"list\":[\""_qs
        + base64Run(600) + u"\"],\"short\":\""_qs + base64Run(500) + u"\"}"_qs;
    QCOMPARE(_stripFileOutputContent(text, Json::object()), expected);
    QVERIFY(logged(u"🚫 STRIPPED base64 field \"b64\" from JSON: 600 chars"_qs));

    const Json object = BoundedJson::parse(QStringView(text));
    const std::optional<Json> stripped = _stripBase64FieldsFromJson(object);
    QVERIFY(stripped);
    QCOMPARE(dump(*stripped), expected);
    // 600 characters, 2 quotes, and 1 more because the line feed is written as backslash and n.
    // The full length shows that stripping worked on a copy.
    QCOMPARE(dump(object["meta"]["file"]["b64"]).size(), 600 + 2 + 1); // the input is left alone

    // No value comes back when nothing was replaced: for base64 inside a list, for exactly 500
    // characters, and for a root that is not an object. A caller can then keep the original text.
    QVERIFY(!_stripBase64FieldsFromJson(Json { { "list", { base64Run(600).toStdString() } } }));
    QVERIFY(!_stripBase64FieldsFromJson(Json { { "exactly500", base64Run(500).toStdString() } }));
    QVERIFY(!_stripBase64FieldsFromJson(Json::array()));
}

void TestToolResultFilter::embeddedLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString body = base64Run(400);
    QTest::addRow("link to data URL") << u"Here: [report.xlsx](data:application/vnd.ms-excel;base64,"_qs
            + body + u") done"_qs << u"Here: [report.xlsx] (file available for download) done"_qs;
    // A link needs text between its brackets to be replaced, so this one keeps its whole body.
    QTest::addRow("link without text") << u"[](data:image/png;base64,"_qs + body + u")"_qs
                                       << u"[](data:image/png;base64,"_qs + body + u")"_qs;
    QTest::addRow("no base64 marker") << u"[a](https://x/y)"_qs << u"[a](https://x/y)"_qs;
    QTest::addRow("empty") << QString() << QString();
}

void TestToolResultFilter::embeddedLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(_stripEmbeddedBase64(text), expected);
    if (text != expected) {
        // Removing the 6 characters before and the 5 after leaves the length of the link itself:
        // 463 - 11 = 452. This holds only for the first row, the one row whose text changes.
        const qsizetype matchLength
            = text.size() - QStringLiteral("Here: ").size() - QStringLiteral(" done").size();
        QVERIFY(logged(QStringLiteral("🚫 STRIPPED embedded base64 file from LLM text: report.xlsx (%1 chars)")
                           .arg(matchLength)));
        QVERIFY(logged(QStringLiteral("✅ Reduced text from %1 to %2 chars by stripping embedded base64")
                           .arg(text.size())
                           .arg(expected.size())));
    }
}

void TestToolResultFilter::checkFileList_data()
{
    // One unfit entry disqualifies the whole list, and the count is then 0, not the number of
    // entries that did fit.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isFileList");
    QTest::addColumn<int>("count");
    QTest::addRow("paths") << u"[\"a/b.txt\", \"c\"]"_qs << true << 2;
    QTest::addRow("results member") << u"{\"results\": [{\"path\": \"x/Y.PDF\"}], \"n\": 1}"_qs << true << 1;
    QTest::addRow("last dot part counts") << u"[\"a.tar.gz\"]"_qs << true << 1;
    QTest::addRow("folder name") << u"[\"src\", \"a.txt\"]"_qs << false << 0;
    // Only the part after the last slash may supply the extension; the dot here belongs to the
    // folder.
    QTest::addRow("dot in a folder") << u"[\"v1.2/readme\"]"_qs << false << 0;
    QTest::addRow("six-letter extension") << u"[\"a.abcdef\"]"_qs << false << 0;
    QTest::addRow("one-letter extension") << u"[\"a.c\"]"_qs << false << 0;
    // In a regular expression "$" also matches before a final line feed, so this name would pass a
    // check that relied on it.
    QTest::addRow("line feed after extension") << u"[\"notes.txt\\n\"]"_qs << false << 0;
    // Objects count through their path member. Search hits name a file but have no path, which
    // keeps them from being shortened as if they were a list of files.
    QTest::addRow("search hits") << u"[{\"file\": \"a.txt\", \"line\": 3}]"_qs << false << 0;
    QTest::addRow("empty list") << u"[]"_qs << false << 0;
    QTest::addRow("not JSON") << u"a.txt"_qs << false << 0;
    QTest::addRow("number entry") << u"[1]"_qs << false << 0;
}

void TestToolResultFilter::checkFileList()
{
    QFETCH(QString, text);
    QFETCH(bool, isFileList);
    QFETCH(int, count);
    const auto [found, entries] = _checkFileList(textItem(text));
    QCOMPARE(found, isFileList);
    QCOMPARE(entries, count);
    // An item without text gives the same answer as text that is no list.
    QCOMPARE(_checkFileList(MCPContent { u"text"_qs, std::nullopt, std::nullopt, std::nullopt }),
        (std::pair<bool, int>(false, 0)));
}

void TestToolResultFilter::followUpFileLists_data()
{
    QTest::addColumn<Json>("list");
    QTest::addColumn<QString>("expected"); // empty: unchanged

    Json paths750 = Json::array();
    for (int i = 0; i < 750; ++i)
        paths750.push_back("dir/file" + std::to_string(i) + ".txt");
    // Takes dir/file0.txt to dir/file499.txt; the remaining 750 - 500 = 250 appear only in the
    // note.
    Json first500(paths750.begin(), paths750.begin() + 500);
    const QString note = u"\n\n[Note: Showing first 500 of 750 files. 250 files truncated.]"_qs;
    QTest::addRow("750 paths cut to 500") << paths750 << dump(first500) + note;
    // The total member is dropped when the list is cut, and results stays wrapped in its object.
    QTest::addRow("results object keeps only results") << Json { { "total", 750 }, { "results", paths750 } }
                                                       << dump(Json { { "results", first500 } }) + note;
    // 500 is the largest number that is still sent whole.
    QTest::addRow("500 paths sent whole") << first500 << QString();
    Json hits = Json::array();
    for (int i = 0; i < 750; ++i)
        hits.push_back(Json { { "file", "a.txt" }, { "line", i } });
    QTest::addRow("search hits never cut") << hits << QString();
    Json folders = Json::array();
    for (int i = 0; i < 750; ++i)
        folders.push_back("folder" + std::to_string(i));
    QTest::addRow("folders are no file list") << folders << QString();
}

void TestToolResultFilter::followUpFileLists()
{
    QFETCH(Json, list);
    QFETCH(QString, expected);
    // Indented on purpose: a text that had been decoded and encoded again would come back compact,
    // so equality shows that the original was passed on.
    const QString text = QString::fromStdString(list.dump(2));
    const QString result
        = filterDirectFollowUpText(MCPToolResult { { textItem(text) }, false }, Json::object());
    QCOMPARE(result, expected.isEmpty() ? text : expected);
    // Called directly, this step replaces the text only. The item has a data field, which would
    // get it dropped by the item test, and it has to keep both that and its MIME type.
    const MCPContent item { u"text"_qs, text, u"ZGF0YQ=="_qs, u"application/json"_qs };
    const MCPContent filtered = _filterFileListForLLM(item);
    QCOMPARE(*filtered.text, expected.isEmpty() ? text : expected);
    QCOMPARE(filtered.data, item.data);
    QCOMPARE(filtered.mimeType, item.mimeType);
}

void TestToolResultFilter::followUpHandsOnItsDecodedText_data()
{
    // handsOn tells whether the decoded value comes back with the text. That is allowed only while
    // the value still matches the final text.
    QTest::addColumn<MCPToolResult>("result");
    QTest::addColumn<bool>("handsOn");
    QString rows = u"["_qs;
    for (int i = 0; i < 300; ++i)
        rows += (i ? u","_qs : QString()) + u"{\"id\": %1, \"amount\": %1.5, \"name\": \"row %1\"}"_qs.arg(i);
    rows += u"]"_qs;
    QString files = u"["_qs;
    // 600 paths exceed the limit of 500, so the text is cut and a note follows it; it is no longer
    // the JSON that was decoded.
    for (int i = 0; i < 600; ++i)
        files += (i ? u","_qs : QString()) + u"\"docs/file-%1.pdf\""_qs.arg(i);
    files += u"]"_qs;
    const QString base64 = QString(700, u'A');
    QTest::addRow("rows, decoded once") << MCPToolResult { { textItem(rows) }, false } << true;
    QTest::addRow("base64 field stripped in place") << MCPToolResult {
        { textItem(u"  {\"ok\": true, \"blob\": \""_qs + base64 + u"\", \"n\": -0.0}\n"_qs) }, false
    } << true;
    QTest::addRow("file list cut: a new text") << MCPToolResult { { textItem(files) }, false } << false;
    // The link is removed from the text after decoding, so the value still holds the old string
    // and must not be handed on.
    QTest::addRow("embedded link removed after decoding")
        << MCPToolResult { { textItem(u"[\"[a](data:x/y;base64,QUJD)\"]"_qs) }, false } << false;
    // A failed decoding is handed on as well, as a discarded value, which tells the optimiser that
    // the text is not JSON.
    QTest::addRow("prose: the failed decoding")
        << MCPToolResult { { textItem(u"just text"_qs) }, false } << true;
    // Each text is valid JSON, but joined by a line feed they are not one document.
    QTest::addRow("two texts joined")
        << MCPToolResult { { textItem(u"[1, 2]"_qs), textItem(u"[3]"_qs) }, false } << false;
}

void TestToolResultFilter::followUpHandsOnItsDecodedText()
{
    QFETCH(MCPToolResult, result);
    QFETCH(bool, handsOn);
    const FollowUpText filtered = filterDirectFollowUp(result, Json::object());
    QCOMPARE(filtered.text, filterDirectFollowUpText(result, Json::object()));
    QCOMPARE(filtered.decoded.has_value(), handsOn);
    // Without a decoded value the optimiser has to parse the text itself, so there is nothing left
    // to compare.
    if (!filtered.decoded)
        return;
    // What the optimiser is handed must be what it would decode itself.
    const Json own = BoundedJson::parse(QStringView(filtered.text));
    QCOMPARE(filtered.decoded->is_discarded(), own.is_discarded());
    if (!own.is_discarded()) {
        // Both encoders are compared, so a difference in number type or member order shows up,
        // such as -0.0 losing its sign.
        QCOMPARE(JsonUtil::dump(*filtered.decoded), JsonUtil::dump(own));
        QCOMPARE(filtered.decoded->dump(2), own.dump(2));
    }
    // The third argument points into filtered, which has to outlive the call. The call below omits
    // it and makes the optimiser decode the text, and both must give the same result.
    const TokenOptimizationResult handed
        = LLMTokenOptimizer::optimizeFull(filtered.text, u"t"_qs, &*filtered.decoded);
    const TokenOptimizationResult decodedAgain = LLMTokenOptimizer::optimizeFull(filtered.text, u"t"_qs);
    QCOMPARE(handed.toString(), decodedAgain.toString());
    QCOMPARE(handed.text(), decodedAgain.text());
}

void TestToolResultFilter::followUpJoinsTexts()
{
    const MCPToolResult result { { textItem(u"first"_qs),
                                     MCPContent { u"image"_qs, {}, u"AAAA"_qs, u"image/png"_qs },
                                     textItem(u"[x](data:a/b;base64,QUJD) second"_qs) },
        false };
    // The image between the two texts leaves no blank line, and the link is replaced within its
    // own text.
    QCOMPARE(filterDirectFollowUpText(result, Json::object()),
        u"first\n[x] (file available for download) second"_qs);
    QVERIFY(logged(u"🚫 Filtered binary DATA field from direct follow-up: 4 chars"_qs));
    QVERIFY(filterDirectFollowUpText(MCPToolResult {}, Json::object()).isEmpty());

    // A link has no text of its own: the model gets its address.
    MCPContent link { u"resource_link"_qs };
    link.uri = u"file:///srv/r.csv"_qs;
    link.name = u"r.csv"_qs;
    const MCPToolResult linked { { link }, false };
    QCOMPARE(
        filterDirectFollowUpText(linked, Json::object()), u"Resource link: r.csv <file:///srv/r.csv>"_qs);
    QCOMPARE(filterToolResultForLLM(linked, Json::object()).firstText(),
        u"Resource link: r.csv <file:///srv/r.csv>"_qs);
}

void TestToolResultFilter::boundedJson()
{
    // Same values as the library's parser, duplicates keep their first place.
    const QByteArray text = R"({"b":1,"a":[1.0,2,-3,18446744073709551615,"é"],"b":{"x":null}})";
    // The repeated key b keeps its first place but takes its last value. 18446744073709551615 is
    // 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly.
    const Json parsed = BoundedJson::parse(QByteArrayView(text));
    QCOMPARE(
        JsonUtil::dump(parsed), QByteArray(R"({"b":{"x":null},"a":[1.0,2,-3,18446744073709551615,"é"]})"));
    // Anything after the value makes the whole text invalid, and so does empty input. Both give a
    // discarded value and no exception.
    QVERIFY(BoundedJson::parse(QByteArrayView("{\"a\":1} x")).is_discarded());
    QVERIFY(BoundedJson::parse(QByteArrayView("")).is_discarded());

    // A wide object with a duplicate far from its first place.
    QByteArray wide = "{";
    for (int i = 0; i < 20000; ++i)
        wide += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    // The repeated key comes after 20000 others, so the size must stay 20000 and the new value
    // must land at index 5.
    wide += "\"k5\":\"last\"}";
    const Json object = BoundedJson::parse(QByteArrayView(wide));
    QCOMPARE(object.size(), std::size_t(20000));
    // Casting to the underlying container gives access by index, which shows the position of a
    // member; a lookup by key would not.
    const auto &members
        = static_cast<const Json::object_t::Container &>(object.get_ref<const Json::object_t &>());
    QCOMPARE(members[5].first, std::string("k5"));
    QCOMPARE(members[5].second.get<std::string>(), std::string("last"));

    const QByteArray deepOk
        = QByteArray(BoundedJson::MaxNesting, '[') + QByteArray(BoundedJson::MaxNesting, ']');
    QVERIFY(!BoundedJson::parse(QByteArrayView(deepOk)).is_discarded());
    // One level more than the deepest accepted nesting, so MaxNesting itself is still allowed.
    const QByteArray tooDeep = '[' + deepOk + ']';
    QVERIFY(BoundedJson::parse(QByteArrayView(tooDeep)).is_discarded());

    // Lengths are reported in QString units. These four characters take 1 + 2 + 3 + 4 = 10 bytes
    // in UTF-8 but 1 + 1 + 1 + 2 = 5 UTF-16 units, as the last one needs a surrogate pair.
    QCOMPARE(BoundedJson::utf16Length("aé€😀"), QString(u"aé€😀"_qs).size());
}

void TestToolResultFilter::hugeInputsKeepTheirMeaning()
{
    // Inputs that a backtracking or quadratic step would take minutes on;
    // their speed is measured in bench_tool_result_filters (the hostile cases).
    const QString brackets = QString(500000, u'[') + u"](data:x;base64,"_qs;
    // Each of the 500000 brackets could start a link, and none is ever closed by a parenthesis.
    // Searching to the end again from each one would be quadratic.
    QCOMPARE(_stripEmbeddedBase64(brackets), brackets);
    // There are 100000 link starts and the text contains "base64,", but never with the semicolon
    // before it, so no link is complete and the text stays as it is.
    const QString noSemicolon = QString(u"[a](data:x"_qs).repeated(100000) + u"base64,"_qs;
    QCOMPARE(_stripEmbeddedBase64(noSemicolon), noSemicolon);

    // 2.5 MB: a huge data URL inside markdown, and one deep document.
    const QString hugeLink = u"[big.zip](data:application/zip;base64,"_qs + base64Run(2500000) + u")"_qs;
    QCOMPARE(_stripEmbeddedBase64(hugeLink), u"[big.zip] (file available for download)"_qs);
    const QString deep = QString(1250000, u'[') + QString(1250000, u']');
    const MCPToolResult deepResult
        = filterToolResultForLLM(MCPToolResult { { textItem(deep) }, false }, Json::object());
    // The 1250000 nested lists must neither exhaust the stack nor change the text, in the loop and
    // in the follow-up alike.
    QCOMPARE(*deepResult.content.first().text, deep);
    QCOMPARE(filterDirectFollowUpText(MCPToolResult { { textItem(deep) }, false }, Json::object()), deep);

    // The same for objects, whose members are what the base64 field search descends into: 400000
    // levels in 2400001 characters.
    QString deepObject = QStringLiteral("{\"a\":").repeated(400000) + u"1"_qs + QString(400000, u'}');
    QCOMPARE(filterDirectFollowUpText(MCPToolResult { { textItem(deepObject) }, false }, Json::object()),
        deepObject);

    const QString hugeBase64 = u"{\"file\":{\"content\":\""_qs + base64Run(2500000) + u"\"}}"_qs;
    QCOMPARE(_stripFileOutputContent(hugeBase64, Json::object()),
        u"{\"file\":{\"content\":\"[file content removed - 2500000 chars]\"}}"_qs);
}

// Provides a main() with a QCoreApplication, so the tests need no display. The include after it
// brings in the moc output, which a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(TestToolResultFilter)
#include "tst_tool_result_filter.moc"
