/*
 * Tests how the content of a tool result is classified, turned into a view, summed up as chip and
 * hint, and cached. Table rows come partly from JSON fixtures and partly from code that builds
 * texts just at or past a length limit. The detection and view tests take single items or texts,
 * the analysis tests take whole results, and the cache tests check when an analysis is reused,
 * replaced, dropped or moved to a worker thread. Worker answers arrive through this thread's event
 * loop, so those tests must wait and process events before they look at the outcome. The last
 * tests compare the text scanners with plain, slower versions of the same rules.
 */
#include "common/nothing_happens.h"
#include "common/nothing_happens.h"
#include "content/json_text_view.h"
#include "content/tool_result_analysis.h"
#include "content/tool_result_content.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTest>

using namespace ToolResultContent;

// Makes both types known to the meta-type system, through which the columns of a test table hold
// and return their cells.
Q_DECLARE_METATYPE(MCPContent)
Q_DECLARE_METATYPE(MCPToolResult)

namespace {

// Reads a fixture from the directory that the CONTENT_FIXTURES macro names at build time. A file
// that cannot be opened ends the whole run, since a table without its rows would test nothing. The
// value is returned whole, and a range-for over the call keeps it alive until the loop ends.
Json fixture(const char *name)
{
    QFile file(QStringLiteral(CONTENT_FIXTURES "/%1").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return JsonUtil::parse(file.readAll());
}

// The members are type, text, data and MIME type, in that order; a text item leaves the last two
// unset.
MCPContent textItem(const QString &text)
{
    return MCPContent { QStringLiteral("text"), text, std::nullopt, std::nullopt };
}

// The text is unset rather than empty. In the joined text of a result such an item still takes its
// place as an empty part.
MCPContent imageItem(const QString &data)
{
    return MCPContent { QStringLiteral("image"), std::nullopt, data, QStringLiteral("image/png") };
}

// Stands in for the HTML rendering's own test. It is case-sensitive and looks for the opening tag
// anywhere in the text.
bool htmlForTests(const QString &text) { return text.contains(QLatin1String("<html")); }

// Flattens the three kinds of view into one string, so that a single QString column can expect any
// of them and a failed comparison prints readable text. The content of an embedded file is not
// part of the string; embeddedFile() checks its length instead.
QString describe(const JsonViewResult &view)
{
    // isJson prints as 1 or 0. The display text is filled in last, so a percent marker inside it
    // is not taken for a placeholder.
    if (const auto *text = std::get_if<JsonTextView>(&view))
        return QStringLiteral("text(%1)[%2]").arg(text->isJson).arg(text->displayText);
    if (const auto *image = std::get_if<EmbeddedImage>(&view))
        return QStringLiteral("image(%1)[%2]").arg(image->mimeType, image->content);
    // The two cases above have returned, so the view must hold a file here; std::get would throw
    // for another alternative.
    const auto &file = std::get<EmbeddedFile>(view);
    return QStringLiteral("file(%1, %2, %3, %4)")
        .arg(file.fileName, file.mimeType)
        .arg(file.size)
        .arg(file.message.value_or("-"));
}

// Builds the wrapped form, in which the file sits under "data" and the message belongs to the
// outer object. The extra text is placed inside "data" right after the content, so it has to begin
// with a comma, as in ,"size":1.5.
QString wrappedFile(int contentLength, const QString &extra = {})
{
    return QStringLiteral(
        "{\"success\":true,\"message\":\"Export ready\",\"data\":{\"fileName\":\"june.xlsx\","
        "\"mimeType\":\"application/vnd.ms-excel\",\"encoding\":\"base64\",\"content\":\"%1\"%2}}")
        .arg(QString(contentLength, QLatin1Char('A')), extra);
}

} // namespace

class TestToolResultContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detection_data()
    {
        QTest::addColumn<MCPContent>("item");
        QTest::addColumn<QString>("kind");
        for (const Json &row : fixture("detection.json"))
            QTest::addRow("%s", row["name"].get<std::string>().c_str())
                << MCPContent::fromJson(row["item"]) << JsonUtil::toQt(row["kind"]);

