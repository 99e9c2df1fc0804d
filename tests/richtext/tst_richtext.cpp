/*
 * Checks Markdown built into a QTextDocument, along with the painting and the copied text that are
 * taken from it. Many tests build a document from a literal, lay it out at a fixed width where
 * geometry matters, and then walk its blocks, fragments and frames or the pixels painted for it.
 * Another group cuts a text with markdownPieceEnds, builds the pieces one after another and joins
 * them by markdownPieceContinues, expecting what the whole text gives. FakeMath and LoadedImages
 * take the place of the formula and picture sources, so answers come at once and nothing has to be
 * waited for.
 */
#include "richtext/code_highlighter.h"
#include "richtext/markdown_document.h"
#include "richtext/markdown_pieces.h"
#include "richtext/markdown_table_text.h"
#include "richtext/test_style.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <cmath>

Q_DECLARE_METATYPE(CodeToken::Kind)

namespace {

// The code background is set to a known grey here, so that a test can tell the tinted box by its
// exact colour.
RichTextStyle style()
{
    RichTextStyle s = testStyle();
    s.codeBackground = QColor(0xEE, 0xEE, 0xEE);
    return s;
}

// Looks only at the frames directly under the root, so a table nested in another frame or cell
// would not be counted.
int countTables(QTextDocument *doc)
{
    int tables = 0;
    for (QTextFrame *frame : doc->rootFrame()->childFrames())
        tables += qobject_cast<QTextTable *>(frame) ? 1 : 0;
    return tables;
}

// Formulas ready for some TeX, failing for others, queued for the rest.
class FakeMath final : public MathImageSource
{
public:
    // Records the TeX before deciding, so asked also holds formulas that fail or stay pending,
    // with repeats. TeX listed neither in ready nor in broken has no picture and no failure, which
    // is how a formula still being typeset looks.
    std::optional<QImage> image(const QString &tex, bool, const QColor &, int, qreal) override
    {
        asked.append(tex);
        if (!ready.contains(tex))
            return std::nullopt;
        QImage img(20, 10, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::red);
        return img;
    }
    bool failed(const QString &tex, bool) const override { return broken.contains(tex); }
    QStringList ready, broken, asked;
};

// Every picture loaded at once.
class LoadedImages final : public MarkdownImageSource
{
public:
    // Gives the same small picture for whatever address is asked, so a test with this source sees
    // pictures in place of their link text without touching disk or network.
    std::optional<QImage> image(const QUrl &) override
    {
        QImage img(40, 20, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::darkGreen);
        return img;
    }
    bool failed(const QUrl &) const override { return false; }
};

} // namespace

class TestRichText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tokens_data();
    void tokens();
    void markdownStructures();
    void blockQuotesReadAsQuotes();
    void blocksStandApartAndCodeHasRoom();
    void longCodeLineWrapsWithAMark_data();
    void longCodeLineWrapsWithAMark();
    void barsAndMarksInAClipAreThoseOfTheWhole();
    void rawHtmlStaysText();
    void imagesBecomeLinksAndNothingIsLoaded();
    void formulas();
    void permissiveAutolinks_data();
    void permissiveAutolinks();
    void piecesReadLikeTheWhole();
    void cutParagraphReadsLikeTheWhole();
    void cutTableReadsLikeTheWhole_data();
    void cutTableReadsLikeTheWhole();
    void tooWideTableIsText();
    void copiedText_data();
    void copiedText();
};

void TestRichText::tokens_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    // Each token as kind:text, in order.
    QTest::addColumn<QStringList>("expected");
    // Names and operators get no token, so f, x and the plus sign are absent from the list. The
    // comment's token stops before the line break.
    QTest::addRow("python") << "py"
                            << "def f(x):\n    # half\n    return \"a\" + 0.5"
                            << QStringList { "K:def", "C:# half", "K:return", "S:\"a\"", "N:0.5" };
    // A triple-quoted string is one token across its line break, not an empty string followed by
    // loose text.
    QTest::addRow("python triple quote") << "python"
                                         << "s = \"\"\"a\nb\"\"\"" << QStringList { "S:\"\"\"a\nb\"\"\"" };
    QTest::addRow("c++") << "cpp"
                         << "int main() { /* x\ny */ return 0; } // end"
                         << QStringList { "K:int", "C:/* x\ny */", "K:return", "N:0", "C:// end" };
    QTest::addRow("javascript") << "js"
                                << "const s = 'x'; let n = 0x1F;"
                                << QStringList { "K:const", "S:'x'", "K:let", "N:0x1F" };
    // A string before a colon is a key and gets the attribute kind, while one used as a value
    // stays a string. The minus sign is left out of the number, so -1.5 gives 1.5.
    QTest::addRow("json") << "json"
                          << "{\"a\": true, \"b\": \"c\", \"n\": -1.5}"
                          << QStringList { "A:\"a\"", "K:true", "A:\"b\"", "S:\"c\"", "A:\"n\"", "N:1.5" };
    QTest::addRow("shell") << "bash"
                           << "if [ -f x ]; then echo \"ok\"; fi # done"
                           << QStringList { "K:if", "K:then", "K:echo", "S:\"ok\"", "K:fi", "C:# done" };
    QTest::addRow("sql any case") << "sql"
                                  << "SELECT a FROM t WHERE b = 'x' -- note"
                                  << QStringList { "K:SELECT", "K:FROM", "K:WHERE", "S:'x'", "C:-- note" };
    QTest::addRow("html") << "html"
                          << "<a href=\"x\">t</a><!-- c -->"
                          << QStringList { "T:a", "A:href", "S:\"x\"", "T:a", "C:<!-- c -->" };
    // A word that may also be a value is a key when a colon follows: "on" is an attribute here,
    // and only "true" is a keyword.
    QTest::addRow("yaml") << "yml"
                          << "name: x # c\non: true" << QStringList { "A:name", "C:# c", "A:on", "K:true" };
    QTest::addRow("unknown language") << "brainfuck"
                                      << "+++" << QStringList {};
    // The digits in x1 and a2 belong to names, so the keyword is the only token.
    QTest::addRow("digits inside names") << "c"
                                         << "int x1 = a2;" << QStringList { "K:int" };
}

