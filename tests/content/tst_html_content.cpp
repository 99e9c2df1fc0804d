/*
 * Checks how HtmlContent recognises HTML in free text, cleans it, cuts it out and prepares it for
 * display. The tables follow the path of a text: detection, normalisation of quotes and escapes,
 * extraction of the markup, then the split into text before, markup and text after. Further tests
 * cover embedded base64 images, the injected full-height styles and the two page wrappers. Many
 * rows pin down letter case, because the rules differ in it from tag to tag, and a change to one
 * rule can move a text to another.
 */
#include "content/html_content.h"
#include "core/logger.h"

#include <QTest>

using namespace HtmlContent;

class TestHtmlContent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot once before the first test function, so the logger setting holds for
    // all of them.
    void initTestCase() { appLogger().setConsoleOutput(false); }
    void detection_data();
    void detection();
    void normalisation_data();
    void normalisation();
    void extraction_data();
    void extraction();
    void split_data();
    void split();
    void messageSplit();
    void inlineImages_data();
    void inlineImages();
    void fullHeightStyles_data();
    void fullHeightStyles();
    void wrappers_data();
    void wrappers();
};

void TestHtmlContent::detection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isHtml");
    // The rows up to the first h1 hold for any letter case; the table, row and div rules further
    // down match lower case only.
    QTest::addRow("doctype, any case") << "<!DocType html><p>x</p>" << true;
    QTest::addRow("doctype with a blank") << "<! DOCTYPE html>" << true;
    QTest::addRow("html tag with attributes") << "<HTML lang=\"de\">" << true;
    QTest::addRow("body") << "<BODY>x</BODY>" << true;
    // The rule for head matches the beginning of a tag name without looking at where the name
    // ends, so header passes as well.
    QTest::addRow("header element counts through head") << "<header>Top</header>" << true;
    QTest::addRow("style") << "<Style>p{}</Style>" << true;
    QTest::addRow("upper-case h1") << "<H1>Title</H1>" << true;
    // Among headings, a plain h1 is enough, but an h2 with an attribute or an h4 does not make the
    // text HTML.
    QTest::addRow("h2 with attribute") << "<h2 class=\"x\">T</h2>" << false;
    QTest::addRow("h4") << "<h4>T</h4>" << false;
    QTest::addRow("table") << "<table><tr><td>1</td></tr></table>" << true;
    QTest::addRow("upper-case table") << "<TABLE><TR><TD>1</TD></TR></TABLE>" << false;
    QTest::addRow("row with a cell") << "<tr><td>1</td></tr>" << true;
    // A row counts only together with a td cell; a th cell does not do.
    QTest::addRow("row without a cell") << "<tr><th>1</th></tr>" << false;
    QTest::addRow("div") << "a <div>b</div> c" << true;
    QTest::addRow("upper-case div") << "<DIV>b</DIV>" << false;
    QTest::addRow("thead and tbody") << "<thead></thead><tbody></tbody>" << true;
    // The thead rule needs tbody as well, as the row above has it.
    QTest::addRow("thead alone") << "<thead></thead>" << false;
    // A fence is no sign of HTML by itself, and a p element is none either. Extraction below still
    // honours such a fence.
    QTest::addRow("fence alone") << "```html\n<p>x</p>\n```" << false;
    QTest::addRow("markdown") << "# Title\n\n**bold** and <b>tags</b>" << false;
    QTest::addRow("empty") << "" << false;
}

void TestHtmlContent::detection()
{
    QFETCH(QString, text);
    QFETCH(bool, isHtml);
    QCOMPARE(_isHtmlContent(text), isHtml);
}

void TestHtmlContent::normalisation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("trimmed") << "  <div>x</div>\n"
                             << "<div>x</div>";
    // In a raw literal, \n is a backslash and a letter. The text is one complete JSON string, so
    // decoding it removes the outer quotes and makes real line breaks.
    QTest::addRow("JSON string with escaped line breaks") << R"("<div>\n<p>a</p>\n</div>")"
                                                          << "<div>\n<p>a</p>\n</div>";
    QTest::addRow("JSON string with escaped quotes") << R"("<div class=\"a\">x</div>")"
                                                     << "<div class=\"a\">x</div>";
    // Starting and ending with a quote is not enough: this is not one JSON string. The outer
    // quotes stay, and the escapes are replaced directly.
    QTest::addRow("quoted but not JSON stays, escapes replaced") << R"("<div>\n</div>" and "more")"
                                                                 << "\"<div>\n</div>\" and \"more\"";
    // The result still ends with a line break. Trimming therefore comes before the escapes are
    // replaced; the other way round would eat the break made from the last \n.
    QTest::addRow("escapes in order, double backslash last") << R"(a\tb\rc\"d\\e\n)"
                                                             << "a\tb\rc\"d\\e\n";
    // Doubled backslashes alone do not start the replacement, so a path like this stays as
    // written. In the row above they shrink to one because other escapes are present.
    QTest::addRow("double backslash alone is kept") << R"(C:\\path\\file)"
                                                    << R"(C:\\path\\file)";
    // One character is both first and last quote here. It must be kept, not taken for an empty
    // quoted string.
    QTest::addRow("lone quote") << "\""
                                << "\"";
}