        // Detection decodes JSON only up to 20,000 characters.
        QString list = QStringLiteral("[\"a.csv\"");
        // Each step adds 8 characters, so the loop ends at most 13 short of the limit and the
        // closing bracket still fits. With a limit of 20,000 the list has 19,985 characters, and
        // spaces fill the rest. Trailing spaces leave the JSON valid, so the two rows below differ
        // by length alone: 20,000 and 20,001.
        while (list.size() < DetectJsonLimit - 20)
            list += QStringLiteral(",\"b.csv\"");
        list += QLatin1Char(']');
        QTest::addRow("name list at the limit")
            << textItem(list.leftJustified(DetectJsonLimit, QLatin1Char(' '))) << QStringLiteral("filelist");
        QTest::addRow("name list past the limit")
            << textItem(list.leftJustified(DetectJsonLimit + 1, QLatin1Char(' '))) << QStringLiteral("text");
    }
    void detection()
    {
        QFETCH(MCPContent, item);
        QFETCH(QString, kind);
        // Kinds are compared by name because the fixture can only hold them as text, and a failure
        // then shows the name.
        QCOMPARE(contentKindName(_detectContentType(item, htmlForTests)), kind);
    }

    void htmlNeedsATest()
    {
        // Until the HTML rendering supplies its test, HTML shows as text.
        QCOMPARE(
            _detectContentType(textItem(QStringLiteral("<html><body>x</body></html>"))), ContentKind::text);
    }

    void jsonView_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        for (const Json &row : fixture("json_view.json")) {
            JsonViewResult expected;
            // A fixture row expects either an image or a text view; the text view needs both
            // "display" and "isJson".
            if (row.contains("image"))
                expected = EmbeddedImage { JsonUtil::toQt(row["image"]["content"]),
                    JsonUtil::toQt(row["image"]["mimeType"]) };
            else
                expected = JsonTextView { JsonUtil::toQt(row["display"]), row["isJson"].get<bool>() };
            QTest::addRow("%s", row["name"].get<std::string>().c_str())
                << JsonUtil::toQt(row["text"]) << describe(expected);
        }