void TestRichText::tokens()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const CodeToken &t : CodeHighlighter::tokenize(language, code)) {
        // Stays "?" for a kind the switch does not know, which then fails the comparison with a
        // readable entry and does not pass unseen.
        const char *kind = "?";
        switch (t.kind) {
        case CodeToken::Kind::Keyword:
            kind = "K";
            break;
        case CodeToken::Kind::String:
            kind = "S";
            break;
        case CodeToken::Kind::Number:
            kind = "N";
            break;
        case CodeToken::Kind::Comment:
            kind = "C";
            break;
        case CodeToken::Kind::Tag:
            kind = "T";
            break;
        case CodeToken::Kind::Attribute:
            kind = "A";
            break;
        }
        // The text is cut from the code by the token's own start and length, so a wrong offset
        // fails the test just as a wrong kind does.
        found.append(QString::fromLatin1(kind) + QLatin1Char(':') + code.mid(t.start, t.length));
    }
    QCOMPARE(found, expected);
}

void TestRichText::markdownStructures()
{
    BuiltDocument built = buildMarkdownDocument(
        QStringLiteral(
            "# Title\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```python\nreturn 1\n```\n"
            "[site](https://palvane.example)"),
        style(), nullptr);
    QTextDocument *doc = built.document.get();
    QCOMPARE(countTables(doc), 1);
    QVERIFY(doc->toPlainText().contains(QStringLiteral("one")));
    bool codeColoured = false;
    bool linkFound = false;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // A fragment is a run of text in one format. The keyword can be found as a fragment of
            // its own only if its format differs from that of the text after it.
            if (it.fragment().text() == QLatin1String("return"))
                codeColoured
                    = f.foreground().color() == CodeHighlighter::color(CodeToken::Kind::Keyword, false);
            if (f.isAnchor() && f.anchorHref() == QLatin1String("https://palvane.example"))
                linkFound = true;
        }
    }
    QVERIFY(codeColoured);
    QVERIFY(linkFound);
}