void TestHtmlContent::normalisation()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(_normalizeHtmlContent(text), expected);
}

void TestHtmlContent::extraction_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Blanks after the opening fence are skipped, but the line break ahead of the closing fence
    // belongs to the result.
    QTest::addRow("fenced block, blank after the fence skipped") << "Here:\n```html\n  <p>x</p>\n```\nDone"
                                                                 << "<p>x</p>\n";
    // Without a closing fence the fence rule gives up, and the document rule takes over and drops
    // the tail.
    QTest::addRow("unclosed fence falls through to the document")
        << "```html\n<html><body>x</body></html> tail"
        << "<html><body>x</body></html>";
    // The end is the last closing html tag in any letter case, so text between two closing tags is
    // kept.
    QTest::addRow("doctype through the last closing html")
        << "Intro <!DOCTYPE html><html>a</html> mid </HTML> end"
        << "<!DOCTYPE html><html>a</html> mid </HTML>";
    // Detection accepts a doctype in any case, but the start of a document is not found at this
    // mixed spelling. The all-capital one above and the all-lower-case one in the split table are
    // found.
    QTest::addRow("mixed-case doctype starts at the html tag") << "x <!DocType html> <html>a</html>"
                                                               << "<html>a</html>";
    // The span rule runs from the first "<" to the last ">". It applies here because the text
    // holds a div.
    QTest::addRow("document without closing tag falls to the span rule") << "a <html><div>x</div> b"
                                                                         << "<html><div>x</div>";
    // With a p in place of the div the span rule does not apply, so the whole text comes back,
    // words around it included.
    QTest::addRow("document without closing tag or span rule is the whole text") << "a <html><p>x</p> b"
                                                                                 << "a <html><p>x</p> b";
    QTest::addRow("span of the markup") << "Report: <table><tr><td>1</td></tr></table> (3 rows)"
                                        << "<table><tr><td>1</td></tr></table>";
    // The only ">" stands ahead of the first "<", so there is no span to cut and the text is
    // returned unchanged.
    QTest::addRow("no closing angle after the first") << "x > y <div"
                                                      << "x > y <div";
    QTest::addRow("plain text") << "just text"
                                << "just text";
}

void TestHtmlContent::extraction()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(_extractHtmlContent(text), expected);
}

void TestHtmlContent::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("after");
    // The blanks next to the markup are trimmed from both surrounding texts.
    QTest::addRow("word, div, word") << "Hello <div>x</div> world"
                                     << "Hello"
                                     << "<div>x</div>"
                                     << "world";
    QTest::addRow("fenced block") << "Look:\n```html\n<b>x</b>\n```\nThat's it."
                                  << "Look:"
                                  << "<b>x</b>\n"
                                  << "That's it.";
    // The markup is still found by its span, but "Look:" and "more" are given in neither
    // surrounding text.
    QTest::addRow("unclosed fence shows no text around") << "Look:\n```html\n<div>x</div> more"
                                                         << ""
                                                         << "<div>x</div>"
                                                         << "";
    QTest::addRow("document with text around") << "Before\n<!doctype html><html><body>x</body></html>\nAfter"
                                               << "Before"
                                               << "<!doctype html><html><body>x</body></html>"
                                               << "After";
    // Extraction returns the whole text when the closing tag is missing, so "Pre" stands both in
    // the text before and in the HTML.
    QTest::addRow("document without closing tag has nothing after") << "Pre <html><body>x"
                                                                    << "Pre"
                                                                    << "Pre <html><body>x"
                                                                    << "";
    QTest::addRow("markup at the end has nothing after") << "Table: <table></table>"
                                                         << "Table:"
                                                         << "<table></table>"
                                                         << "";
    // An h1 makes the text HTML but gives no position to cut at. The HTML is the whole text, and
    // nothing is left to stand around it.
    QTest::addRow("HTML by another rule shows no text around") << "Intro <h1>T</h1> outro"
                                                               << ""
                                                               << "Intro <h1>T</h1> outro"
                                                               << "";
    // "İ" lower-cases to two units: positions come from the text itself.
    QTest::addRow("letters that grow when lower-cased")
        << QStringLiteral("İstanbul İzmir:\n<html><body>Hi</body></html>\nBye")
        << QStringLiteral("İstanbul İzmir:") << "<html><body>Hi</body></html>"
        << "Bye";
    // The doctype starts at index 4 of this text but at index 7 of a lower-cased copy, since each
    // of the three letters grows by one unit. An index taken from the copy would cut too late.
    QTest::addRow("letters that grow, doctype")
        << QStringLiteral("İİİ <!DOCTYPE html><html>x</HTML> İ") << QStringLiteral("İİİ")
        << "<!DOCTYPE html><html>x</HTML>" << QStringLiteral("İ");
    // Quotes and escapes are resolved before the split, so the trimmed parts show neither.
    QTest::addRow("JSON string is unquoted first") << R"("Rows:\n<table><tr><td>1</td></tr></table>\nend")"
                                                   << "Rows:"
                                                   << "<table><tr><td>1</td></tr></table>"
                                                   << "end";
}