        const QString content51(51, QLatin1Char('A'));
        // No size is given, so it is worked out from the base64 length: 51 * 3 / 4 = 38.25, which
        // gives 38.
        QTest::addRow("wrapped file of 51 characters")
            << wrappedFile(51)
            << describe(EmbeddedFile { content51, QStringLiteral("application/vnd.ms-excel"),
                   QStringLiteral("june.xlsx"), 38, QStringLiteral("Export ready") });
        // Content must be longer than 50 characters to count as a file. At 50 the whole JSON is
        // shown, indented, as text.
        QTest::addRow("wrapped file of 50 characters is text")
            << wrappedFile(50)
            << describe(JsonTextView { JsonTextCleaning::pretty(JsonUtil::parse(wrappedFile(50))), true });
        // The content of 60 is long enough, so only the fractional size can turn this row into
        // text.
        const QString fractionalSize = wrappedFile(60, QStringLiteral(",\"size\":1.5"));
        QTest::addRow("size that is not a whole number is text")
            << fractionalSize
            << describe(JsonTextView { JsonTextCleaning::pretty(JsonUtil::parse(fractionalSize)), true });
        // Here the file fields are at the top level and the content is long enough, which leaves
        // the numeric name as the only reason for the text view.
        const QString numberName
            = QStringLiteral("{\"fileName\":7,\"mimeType\":\"application/pdf\",\"encoding\":\"base64\","
                             "\"content\":\"%1\"}")
                  .arg(QString(120, QLatin1Char('B')));
        QTest::addRow("file name that is not a text is text")
            << numberName
            << describe(JsonTextView { JsonTextCleaning::pretty(JsonUtil::parse(numberName)), true });
    }
    void jsonView()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Both sides go through describe(), so the comparison covers the kind of view as well as
        // its fields.
        QCOMPARE(describe(buildJsonContent(text)), expected);
    }

    void embeddedFile_data()
    {
        QTest::addColumn<QString>("json");
        // A record is written as name, content length, size and message, with "-" where there is
        // no message.
        QTest::addColumn<QString>("expected"); // empty: no record

        const QString long120(120, QLatin1Char('Q'));
        const QString short60(60, QLatin1Char('S'));
        // Supplies the three fields that the top-level rows share; what a row adds must begin with
        // a comma.
        const auto topLevel = [](const QString &fields) {
            return QStringLiteral(
                "{\"fileName\":\"r.pdf\",\"mimeType\":\"application/pdf\",\"encoding\":\"base64\"%1}")
                .arg(fields);
        };
        QTest::addRow("top level, content of 120")
            << topLevel(QStringLiteral(",\"content\":\"%1\"").arg(long120))
            << QStringLiteral("r.pdf 120 90 -");
        // "data" as a string serves as the content when there is no "content" field, unlike the
        // wrapped form, where "data" is an object.
        QTest::addRow("top level from data")
            << topLevel(QStringLiteral(",\"data\":\"%1\"").arg(long120)) << QStringLiteral("r.pdf 120 90 -");
        // The content of 60 is passed over for "blob" with its 120 characters. "message" is longer
        // still at 240, yet it is reported as the message and not taken for the content.
        QTest::addRow("short content gives way to a long field")
            << topLevel(QStringLiteral(",\"content\":\"%1\",\"message\":\"%2\",\"blob\":\"%3\"")
                            .arg(short60, long120 + long120, long120))
            << QStringLiteral("r.pdf 120 90 %1").arg(long120 + long120);
        // With nothing longer to replace it, a content of 60 is used after all, and 60 * 3 / 4
        // gives 45 bytes.
        QTest::addRow("short content without a long field stays") << topLevel(
            QStringLiteral(",\"content\":\"%1\"").arg(short60)) << QStringLiteral("r.pdf 60 45 -");
        QTest::addRow("content of 50 and nothing longer")
            << topLevel(QStringLiteral(",\"content\":\"%1\"").arg(QString(50, QLatin1Char('x'))))
            << QString();
        // The 120 characters would give 90 bytes, but the size in the JSON goes before the
        // computed one.
        QTest::addRow("given size wins")
            << topLevel(QStringLiteral(",\"size\":1234,\"content\":\"%1\"").arg(long120))
            << QStringLiteral("r.pdf 120 1234 -");
        QTest::addRow("400 characters are 300 bytes")
            << topLevel(QStringLiteral(",\"content\":\"%1\"").arg(QString(400, QLatin1Char('Z'))))
            << QStringLiteral("r.pdf 400 300 -");
        // Name, type and length would all do; the encoding alone rules the record out.
        QTest::addRow("not base64") << QStringLiteral("{\"fileName\":\"r.pdf\",\"mimeType\":\"application/"
                                                      "pdf\",\"encoding\":\"utf8\",\"content\":\"%1\"}")
                                           .arg(long120)
                                    << QString();
        QTest::addRow("image type is never a file") << QStringLiteral(
            "{\"fileName\":\"r.png\",\"mimeType\":\"image/png\",\"encoding\":\"base64\",\"content\":\"%1\"}")
                                                           .arg(long120)
                                                    << QString();
        QTest::addRow("wrapped, message of the outer object")
            << wrappedFile(51) << QStringLiteral("june.xlsx 51 38 Export ready");
        // The inner object is refused at 50 characters, and the outer one has no file name, type
        // or encoding of its own to fall back on.
        QTest::addRow("wrapped of 50 falls to the top level form, which is absent")
            << wrappedFile(50) << QString();
        // dumpString() quotes and escapes the wrapped JSON, so it becomes a string inside the list
        // item and has to be parsed a second time. The first item, "oops", is not JSON and must
        // not stop the search. The size shows the rounding to the nearest whole number: 70 * 3 / 4
        // = 52.5 becomes 53, while 51 characters give 38.
        const QString nested = QStringLiteral(
            "{\"content\":[{\"type\":\"text\",\"text\":\"oops\"},{\"type\":\"text\",\"text\":%1}]}")
                                   .arg(JsonUtil::dumpString(Json(JsonUtil::toStd(wrappedFile(70)))));
        QTest::addRow("nested in a content list") << nested << QStringLiteral("june.xlsx 70 53 Export ready");
    }
    void embeddedFile()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const Json value = JsonUtil::parse(json);
        // Without this check a mistyped row could pass as one that rightly expects no record.
        QVERIFY(!value.is_discarded());
        const auto record = _extractEmbeddedFile(value);
        const QString actual = record ? QStringLiteral("%1 %2 %3 %4")
                                            .arg(record->fileName)
                                            .arg(record->content.size())
                                            .arg(record->size)
                                            .arg(record->message.value_or(QStringLiteral("-")))
                                      : QString();
        QCOMPARE(actual, expected);
    }

    void embeddedFileFromText()
    {
        // An item of kind embedded_file is decoded unchanged: escapes stay
        // escapes and the card comes back; otherwise the text view.
        const QString text = wrappedFile(80);
        QVERIFY(std::holds_alternative<EmbeddedFile>(buildEmbeddedFileFromText(text)));
        // This text has the three words that mark an embedded file but does not parse, so it comes
        // back as plain text with isJson false.
        const auto fallback
            = buildEmbeddedFileFromText(QStringLiteral("fileName mimeType encoding, not JSON"));
        QCOMPARE(describe(fallback),
            describe(JsonTextView { QStringLiteral("fileName mimeType encoding, not JSON"), false }));
    }

    void chipAndHint_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("hint");
        // The chip for images alone carries no number, while the one for files does.
        QTest::addRow("one image") << 1 << 0 << "image"
                                   << "Contains 1 image";
        QTest::addRow("two images") << 2 << 0 << "images"
                                    << "Contains 2 images";
        QTest::addRow("one file") << 0 << 1 << "1file"
                                  << "Contains 1 downloadable file";
        QTest::addRow("three files") << 0 << 3 << "3files"
                                     << "Contains 3 downloadable files";
        // When both are present the chip shortens images to "img" and writes "files" even for one
        // file; the hint keeps singular and plural apart.
        QTest::addRow("one of each") << 1 << 1 << "1img + 1files"
                                     << "Contains 1 image and 1 file";
        QTest::addRow("several of each") << 2 << 3 << "2img + 3files"
                                         << "Contains 2 images and 3 files";
        QTest::addRow("neither") << 0 << 0 << "content"
                                 << "Contains downloadable content";
    }
    void chipAndHint()
    {
        QFETCH(int, images);
        QFETCH(int, files);
        QTEST(countChipText(images, files), "chip");
        QTEST(hintText(images, files), "hint");
    }

    void downloadable_data()
    {
        QTest::addColumn<MCPToolResult>("result");
        QTest::addColumn<bool>("downloadable");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("imageIcon");

        // The chip starts with the length of the joined text and adds the content part only when
        // something can be downloaded. An image item has no text, hence 0 characters.
        QTest::addRow("one image with data")
            << MCPToolResult { { imageItem(QStringLiteral("AAAA")) } } << true << "0 chars + image"
            << "Contains 1 image" << true;
        // The image still counts for the hint and the icon, although without data there is nothing
        // to download.
        QTest::addRow("image with empty data")
            << MCPToolResult { { imageItem(QString()) } } << false << "0 chars"
            << "Contains 1 image" << true;
        const QString results = QStringLiteral("{\"results\":[\"a.csv\",\"b.csv\"]}");
        QTest::addRow("results of two CSV names") << MCPToolResult { { textItem(results) } } << true
                                                  << QStringLiteral("%1 chars + 2files").arg(results.size())
                                                  << "Contains 2 downloadable files" << false;
        // The image adds an empty part to the joined text, so the line break between the two items
        // makes it one character longer than the results alone.
        QTest::addRow("image and results, text lengths joined")
            << MCPToolResult { { imageItem(QStringLiteral("AAAA")), textItem(results) } } << true
            << QStringLiteral("%1 chars + 1img + 2files").arg(results.size() + 1)
            << "Contains 1 image and 2 files" << true;
        // The list makes the result downloadable, but no files are counted for it, so chip and
        // hint fall back to their wording without numbers.
        QTest::addRow("plain name list counts no files")
            << MCPToolResult { { textItem(QStringLiteral("[\"a.pdf\"]")) } } << true << "9 chars + content"
            << "Contains downloadable content" << false;
        // The reverse of the row above: one entry is counted for the hint, yet "abc" has no
        // extension, so the chip stops after the length.
        QTest::addRow("results without an extension count but do not download")
            << MCPToolResult { { textItem(QStringLiteral("{\"results\":[\"abc\"]}")) } } << false
            << "19 chars"
            << "Contains 1 downloadable file" << false;
        // The image icon stays off, because the image lies inside a text item and is not an image
        // item.
        QTest::addRow("embedded image")
            << MCPToolResult { { textItem(QStringLiteral("{\"image_data\":\"AAAA\"}")) } } << true
            << "21 chars + content"
            << "Contains downloadable content" << false;
        QTest::addRow("HTML text") << MCPToolResult { { textItem(QStringLiteral("<html></html>")) } } << true
                                   << "13 chars + content"
                                   << "Contains downloadable content" << false;
        QTest::addRow("plain text") << MCPToolResult { { textItem(QStringLiteral("hello")) } } << false
                                    << "5 chars"
                                    << "Contains downloadable content" << false;
        QTest::addRow("no items") << MCPToolResult {} << false << "0 chars"
                                  << "Contains downloadable content" << false;
    }
    void downloadable()
    {
        QFETCH(MCPToolResult, result);
        const ToolResultAnalysis analysis = analyseToolResult(result, htmlForTests);
        QTEST(analysis.summary.downloadable, "downloadable");
        QTEST(analysis.chipText(), "chip");
        QTEST(analysis.summary.hint, "hint");
        QTEST(analysis.summary.imageIcon, "imageIcon");
        // The separate check has to agree with the full analysis on every row, since both answer
        // the same question.
        QCOMPARE(_hasDownloadableContent(result, htmlForTests), analysis.summary.downloadable);
    }

    void analysisPerItem()
    {
        const MCPToolResult result { { textItem(QStringLiteral("filelist://\n/srv/a.csv\n\n```\n/srv/b.csv")),
            imageItem(QStringLiteral("AAAA")), textItem(QStringLiteral("{\"a\":1}")) } };
        const ToolResultAnalysis analysis = analyseToolResult(result);
        // Parts are joined with one line break. The image between the two texts is an empty part,
        // so two breaks meet there.
        QCOMPARE(analysis.joinedText, result.content[0].text.value() + QStringLiteral("\n\n{\"a\":1}"));
        QCOMPARE(analysis.items.size(), 3);
        QCOMPARE(analysis.items[0].kind, ContentKind::filelist);
        QCOMPARE(analysis.items[0].paths,
            QStringList({ QStringLiteral("/srv/a.csv"), QStringLiteral("/srv/b.csv") }));
        QCOMPARE(analysis.items[1].kind, ContentKind::image);
        QCOMPARE(describe(*analysis.items[2].view),
            describe(JsonTextView { QStringLiteral("{\n  \"a\": 1\n}"), true }));
    }

    // A link or embedded resource shows and copies with its address.
    void resourceItemsShowTheirAddress()
    {
        // Only the type is set here; address and name follow by assignment. The link has no text
        // of its own, whereas the resource below has "Hello", which goes on the line after its
        // address.
        MCPContent link { QStringLiteral("resource_link") };
        link.uri = QStringLiteral("file:///srv/r.csv");
        link.name = QStringLiteral("r.csv");
        MCPContent note { QStringLiteral("resource"), QStringLiteral("Hello") };
        note.uri = QStringLiteral("mem://note");
        const MCPToolResult result { { link, note } };
        const ToolResultAnalysis analysis = analyseToolResult(result);
        QCOMPARE(analysis.joinedText,
            QStringLiteral("Resource link: r.csv <file:///srv/r.csv>\nResource <mem://note>\nHello"));
        QCOMPARE(analysis.items.size(), 2);
        // Each view is built from the item's own part of the joined text, address included.
        QCOMPARE(describe(*analysis.items[0].view),
            describe(buildJsonContent(QStringLiteral("Resource link: r.csv <file:///srv/r.csv>"))));
        QCOMPARE(describe(*analysis.items[1].view),
            describe(buildJsonContent(QStringLiteral("Resource <mem://note>\nHello"))));
    }

    void cacheIsPerResult()
    {
        // Room for two entries, so the third key below has to push one out.
        ToolResultAnalysisCache cache(2);
        const MCPToolResult first = MCPToolResult::text(QStringLiteral("{\"a\":1}"));
        const MCPToolResult second = MCPToolResult::text(QStringLiteral("plain"));
        const auto a = cache.get(QStringLiteral("m1"), first);
        // A copy at another address gets the very same analysis object, so a hit does not depend
        // on passing the same result object again.
        QCOMPARE(cache.get(QStringLiteral("m1"), MCPToolResult(first)), a);
        QCOMPARE(cache.analyses(), 1);

        // A changed result is analysed again and replaces the old entry.
        const auto b = cache.get(QStringLiteral("m1"), second);
        QCOMPARE(cache.analyses(), 2);
        QCOMPARE(b->joinedText, QStringLiteral("plain"));
        QCOMPARE(cache.size(), 1);
        // find() only looks. It must return nothing when the key is known but its result has
        // changed, or an old analysis would be shown for new content.
        QVERIFY(!cache.find(QStringLiteral("m1"), first));

        // Least recently used goes first.
        cache.get(QStringLiteral("m2"), first);
        // This hit analyses nothing but makes "m1" the most recently used entry. Without it "m1"
        // would be the oldest, and "m3" would push it out instead of "m2".
        cache.get(QStringLiteral("m1"), second);
        cache.get(QStringLiteral("m3"), first);
        QVERIFY(cache.find(QStringLiteral("m1"), second));
        QVERIFY(!cache.find(QStringLiteral("m2"), first));
        // Two analyses for "m1" and one each for "m2" and "m3". The same result under another key
        // is analysed again.
        QCOMPARE(cache.analyses(), 4);
        QCOMPARE(a->joinedText, QStringLiteral("{\"a\":1}")); // still held by its user
    }

    // A result of megabytes is analysed on a worker: the first answer is
    // immediate and knows only the text; the whole analysis follows on this
    // thread, the same as analysed here, and is then kept.
    void largeResultIsAnalysedAside()
    {
        // arg() fills both places marked %1 with the row number. The loop runs until the text
        // reaches the size from which the cache uses a worker.
        QString rows = QStringLiteral("[");
        for (int i = 0; rows.size() < ToolResultAnalysisCache::AnalysedAsideFrom; ++i)
            rows += QStringLiteral("{\"path\":\"/data/file_%1.csv\",\"size\":%1},").arg(i);
        // The last row ends in a comma. Overwriting it closes the array without changing the
        // length, so the text stays at or above the threshold.
        rows.back() = u']';
        const MCPToolResult result = MCPToolResult::text(rows);
        // Analysed here without an HTML test, as in the getOrStart() calls below, so that the two
        // outcomes can be compared.
        const ToolResultAnalysis direct = analyseToolResult(result);
        QVERIFY(!direct.items.isEmpty());

        ToolResultAnalysisCache cache;
        int ready = 0;
        const auto firstLook = cache.getOrStart(QStringLiteral("m1"), result, {}, [&] { ++ready; });
        QCOMPARE(firstLook->joinedText, rows);
        QVERIFY(firstLook->items.isEmpty());
        QVERIFY(!firstLook->summary.downloadable);
        // The first look does not count as an analysis; the counter moves when the worker's answer
        // has been taken in.
        QCOMPARE(cache.analyses(), 0);
        // Asked again meanwhile: the same first look, no second worker.
        QCOMPARE(cache.getOrStart(QStringLiteral("m1"), result, {}, [&] { ++ready; }), firstLook);

        // Waiting runs the event loop, which lets the answer in; nothing before this line does so,
        // and the checks on the first look therefore cannot race with it. Both callbacks are
        // called, although one worker served both requests and the count of analyses below is 1.
        QTRY_COMPARE(ready, 2);
        const auto done = cache.find(QStringLiteral("m1"), result);
        QVERIFY(done);
        QCOMPARE(cache.analyses(), 1);
        QCOMPARE(done->items.size(), direct.items.size());
        QCOMPARE(int(done->items.front().kind), int(direct.items.front().kind));
        QCOMPARE(done->summary.downloadable, direct.summary.downloadable);
        QCOMPARE(done->chipText(), direct.chipText());
        // The finished analysis now takes the place of the first look, and the same object is
        // handed out without a callback.
        QCOMPARE(cache.getOrStart(QStringLiteral("m1"), result, {}, {}), done);

        // A small result is analysed at once; an answer for a cache cleared
        // meanwhile is dropped.
        QVERIFY(
            !cache.getOrStart(QStringLiteral("m2"), MCPToolResult::text(QStringLiteral("{\"a\":1}")), {}, {})
                 ->items.isEmpty());
        // The added space makes this a different result that is still large enough for a worker.
        const MCPToolResult other = MCPToolResult::text(rows + QStringLiteral(" "));
        cache.getOrStart(QStringLiteral("m3"), other, {}, [&] { ++ready; });
        cache.clear();
        // The worker has to finish before the check. Otherwise a count that stays at 2 could
        // merely mean that the answer is late.
        QThreadPool::globalInstance()->waitForDone();
        runQueued();
        QCOMPARE(ready, 2);
        QVERIFY(!cache.find(QStringLiteral("m3"), other));

        // A cache gone before its worker answers: the answer goes nowhere.
        {
            // The cache is destroyed at the end of this block, whether or not its worker has
            // finished by then. In either case the callback must not run.
            ToolResultAnalysisCache gone;
            gone.getOrStart(QStringLiteral("m4"), other, {}, [&] { ++ready; });
        }
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(ready, 2);
    }

    // The cleaning scanners against the replacements they stand for, on
    // random texts of the characters each step looks at.
    void cleaningScannersAgreeWithReplacements()
    {
        // Four passes, each over the outcome of the one before. A doubled backslash has no meaning
        // of its own: two backslashes and an "n" become one backslash and a line feed.
        auto oldUnescape = [](QString text) {
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            text.replace(QLatin1String("\\t"), QLatin1String("\t"));
            text.replace(QLatin1String("\\r"), QLatin1String("\r"));
            text.replace(QLatin1String("\\\""), QLatin1String("\""));
            return text;
        };
        // Removes an escape character and "[" with the digits and semicolons that follow, provided
        // that one of the letters m, G, K, H or f ends the sequence. Escape, "[1;1m" vanishes
        // whole, while escape, "[1a" stays as it is.
        auto oldStrip = [](const QString &text) {
            QString out;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text[i] == QChar(0x1B) && i + 1 < text.size() && text[i + 1] == QLatin1Char('[')) {
                    qsizetype j = i + 2;
                    while (j < text.size() && ((text[j] >= u'0' && text[j] <= u'9') || text[j] == u';'))
                        ++j;
                    // The sequence may run to the end of the text, so the bound is checked first.
                    // On a match the index moves to the final letter and the loop's own step
                    // passes it; otherwise the escape character is kept and the scan goes on with
                    // the next character.
                    if (j < text.size() && QStringLiteral("mGKHf").contains(text[j])) {
                        i = j;
                        continue;
                    }
                }
                out.append(text[i]);
            }
            return out;
        };
        // Among the tokens are the two surrogate halves of U+1F321, each on its own. Drawn alone
        // they are invalid UTF-16, drawn next to each other in order they form the symbol, and the
        // scanners must cope with both.
        const QStringList tokens = { u"\\"_qs, u"n"_qs, u"t"_qs, u"r"_qs, u"\""_qs, u"a"_qs, u"\x1b"_qs,
            u"["_qs, u"1"_qs, u";"_qs, u"m"_qs, u"K"_qs, u"\u2500"_qs, u"\U0001F321"_qs, u"\x07"_qs,
            u"\uFFFD"_qs, QString(QChar(0xD83C)), QString(QChar(0xDF21)), u"\U00010348"_qs, u"é"_qs };
        // The fixed seed gives the same texts on each run, so a failure can be repeated.
        QRandomGenerator rng(4711);
        for (int i = 0; i < 6000; ++i) {
            QString text;
            // From 0 to 15 tokens, which allows the empty text too.
            const int length = int(rng.bounded(16));
            for (int t = 0; t < length; ++t)
                text += tokens[rng.bounded(tokens.size())];
            const QString copy = text;
            QCOMPARE(JsonTextCleaning::unescape(text), oldUnescape(text));
            QString owned = text;
            // After detach() the string shares its buffer with no other, so the moved call gets a
            // text that could be changed in place. The outcome must match that of the shared one.
            owned.detach();
            QCOMPARE(JsonTextCleaning::unescape(std::move(owned)), oldUnescape(text));
            QCOMPARE(JsonTextCleaning::stripTerminalEscapes(text), oldStrip(text));
            const QString symbolsCopied = JsonTextCleaning::stripSymbolsAndControls(text);
            QString ownSymbols = text;
            ownSymbols.detach();
            QCOMPARE(JsonTextCleaning::stripSymbolsAndControls(std::move(ownSymbols)), symbolsCopied);
            // clean() removes terminal sequences first and does not unescape. The order matters:
            // once the escape character was gone, a remainder such as "[1m" could no longer be
            // told from ordinary text.
            QCOMPARE(
                JsonTextCleaning::clean(text), JsonTextCleaning::stripSymbolsAndControls(oldStrip(text)));
            QCOMPARE(text, copy); // the caller's text is never changed
        }
    }

    // The words of an embedded file are looked for as in the lower-cased
    // text, whatever the case and the characters around them.
    void embeddedFileWordsInAnyCase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addRow("capitals") << u"FileName: a.pdf, MIMEType: x, Encoding: base64"_qs
                                  << u"embedded_file"_qs;
        QTest::addRow("one word missing") << u"filename mimetype"_qs << u"text"_qs;
        // The lower case of this letter is "i" followed by a combining dot, which separates "i"
        // from "lename", so the word is not found.
        QTest::addRow("dotted capital I lowers to two characters")
            << u"fİlename mimetype encoding"_qs << u"text"_qs;
        // "filfilENAME" holds a false start: after "fil" the search must begin again at the second
        // "f" and not skip past it.
        QTest::addRow("at both ends, run together")
            << u"ENCODINGmimeTypefilfilENAME"_qs << u"embedded_file"_qs;
        QTest::addRow("cut by another character") << u"file\u00adname mimetype encoding"_qs << u"text"_qs;
        // The word breaks off just before its last letter, after a long run of characters that
        // match nothing.
        QTest::addRow("one letter short")
            << (u"x"_qs.repeated(300) + u"filenam mimetype encoding"_qs) << u"text"_qs;
    }
    void embeddedFileWordsInAnyCase()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        const QString lower = text.toLower();
        // Checks the row itself first, by the plain rule on the lower-cased text, so that a wrong
        // expectation in the table is not blamed on the detection.
        const bool words = lower.contains(u"filename"_qs) && lower.contains(u"mimetype"_qs)
            && lower.contains(u"encoding"_qs);
        QCOMPARE(words, kind == u"embedded_file"_qs);
        QCOMPARE(contentKindName(_detectContentType(textItem(text))), kind);
    }
};

QTEST_GUILESS_MAIN(TestToolResultContent)
#include "tst_tool_result_content.moc"