void TestRichText::blockQuotesReadAsQuotes()
{
    BuiltDocument built
        = buildMarkdownDocument(QStringLiteral("Before\n\n> quoted words\n\nAfter"), style(), nullptr);
    QTextDocument *doc = built.document.get();
    // Positions and the document's height depend on the layout, so the width has to be set before
    // any of them is read.
    doc->setTextWidth(300);
    QTextBlock quote;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text() == QLatin1String("quoted words"))
            quote = b;
    }
    QVERIFY(quote.isValid());
    QCOMPARE(quote.blockFormat().leftMargin(), kQuoteIndent);
    const QTextCharFormat words = quote.begin().fragment().charFormat();
    QVERIFY(words.fontItalic());
    QCOMPARE(words.foreground().color(), style().muted);
    QVERIFY(!doc->begin().begin().fragment().charFormat().fontItalic());

    // A bar beside the quoted line and nowhere else.
    QImage image(300, int(doc->size().height()) + 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintQuoteBars(&painter, doc, QRectF(image.rect()), Qt::blue);
    // Painting has to be finished before the image's pixels are read.
    painter.end();
    const QRectF at = doc->documentLayout()->blockBoundingRect(quote);
    // Column 1 lies in the indent left of the quoted words. At the quote's middle it is covered by
    // the bar; near the top, beside "Before", it must still be white.
    QCOMPARE(image.pixelColor(1, int(at.center().y())), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
}

// A table, a block of code and a quote one after another: each has room
// above and below it, and the code's lines stand in from its tinted box.
void TestRichText::blocksStandApartAndCodeHasRoom()
{
    BuiltDocument built = buildMarkdownDocument(
        QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n```\nlet x = 1\n```\n\n> quoted words\n\nAfter"),
        style(), nullptr);
    QTextDocument *doc = built.document.get();
    doc->setTextWidth(400);
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    QTextTable *table = nullptr;
    QTextFrame *code = nullptr;
    for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
        // The text has one table and one code block, and the quote makes no frame, so the frame
        // that is not a table is the code's box.
        if (auto *t = qobject_cast<QTextTable *>(frame))
            table = t;
        else
            code = frame;
    }
    QVERIFY(table);
    QVERIFY(code);
    QTextBlock codeLine;
    QTextBlock quote;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text() == QLatin1String("let x = 1"))
            codeLine = b;
        if (b.text() == QLatin1String("quoted words"))
            quote = b;
    }
    QVERIFY(codeLine.isValid() && quote.isValid());
    const QRectF codeBox = layout->frameBoundingRect(code);
    const QRectF line = layout->blockBoundingRect(codeLine);
    const QRectF quoted = layout->blockBoundingRect(quote);
    // The code's box is tinted, and its text stands in from the box's edges.
    QCOMPARE(code->frameFormat().background().color(), style().codeBackground);
    QVERIFY2(line.left() - codeBox.left() >= 6, qPrintable(QString::number(line.left() - codeBox.left())));
    QVERIFY(line.top() - codeBox.top() >= 4);
    // Room between the table's last row and the code's box, and between
    // that box and the quote, but no more than a line's worth: the empty
    // lines the document keeps around a frame take no room of their own.
    qreal tableBottom = 0;
    // The cell with "2" is in the last row. Its block ends where the text does, so the cell's
    // padding is added to reach the table's lower edge.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text() == QLatin1String("2"))
            tableBottom = layout->blockBoundingRect(b).bottom() + table->format().cellPadding();
    }
    // The frame's rectangle includes its margins while the tint does not, so they are taken off to
    // get the edges a reader sees. The quote's top margin is treated the same way.
    const qreal codeTop = codeBox.top() + code->frameFormat().topMargin();
    const qreal codeBottom = codeBox.bottom() - code->frameFormat().bottomMargin();
    const qreal quoteText = quoted.top() + quote.blockFormat().topMargin();
    // Both gaps have to lie between 6 and 24: a table ending at 60 with the box starting at 70
    // passes with 10, while a full empty line on top of the margins would go past the upper bound.
    for (const auto &[above, below] :
        { std::pair { tableBottom, codeTop }, std::pair { codeBottom, quoteText } })
        QVERIFY2(below - above >= 6 && below - above <= 24,
            qPrintable(QStringLiteral("%1 below %2").arg(below).arg(above)));
}

void TestRichText::longCodeLineWrapsWithAMark_data()
{
    QTest::addColumn<QString>("line");
    QTest::addRow("words") << QStringLiteral(
        "const route = planRoute(start, finish, { avoid: tolls, prefer: scenic, via: a narrow road });");
    // With no blank in its 122 characters, the line can be wrapped only inside the word.
    QTest::addRow("one long word") << QStringLiteral("x") + QString(120, QLatin1Char('q'))
            + QStringLiteral("z");
}

// A code line wider than its box wraps inside it, every character in the
// width it is given; each row after the first stands in a mark's width and
// has the mark before it, the first row none. A copy of the block is the
// code as written, without marks or breaks.
void TestRichText::longCodeLineWrapsWithAMark()
{
    QFETCH(QString, line);
    BuiltDocument built = buildMarkdownDocument(
        QStringLiteral("```js\nconst start = home;\n") + line + QStringLiteral("\nreturn route;\n```"),
        style(), nullptr);
    QTextDocument *doc = built.document.get();
    const int width = 260;
    doc->setTextWidth(width);
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    QTextBlock code;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // The block is found by comparing its text with the line as written, so this also shows
        // that wrapping puts no break or mark into the document itself.
        if (b.text() == line)
            code = b;
    }
    QVERIFY(code.isValid());
    const QRectF rect = layout->blockBoundingRect(code);
    const QTextLayout *rows = code.layout();
    QVERIFY2(rows->lineCount() >= 2, qPrintable(QString::number(rows->lineCount())));
    // The end of the line's last character, in the document.
    const QTextLine last = rows->lineForTextPosition(int(line.size()) - 1);
    // The cursor position after the last character belongs to the last row, so its x is how far
    // the wrapped text reaches to the right.
    const qreal end = rect.left() + last.cursorToX(int(line.size()));
    QVERIFY2(end <= width, qPrintable(QStringLiteral("the line ends at %1 of %2 px").arg(end).arg(width)));
    for (int i = 1; i < rows->lineCount(); ++i)
        QCOMPARE(rows->lineAt(i).x(), rows->lineAt(0).x() + kCodeWrapIndent);

    QImage image(width, int(std::ceil(doc->size().height())), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QRectF all(QPointF(0, 0), QSizeF(image.size()));
    // The document's own contents are not drawn on this image, so whatever red there is comes from
    // the wrap marks.
    paintCodeWraps(&painter, doc, all, Qt::red);
    painter.end();
    // Red in the room before a row, counted per row.
    const auto marked = [&](int row) {
        const QTextLine l = rows->lineAt(row);
        // The strip as wide as the indent, left of the row's text. It is widened to whole pixels
        // and then kept within the image, since reading a pixel outside it would be invalid.
        const QRect room
            = QRectF(rect.left() + l.x() - kCodeWrapIndent, rect.top() + l.y(), kCodeWrapIndent, l.height())
                  .toAlignedRect()
                  .intersected(image.rect());
        int red = 0;
        for (int y = room.top(); y <= room.bottom(); ++y) {
            // Red over white at 60 percent leaves green at 102 and counts; at half strength green
            // is 127 and it does not, so faint edges are left out.
            for (int x = room.left(); x <= room.right(); ++x)
                red += image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 120 ? 1 : 0;
        }
        return red;
    };
    QCOMPARE(marked(0), 0);
    for (int i = 1; i < rows->lineCount(); ++i)
        QVERIFY2(
            marked(i) >= 10, qPrintable(QStringLiteral("row %1: %2 marked pixels").arg(i).arg(marked(i))));

    const QTextBlock after = code.next();
    // The member function copiedText hides the free function of that name, hence the leading
    // colons. A block's length includes its separator, so one is taken off to end right after the
    // last character of the second line.
    QCOMPARE(::copiedText(doc, code.position(), after.position() + after.length() - 1),
        line + QStringLiteral("\nreturn route;"));
}