void TestHtmlContent::split()
{
    QFETCH(QString, text);
    const HtmlSplit split = splitHtmlText(text);
    QTEST(split.before, "before");
    QTEST(split.html, "html");
    QTEST(split.after, "after");
}

// A message's own text keeps its escapes around the HTML; only the HTML is
// normalised.
void TestHtmlContent::messageSplit()
{
    // This is an ordinary literal, so the text holds a backslash and an n after "See", and a
    // backslash ahead of each quote around x.
    const QString text = QStringLiteral(
        "See\\nthis: <div class=\\\"x\\\">a</div> end <img src='data:image/png;base64,QUJD'>");
    const HtmlSplit message = splitHtmlMessageText(text);
    // The backslashes before the quotes are gone, and the span reaches to the img at the end,
    // taking in the word "end". That is why no text follows it.
    QCOMPARE(
        message.html, QStringLiteral("<div class=\"x\">a</div> end <img src='data:image/png;base64,QUJD'>"));
    QCOMPARE(message.before, QStringLiteral("See\\nthis:"));
    QCOMPARE(message.after, QString());
    QCOMPARE(message.images.size(), 1);
    // The same text as tool output is normalised as a whole first, so the text before gets a real
    // line break. The HTML must come out the same on both ways.
    const HtmlSplit tool = splitHtmlText(text);
    QCOMPARE(tool.before, QStringLiteral("See\nthis:"));
    QCOMPARE(tool.html, message.html);
}

void TestHtmlContent::inlineImages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found"); // "mime|data" per image
    // The type may contain a plus sign and the data plus, slash and equals signs. Attributes may
    // stand on either side of src.
    QTest::addRow("double and single quotes, in order")
        << R"(<img alt="a" src="data:image/png;base64,iVBOR+/w=="><p/><img src='data:image/svg+xml;base64,PHN2Zz4=' width=3>)"
        << QStringList { "image/png|iVBOR+/w==", "image/svg+xml|PHN2Zz4=" };
    // An image without data yields no entry, rather than an entry with an empty string.
    QTest::addRow("empty data is skipped") << R"(<img src="data:image/png;base64,">)" << QStringList();
    QTest::addRow("not an image type") << R"(<img src="data:text/plain;base64,QUJD">)" << QStringList();
    QTest::addRow("remote source") << R"(<img src="https://example.org/a.png">)" << QStringList();
    QTest::addRow("upper-case tag is not matched")
        << R"(<IMG SRC="data:image/png;base64,QUJD">)" << QStringList();
    QTest::addRow("needs something between img and src")
        << R"(<imgsrc="data:image/png;base64,QUJD">)" << QStringList();
}

void TestHtmlContent::inlineImages()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    QStringList got;
    // Joining type and data into one string lets a single list comparison check values, number and
    // order of the images.
    for (const InlineImage &image : _extractBase64ImagesFromHtml(text))
        got << image.mimeType + QLatin1Char('|') + image.base64;
    QCOMPARE(got, found);
}