// A long text of quotes, tables with a tall first cell and wrapped code
// lines: the bars and marks painted for a strip of it are, within the
// strip, those painted for the whole, wherever the strip cuts.
void TestRichText::barsAndMarksInAClipAreThoseOfTheWhole()
{
    QString markdown;
    for (int part = 0; part < 40; ++part)
        markdown += QStringLiteral("Part %1 of the text.\n\n> a quoted line\n> and its second one\n\n"
                                   "| Station | Rain |\n|---|---|\n| Wien, a name long enough to wrap in its "
                                   "narrow cell | 3 mm |\n\n"
                                   "```js\nconst route = planRoute(start, finish, { avoid: tolls, prefer: "
                                   "scenic, via: roads });\n```\n\n")
                        .arg(part);
    BuiltDocument built = buildMarkdownDocument(markdown, style(), nullptr);
    QTextDocument *doc = built.document.get();
    const int width = 260;
    doc->setTextWidth(width);
    const QSize size(width, int(std::ceil(doc->size().height())));
    // The clip is handed to the two paint functions only and not set on the painter, so they may
    // paint beyond it; the comparison looks at the strip alone.
    const auto painted = [&](const QRectF &clip) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintQuoteBars(&painter, doc, clip, Qt::blue);
        paintCodeWraps(&painter, doc, clip, Qt::red);
        return image;
    };
    const QImage whole = painted(QRectF(QPointF(0, 0), QSizeF(size)));
    // Guards the loop below: if nothing were painted at all, the strips would match for the wrong
    // reason.
    QVERIFY(whole != painted(QRectF()));
    // Strips of 150 in steps of 97 overlap by 53, so their edges fall in different places within
    // the quotes, tables and code lines. The last ones are cut to the rows that remain: 30 for a
    // top of 970 in a height of 1000.
    for (int top = 0; top < size.height(); top += 97) {
        const QRect strip(0, top, width, std::min(150, size.height() - top));
        QCOMPARE(painted(strip).copy(strip), whole.copy(strip));
    }
}

void TestRichText::rawHtmlStaysText()
{
    // Tags have to come out as the characters that were typed, both as a block of their own and
    // within a line, and the attribute in the picture tag is kept with them.
    BuiltDocument built = buildMarkdownDocument(
        QStringLiteral("<script>alert(1)</script>\n\n<b>bold?</b> and <img src=x onerror=y>"), style(),
        nullptr);
    const QString text = built.document->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("<script>alert(1)</script>")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("<b>bold?</b>")));
    QVERIFY(text.contains(QStringLiteral("<img src=x onerror=y>")));
}

void TestRichText::imagesBecomeLinksAndNothingIsLoaded()
{
    BuiltDocument built = buildMarkdownDocument(
        QStringLiteral("![secret](file:///etc/hosts) ![chart](https://palvane.example/c.png)"), style(),
        nullptr);
    QTextDocument *doc = built.document.get();
    QStringList hrefs;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // No picture source is given to the builder, so a picture in the Markdown may leave
            // nothing but a link to its address.
            QVERIFY(!f.isImageFormat());
            if (f.isAnchor())
                hrefs.append(f.anchorHref());
        }
    }
    QCOMPARE(hrefs, (QStringList { "file:///etc/hosts", "https://palvane.example/c.png" }));
    // The default lookup of QTextDocument can read local files by itself, so a null answer shows
    // that even asking the finished document for this address opens nothing.
    QVERIFY(doc->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hosts"))).isNull());
}

namespace {
// A link with mixed formatting spans several fragments and would be listed once for each.
// Duplicates are dropped, so the size is the number of distinct addresses, in the order first met.
QStringList anchorsOf(const QTextDocument *doc)
{
    QStringList hrefs;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                hrefs.append(it.fragment().charFormat().anchorHref());
        }
    }
    hrefs.removeDuplicates();
    return hrefs;
}

// Addresses are numbered so that they stay distinct. With 10 to a paragraph, number 0 has nothing
// before it, number 10 a blank line and number 11 a single space; perParagraph must not be 0, as
// it is a divisor.
QString bracketedAddresses(int count, int perParagraph)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += (i == 0                         ? ""
                        : i % perParagraph == 0 ? "\n\n"
                                                : " ")
            + QStringLiteral("[http://e.x/%1/]").arg(i);
    return text;
}
} // namespace

// Bare addresses, www. and e-mail are links, unless one paragraph holds so
// many that the parser's search for them would take seconds; links written
// as links stay links either way.
void TestRichText::permissiveAutolinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::newRow("a few") << QStringLiteral("see http://a.example/ www.b.example and c@d.example") << true;
    // The rows hold the limit from both sides: 600 of these addresses in one paragraph are still
    // read, 1100 are not.
    QTest::newRow("past the limit in one paragraph") << bracketedAddresses(1100, 1100) << false;
    QTest::newRow("as many, ten to a paragraph") << bracketedAddresses(1100, 10) << true;
    // Two runs of 600 stay below the limit because a line of only spaces and tabs parts them. With
    // a single newline between them, as in the row after the next code line, they are one
    // paragraph of 1200.
    QTest::newRow("a line of blanks ends a paragraph too")
        << bracketedAddresses(600, 600) + QStringLiteral("\n  \t \n") + bracketedAddresses(600, 600) << true;
    QTest::newRow("lines without a blank one between")
        << bracketedAddresses(600, 600) + QStringLiteral("\n") + bracketedAddresses(600, 600) << false;
    // A text without a single address can be over the limit as well, since an at-sign is enough to
    // make the parser look for an e-mail address around it.
    QTest::newRow("at-signs") << QStringLiteral("@a ").repeated(1100) << false;
}

void TestRichText::permissiveAutolinks()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QCOMPARE(readsPermissiveAutolinks(text), reads);
    // Written with link syntax and joined to the last paragraph, so it has to survive even where
    // bare addresses are no longer read.
    const QString written = QStringLiteral(" [Link](http://written.example/)");
    BuiltDocument built = buildMarkdownDocument(text + written, style(), nullptr);
    const QStringList anchors = anchorsOf(built.document.get());
    QVERIFY(anchors.contains(QStringLiteral("http://written.example/")));
    // The tag is a plain C string; the byte array on the other side makes this a comparison of
    // contents and not of pointers.
    if (QTest::currentDataTag() == QByteArrayLiteral("a few")) {
        // Three bare addresses and the written link make four.
        QVERIFY2(anchors.size() == 4, qPrintable(anchors.join(u' ')));
        QVERIFY2(anchors.contains(QStringLiteral("http://a.example/")), qPrintable(anchors.join(u' ')));
    } else if (text.startsWith(u'[')) {
        // For the generated addresses only the written link is left when bare ones are not read,
        // so more than one anchor means that they were.
        QCOMPARE(anchors.size() > 1, reads);
    }
}

void TestRichText::formulas()
{
    FakeMath math;
    math.ready = QStringList { "x^2" };
    math.broken = QStringList { "\\bad" };
    BuiltDocument built = buildMarkdownDocument(
        QStringLiteral("Area $x^2$, broken $\\bad$, later $y$, and costs $5 and $6."), style(), &math);
    QTextDocument *doc = built.document.get();
    // Sorted because the order of the requests is not part of the check. The comparison still
    // demands that each formula is asked for once and that the prices are not asked for at all.
    math.asked.sort();
    // The broken formula is asked for as well: the builder learns that it has failed only through
    // the source.
    QCOMPARE(math.asked, (QStringList { "\\bad", "x^2", "y" }));
    // x^2 is an image; the others show their TeX; only y still waits.
    QCOMPARE(built.pendingFormulas, 1);
    const QString text = doc->toPlainText();
    QVERIFY2(
        text.contains(QStringLiteral("$\\bad$")) && text.contains(QStringLiteral("$y$")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("costs $5 and $6.")));
    int images = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            images += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    }
    QCOMPARE(images, 1);
}

// Cut inside its one long line, a paragraph reads as it does whole: the
// pieces' texts joined by what stood at each cut give the whole one's text.
void TestRichText::cutParagraphReadsLikeTheWhole()
{
    QString text;
    for (int i = 0; text.size() < 3 * kLongestLinePiece; ++i)
        text += QStringLiteral("word%1, [label %1](http://e.x/%1) and `code %1` ").arg(i);
    // The text has no newline and therefore no blank line, so these ends can come only from
    // cutting the one long line.
    const QList<qsizetype> ends = markdownPieceEnds(text, 200);
    QVERIFY2(ends.size() >= 2, qPrintable(QString::number(ends.size())));
    QString joined;
    qsizetype start = 0;
    // Runs one step past the list, because n ends make n + 1 pieces and the last of them goes to
    // the end of the text.
    for (qsizetype i = 0; i <= ends.size(); ++i) {
        const qsizetype end = i < ends.size() ? ends[i] : text.size();
        // A blank at the end of a piece is lost when the piece is parsed alone, and the join puts
        // it back. Where there is no join a new block starts, which plain text shows as a newline.
        if (i > 0)
            joined += markdownPieceContinues(text, start).value_or(QStringLiteral("\n"));
        joined
            += buildMarkdownDocument(text.mid(start, end - start), style(), nullptr).document->toPlainText();
        start = end;
    }
    QCOMPARE(joined, buildMarkdownDocument(text, style(), nullptr).document->toPlainText());
}