void TestHtmlContent::fullHeightStyles_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("prefix"); // what stands ahead of the style block
    QTest::addColumn<QString>("suffix"); // what follows the style block
    // The style block goes directly behind the opening head tag, on a line of its own, ahead of
    // what the head already holds.
    QTest::addRow("after the first head") << "<html><head><title>t</title></head></html>"
                                          << "<html><head>\n"
                                          << "\n<title>t</title></head></html>";
    // Without a head, one is made behind the html tag and closed again before the body, so the
    // style block stays inside a head.
    QTest::addRow("a head made inside html") << "<html><body>x</body></html>"
                                             << "<html>\n<head>\n"
                                             << "\n</head><body>x</body></html>";
    // The search for head is case-sensitive. With no lower-case html tag either, the block goes in
    // front of everything, as for a fragment.
    QTest::addRow("upper-case head without html goes in front") << "<HEAD></HEAD><p>x</p>"
                                                                << ""
                                                                << "\n\n<HEAD></HEAD><p>x</p>";
    QTest::addRow("fragment") << "<div>x</div>"
                              << ""
                              << "\n\n<div>x</div>";
}

void TestHtmlContent::fullHeightStyles()
{
    QFETCH(QString, html);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    const QString injected = _injectFullHeightStyles(html);
    // None of the inputs has a style element of its own, so the first one found is the injected
    // one.
    const qsizetype open = injected.indexOf(QLatin1StringView("<style>"));
    const qsizetype close = injected.indexOf(QLatin1StringView("</style>"));
    QVERIFY(open >= 0 && close > open);
    QCOMPARE(injected.left(open), prefix);
    // The 8 is the length of the closing style tag, so the suffix starts right behind it.
    QCOMPARE(injected.mid(close + 8), suffix);
    const QString block = injected.mid(open, close + 8 - open);
    QVERIFY(block.contains(QLatin1StringView("\n  html, body { height: 100%; margin: 0; }\n")));
    // The selectors look for substrings of the style attribute, so "position: relative" with a
    // blank would not match. The overrides need !important because an inline style otherwise wins
    // over a style sheet.
    QVERIFY(block.contains(QLatin1StringView(
        "  div[style*=\"position:relative\"][style*=\"padding-bottom\"][style*=\"height:0\"] {\n"
        "    height: 100vh !important;\n    padding-bottom: 0 !important;\n  }\n</style>")));
}

void TestHtmlContent::wrappers_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("unchanged");
    QTest::addRow("doctype") << "<!DOCTYPE html><p>x</p>" << true;
    QTest::addRow("bare html tag") << "<html><p>x</p></html>" << true;
    // Only the exact tag without attributes marks a finished page here, although detection accepts
    // this form too.
    QTest::addRow("html tag with attributes is wrapped") << "<html lang=\"de\"><p>x</p></html>" << false;
    // The doctype check is exact as well: the lower-case spelling is wrapped.
    QTest::addRow("lower-case doctype is wrapped") << "<!doctype html><p>x</p>" << false;
    QTest::addRow("fragment") << "<table><tr><td>1</td></tr></table>" << false;
}

void TestHtmlContent::wrappers()
{
    QFETCH(QString, html);
    QFETCH(bool, unchanged);
    const QString thumbnail = _wrapHtmlForThumbnail(html);
    const QString renderer = _wrapHtmlContent(html);
    // Both wrappers must follow the same rule for finished pages and hand them back untouched,
    // without their own styles.
    if (unchanged) {
        QCOMPARE(thumbnail, html);
        QCOMPARE(renderer, html);
        return;
    }
    // The two pages share the same beginning and end, and the fragment stands in the body
    // character for character. Only the styles in between differ.
    for (const QString &wrapped : { thumbnail, renderer }) {
        QVERIFY(wrapped.startsWith(
            QLatin1StringView("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n")));
        QVERIFY(wrapped.endsWith(QStringLiteral("<body>\n") + html + QStringLiteral("\n</body>\n</html>\n")));
    }
    QVERIFY(thumbnail.contains(QLatin1StringView(
        "body { font-family: Arial, sans-serif; padding: 16px; margin: 0; background: white; }")));
    QVERIFY(renderer.contains(QLatin1StringView("tr:nth-child(even) { background-color: #f9f9f9; }")));
    // The thumbnail page must not carry the hover rule for table rows.
    QVERIFY(!thumbnail.contains(QLatin1StringView("tr:hover")));
}

// Unlike the guiless variant, this main chooses the application class from the linked Qt modules,
// for example QGuiApplication with Qt Gui.
QTEST_MAIN(TestHtmlContent)
#include "tst_html_content.moc"