// Parsed piece by piece, a long answer has the same blocks as parsed whole.
void TestRichText::piecesReadLikeTheWhole()
{
    QString text;
    for (int i = 0; i < 12; ++i) {
        // One round holds the structures in which a blank line does not end a block: a loose list
        // item, numbered items and a fence. Repeating it puts them at changing distances from the
        // last cut.
        text += QStringLiteral(
            "## Part %1\n\nA paragraph with **bold** and `code`,\nwrapped over two lines.\n\n"
            "- one\n- two\n\n  still two\n\n1. first\n\n2. second\n\n"
            "```cpp\nint x = %1;\n\nint y = x;\n```\n\n> quoted\n\n| a | b |\n|---|---|\n| %1 | 2 |\n\n"
            "    indented code\n\n")
                    .arg(i);
    }
    // A small target of 60 forces many cuts, which the next line makes sure of; with few pieces
    // the comparison would prove little.
    const QList<qsizetype> ends = markdownPieceEnds(text, 60);
    QVERIFY(ends.size() > 10);
    auto blocksOf = [](const QString &markdown) {
        BuiltDocument built = buildMarkdownDocument(markdown, style(), nullptr);
        QStringList blocks;
        for (QTextBlock b = built.document->begin(); b.isValid(); b = b.next()) {
            // A block becomes its text, heading level, list style and quote level, so a piece that
            // lost its list or quote differs even where the words are the same.
            blocks.append(QStringLiteral("%1|%2|%3|%4")
                              .arg(b.text())
                              .arg(b.blockFormat().headingLevel())
                              .arg(b.textList() ? int(b.textList()->format().style()) : 0)
                              .arg(b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel)));
        }
        return blocks;
    };
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= ends.size(); ++i) {
        const qsizetype end = i < ends.size() ? ends[i] : text.size();
        pieces += blocksOf(text.mid(start, end - start));
        start = end;
    }
    // A document always ends in a block; the pieces' empty ends are not text.
    pieces.removeAll(QStringLiteral("|0|0|0"));
    // The empty blocks are dropped from the whole document too, or the two lists could not match.
    QStringList whole = blocksOf(text);
    whole.removeAll(QStringLiteral("|0|0|0"));
    QCOMPARE(pieces, whole);
}

// Built piece by piece, a cut table copies as the whole one does, shows its
// header row once, and every piece's columns are as wide as the others'.
void TestRichText::cutTableReadsLikeTheWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::addRow("table between paragraphs")
        << markdownTable(400, 3, QStringLiteral("Intro.\n\n"), QStringLiteral("\nAfter.\n")) << 401;
    // One cell in row 7 is far wider than the others in its column. Pieces that do not contain
    // this row must still get the width it asks for, and the bold marks must not count as shown
    // text.
    QTest::addRow("table at the start, cells of their own widths") << markdownTable(300, 4).replace(
        QStringLiteral("| r7c1 "), QStringLiteral("| a **much** wider cell "))
                                                                   << 301;
}

void TestRichText::cutTableReadsLikeTheWhole()
{
    QFETCH(QString, text);
    QFETCH(int, rows);
    RichTextStyle narrow = style();
    // Takes the part of the bubble's width here: the column widths summed up at the end may not
    // exceed it.
    narrow.maxImageWidth = 300;
    QList<MarkdownCutTable> tables;
    const QList<qsizetype> ends = markdownPieceEnds(text, 200, kLongestLinePiece, &tables);
    QCOMPARE(tables.size(), 1);
    const BuiltDocument whole = buildMarkdownDocument(text, narrow, nullptr);
    QCOMPARE(countTables(whole.document.get()), 1);

    QString joined;
    int shownRows = 0;
    int headers = 0;
    std::optional<QList<QTextLength>> widths;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= ends.size(); ++i) {
        const qsizetype end = i < ends.size() ? ends[i] : text.size();
        // Rows cut from the middle have no header or delimiter row, without which Markdown sees no
        // table. What the piece needs to know of its table is looked up by its start and handed to
        // the builder.
        const std::optional<MarkdownTablePiece> piece = markdownTablePiece(text, tables, start);
        QCOMPARE(bool(piece), start >= tables.first().head);
        const BuiltDocument built = buildMarkdownDocument(
            text.mid(start, end - start), narrow, nullptr, nullptr, piece ? &*piece : nullptr);
        QTextDocument *doc = built.document.get();
        // Between rows the join is a newline; at the header row there is no join and the fallback
        // adds the newline between two blocks.
        if (i > 0)
            joined += markdownPieceContinues(text, start).value_or(QStringLiteral("\n"));
        // The character count includes the document's final separator, which is not text to copy,
        // hence the minus one.
        joined += ::copiedText(doc, 0, doc->characterCount() - 1);
        for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
            auto *table = qobject_cast<QTextTable *>(frame);
            if (!table)
                continue;
            shownRows += table->rows();
            // Only the first table may begin with the header's cell; a header repeated in a later
            // piece would raise the count past 1.
            headers += table->cellAt(0, 0).firstCursorPosition().block().text() == u"h0" ? 1 : 0;
            const QList<QTextLength> constraints = table->format().columnWidthConstraints();
            QCOMPARE(constraints.size(), table->columns());
            // The first table met sets the widths and the later ones are held to them, so the
            // seams between pieces do not show.
            if (!widths)
                widths = constraints;
            QCOMPARE(constraints, *widths);
        }
        start = end;
    }
    QCOMPARE(joined, ::copiedText(whole.document.get(), 0, whole.document->characterCount() - 1));
    // The header and the 400 or 300 body rows add up to 401 or 301, so a row lost or shown twice
    // at a cut is noticed.
    QCOMPARE(shownRows, rows);
    QCOMPARE(headers, 1);
    // The columns share the width the bubble has, each at least its longest word.
    qreal sum = 0;
    for (const QTextLength &width : std::as_const(*widths)) {
        QCOMPARE(width.type(), QTextLength::FixedLength);
        QVERIFY(width.rawValue() > 20);
        sum += width.rawValue();
    }
    QVERIFY2(sum <= narrow.maxImageWidth, qPrintable(QString::number(sum)));
}

// Columns past kMaxTableColumns: the table is shown as its text, and its
// long lines are cut as a paragraph's are.
void TestRichText::tooWideTableIsText()
{
    const QString text = markdownTable(2, kMaxTableColumns + 1, QStringLiteral("Intro.\n\n"));
    const BuiltDocument built = buildMarkdownDocument(text, style(), nullptr);
    QCOMPARE(countTables(built.document.get()), 0);
    // Rows and columns count from 0, so with a limit of 128 this is the one column too many, in
    // the last row. With a lower limit the cell would not exist.
    QVERIFY(built.document->toPlainText().contains(QStringLiteral("| r1c128 |")));
    const QString fits = markdownTable(2, kMaxTableColumns, QStringLiteral("Intro.\n\n"));
    QCOMPARE(countTables(buildMarkdownDocument(fits, style(), nullptr).document.get()), 1);

    // It starts a piece; every piece of it is read as text and the pieces
    // join up to the whole one's text.
    QList<MarkdownCutTable> tables;
    // Lines are limited to 300 here, so the long rows of the table have to be cut inside.
    const QList<qsizetype> ends = markdownPieceEnds(text, 200, 300, &tables);
    QCOMPARE(tables.size(), 1);
    QVERIFY(tables.first().wide);
    // The short intro is a piece of its own although it is far below 200, because the table's
    // first line has to start a piece.
    QCOMPARE(ends.first(), text.indexOf(QStringLiteral("| h0")));
    QCOMPARE(tables.first().head, ends.first());
    QVERIFY2(ends.size() >= 8, qPrintable(QString::number(ends.size())));
    QString joined;
    qsizetype start = 0;
    bool cutInDelimiterRow = false;
    for (qsizetype i = 0; i <= ends.size(); ++i) {
        const qsizetype end = i < ends.size() ? ends[i] : text.size();
        if (i > 0) {
            const std::optional<QString> join = markdownPieceContinues(text, start);
            // Piece 1 begins at the header row, which is a new block and has no join; from piece 2
            // on the cuts lie within the table's text.
            QCOMPARE(bool(join), i > 1);
            joined += join.value_or(QStringLiteral("\n"));
            // For 129 columns the delimiter row is one bar and 129 times "---|", 517 characters
            // and so over 300. This notes a cut between a dash and a bar, a place without any
            // blank.
            cutInDelimiterRow = cutInDelimiterRow || text.mid(start - 1, 2) == u"-|";
        }
        const std::optional<MarkdownTablePiece> piece = markdownTablePiece(text, tables, start);
        // Without this the pieces could be misread: a few rows alone may have few enough columns,
        // or look like something else than text.
        QCOMPARE(bool(piece), i > 0);
        const BuiltDocument built = buildMarkdownDocument(
            text.mid(start, end - start), style(), nullptr, nullptr, piece ? &*piece : nullptr);
        QCOMPARE(countTables(built.document.get()), 0);
        joined += built.document->toPlainText();
        start = end;
    }
    QVERIFY(cutInDelimiterRow);
    // Outside the loop, built is the document of the whole text again; the one in the loop hides
    // it only there.
    QCOMPARE(joined, built.document->toPlainText());
}

void TestRichText::copiedText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("typeset"); // formulas and pictures shown, or their stand-ins
    QTest::addColumn<QString>("from"); // the selection starts at this text (empty: at the start)
    QTest::addColumn<QString>("to"); // and ends after this one (empty: at the end)
    QTest::addColumn<QString>("copied");
    const QString table = QStringLiteral("| Day | Rain |\n|---|---|\n| Mon | 3 mm |\n| Tue | 0 mm |");
    const QString mixed = QStringLiteral("Intro line.\n\n") + table
        + QStringLiteral("\n\n- one\n- two\n\n![Station map](https://example.org/map.png)\n\nEnd.");
    QTest::addRow("inline formula") << "Inline $\\sqrt{2}$ here." << true << ""
                                    << ""
                                    << "Inline $\\sqrt{2}$ here.";
    // Without a source the document shows the TeX itself, and the copy has to be the same as from
    // the picture.
    QTest::addRow("inline formula not typeset yet") << "Inline $\\sqrt{2}$ here." << false << ""
                                                    << ""
                                                    << "Inline $\\sqrt{2}$ here.";
    QTest::addRow("display formula") << "Before.\n\n$$\\frac13$$\n\nAfter." << true << ""
                                     << ""
                                     << "Before.\n$$\\frac13$$\nAfter.";
    QTest::addRow("table") << table << true << ""
                           << ""
                           << "Day\tRain\nMon\t3 mm\nTue\t0 mm";
    // A selection may start in one row and end in the next. Cells of one row are parted by a tab,
    // rows by a newline, so this gives "Rain\nMon".
    QTest::addRow("part of a table") << table << true << "Rain"
                                     << "Mon"
                                     << "Rain\nMon";
    QTest::addRow("picture with alt text")
        << "See ![Station map](https://example.org/map.png) here." << true << ""
        << ""
        << "See Station map here.";
    // An alt text of only a space would leave a hole in the sentence, so the address is copied in
    // its place.
    QTest::addRow("picture with a blank alt text")
        << "See ![ ](https://example.org/map.png) here." << true << ""
        << ""
        << "See https://example.org/map.png here.";
    QTest::addRow("picture not loaded")
        << "See ![Station map](https://example.org/map.png) here." << false << ""
        << ""
        << "See Station map here.";
    // Blocks are joined by a single newline whatever blank lines the Markdown had, and list
    // markers are not copied.
    QTest::addRow("table, list and picture")
        << mixed << true << ""
        << ""
        << "Intro line.\nDay\tRain\nMon\t3 mm\nTue\t0 mm\none\ntwo\nStation map\nEnd.";
    QTest::addRow("from a table into a list") << mixed << true << "Tue"
                                              << "one"
                                              << "Tue\t0 mm\none";
    QTest::addRow("code") << "```python\nx = 1\ny = 2\n```" << true << ""
                          << ""
                          << "x = 1\ny = 2";
    // Tabs in a code line's indent, after spaces, inside the line and in a
    // fence of tildes; a formula after the block keeps its place.
    const QString recipe = QStringLiteral("all: app\n\tgo build -o app\t./cmd\n  \t\t@echo done\n\n\tx\t1");
    // Here the empty line inside the code has to stay, unlike the blank lines between blocks, so
    // the recipe is expected back unchanged.
    QTest::addRow("code with tabs") << QStringLiteral("```make\n") + recipe
            + QStringLiteral("\n```\n\nThen $\\sqrt{2}$.")
                                    << true << ""
                                    << "" << recipe + QStringLiteral("\nThen $\\sqrt{2}$.");
    QTest::addRow("tab-separated values in a fence of tildes")
        << "~~~\n\tRain\tWind\nMon\t3\t12\n~~~" << true << ""
        << ""
        << "\tRain\tWind\nMon\t3\t12";
}

// What a selection puts on the clipboard: text a user can paste anywhere.
void TestRichText::copiedText()
{
    QFETCH(QString, markdown);
    QFETCH(bool, typeset);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, copied);
    FakeMath math;
    // Keys are the TeX without its dollar signs, as the builder asks for it.
    math.ready = { QStringLiteral("\\sqrt{2}"), QStringLiteral("\\frac13") };
    LoadedImages images;
    const BuiltDocument built
        = buildMarkdownDocument(markdown, style(), typeset ? &math : nullptr, typeset ? &images : nullptr);
    QTextDocument *doc = built.document.get();
    // The first match is taken, and case is ignored by default, so the text must not occur earlier
    // in the document. A text not found gives a null cursor, whose position of -1 fails the check
    // below.
    const int start = from.isEmpty() ? 0 : doc->find(from).selectionStart();
    const int end = to.isEmpty() ? doc->characterCount() - 1 : doc->find(to).selectionEnd();
    QVERIFY(start >= 0 && end > start);
    const QString text = ::copiedText(doc, start, end);
    QCOMPARE(text, copied);
    // These characters have a meaning only inside the document: the placeholder for an object, two
    // Unicode noncharacters and Qt's separators for paragraphs and lines. Pasted elsewhere they
    // would show as boxes or join lines.
    for (const QChar internal : { QChar(QChar::ObjectReplacementCharacter), QChar(0xFDD0), QChar(0xFDD1),
             QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator) })
        QVERIFY2(!text.contains(internal), qPrintable(QString::number(internal.unicode(), 16)));
}

// Fonts, text layout and painting need a GUI application, which this macro sets up before the
// tests run.
QTEST_MAIN(TestRichText)
#include "tst_richtext.moc"
