/*
 * Checks that TeX formulas become pictures with the right ink, size and colour, alone and inside a
 * built document. A request that cannot be answered yet returns nothing and queues the formula;
 * the tests then let the event loop run until the picture is ready or the formula is known to have
 * failed. Most share one typesetter with its cache and counters, so order matters: Qt Test runs
 * the slots as declared, and the first one relies on a count of zero. Tests that need other
 * settings make a typesetter of their own.
 */
#include "richtext/markdown_document.h"
#include "richtext/math_typesetter.h"
#include "richtext/test_style.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

namespace {

// Counts pixels more than half opaque, so the faint edges left by antialiasing do not pass for
// ink.
int inkPixels(const QImage &image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    return ink;
}

int imageCount(QTextDocument *doc)
{
    int images = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            images += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    }
    return images;
}

// The longest run of ink in any row, as a share of the width.
double longestInkRun(const QImage &image)
{
    int best = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = qAlpha(image.pixel(x, y)) > 100 ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return image.width() > 0 ? double(best) / image.width() : 0;
}

// The formula pictures of a document, in document order.
QList<QImage> formulaImages(QTextDocument *doc)
{
    QList<QImage> images;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // The picture's name in the text is only a key; the pixels are looked up under it in
            // the document's resources, and a missing one would come back as a null image.
            if (format.isImageFormat())
                images << doc->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()))
                              .value<QImage>();
        }
    }
    return images;
}

// The rows of an image that hold ink.
int inkRows(const QImage &image)
{
    // Spans from the first inked row to the last, gaps included: ink in rows 4 to 15 gives 12. An
    // image without ink keeps first at -1 and gives 0.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class TestMathTypesetter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void formulaBecomesAnImageWithInk();
    void brokenFormulaKeepsItsTex();
    void documentShowsTexUntilTheImageIsReady();
    void missingScriptsFailEveryFormula();
    void stretchedRootIsDrawnWithItsBar();
    void formulaMatchesItsText_data();
    void formulaMatchesItsText();
    void warmUpLoadsTheEngineAheadOfAnyFormula();

private:
    // Kept for the whole run, so a formula asked for in one test is already cached in the next; a
    // test that expects a first request to return nothing needs TeX not used before it.
    std::unique_ptr<MathTypesetter> m_math;
};

void TestMathTypesetter::initTestCase()
{
    // A failure here makes Qt Test skip the other tests, so missing scripts show up as one clear
    // message and not as a row of timeouts.
    m_math = std::make_unique<MathTypesetter>();
    QVERIFY2(m_math->isAvailable(), "MathJax is missing: run scripts/setup.sh");
}

void TestMathTypesetter::formulaBecomesAnImageWithInk()
{
    QSignalSpy ready(m_math.get(), &MathTypesetter::formulasReady);
    // The first request only queues: the engine loads on its own thread (how
    // soon the call returns is measured in bench_math_typesetter).
    QVERIFY(!m_math->image(QStringLiteral("x^2"), false, Qt::black, 20, 2.0));
    QCOMPARE(m_math->typesetCount(), 0);
    QVERIFY(ready.wait(60000));
    const std::optional<QImage> image = m_math->image(QStringLiteral("x^2"), false, Qt::black, 20, 2.0);
    QVERIFY(image && !image->isNull());
    QVERIFY(inkPixels(*image) > 20);
    // Transparent around the glyphs.
    QCOMPARE(qAlpha(image->pixel(0, image->height() - 1)), 0);
    // The typesetting is counted apart from the drawing: one formula in two colours is typeset
    // once and drawn twice.
    QCOMPARE(m_math->typesetCount(), 1);
    const int renders = m_math->renderCount();

    // The second paint comes from the cache; another colour is drawn anew
    // from the same typesetting.
    QVERIFY(m_math->image(QStringLiteral("x^2"), false, Qt::black, 20, 2.0));
    QCOMPARE(m_math->renderCount(), renders);
    const std::optional<QImage> white = m_math->image(QStringLiteral("x^2"), false, Qt::white, 20, 2.0);
    QVERIFY(white);
    QCOMPARE(m_math->renderCount(), renders + 1);
    QCOMPARE(m_math->typesetCount(), 1);
}

void TestMathTypesetter::brokenFormulaKeepsItsTex()
{
    QSignalSpy ready(m_math.get(), &MathTypesetter::formulasReady);
    // Not ready and failed are separate states: right after the request both formulas have no
    // picture, yet neither counts as failed until the engine has answered.
    for (const QString &tex : { QStringLiteral("\\frac{a}"), QStringLiteral("\\nosuchmacro{x}") }) {
        QVERIFY(!m_math->image(tex, false, Qt::black, 20, 2.0));
        QVERIFY(!m_math->failed(tex, false));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_math->failed(QStringLiteral("\\nosuchmacro{x}"), false), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(m_math->failed(QStringLiteral("\\frac{a}"), false), 60000);
    QVERIFY(!m_math->image(QStringLiteral("\\frac{a}"), false, Qt::black, 20, 2.0));

    BuiltDocument built
        = buildMarkdownDocument(QStringLiteral("bad $\\frac{a}$ here"), testStyle(), m_math.get());
    // A failed formula is not pending. If it were, a caller that rebuilds until nothing is pending
    // would never finish.
    QCOMPARE(built.pendingFormulas, 0);
    QVERIFY(built.document->toPlainText().contains(QStringLiteral("$\\frac{a}$")));
}

void TestMathTypesetter::documentShowsTexUntilTheImageIsReady()
{
    const QString text = QStringLiteral("Area $\\pi r^2$ and money: costs $5 and $6.");
    BuiltDocument first = buildMarkdownDocument(text, testStyle(), m_math.get());
    // Only the formula is counted: the dollar signs of the two prices must not be taken for a pair
    // of delimiters, which would make it 2.
    QCOMPARE(first.pendingFormulas, 1);
    QVERIFY(first.document->toPlainText().contains(QStringLiteral("$\\pi r^2$")));
    QCOMPARE(imageCount(first.document.get()), 0);
    QSignalSpy ready(m_math.get(), &MathTypesetter::formulasReady);
    // A notice left over from an earlier formula may come first.
    QTRY_VERIFY_WITH_TIMEOUT(
        buildMarkdownDocument(text, testStyle(), m_math.get()).pendingFormulas == 0, 60000);
    QTRY_VERIFY(!ready.isEmpty());
    BuiltDocument second = buildMarkdownDocument(text, testStyle(), m_math.get());
    QCOMPARE(second.pendingFormulas, 0);
    QCOMPARE(imageCount(second.document.get()), 1);
    QVERIFY(second.document->toPlainText().contains(QStringLiteral("costs $5 and $6.")));
}

void TestMathTypesetter::missingScriptsFailEveryFormula()
{
    // A separate instance, so the broken path leaves the shared one alone. The failure is polled
    // for, because it need not be known when the request returns.
    MathTypesetter math(QStringLiteral("/nonexistent/mathjax"));
    QVERIFY(!math.isAvailable());
    QVERIFY(!math.image(QStringLiteral("x"), false, Qt::black, 20, 2.0));
    QTRY_VERIFY_WITH_TIMEOUT(math.failed(QStringLiteral("x"), false), 5000);
}

void TestMathTypesetter::warmUpLoadsTheEngineAheadOfAnyFormula()
{
    MathTypesetter math;
    // Set before the warm-up so that it governs the release that follows. It is also long enough
    // for the polling below to catch the engine while it is loaded.
    math.setIdleRelease(std::chrono::milliseconds(300));
    QVERIFY(!math.engineLoaded());
    math.warmUp();
    QTRY_VERIFY_WITH_TIMEOUT(math.engineLoaded(), 60000);
    QCOMPARE(math.typesetCount(), 0);
    // Loaded without work, it is released after the idle time like after work.
    QTRY_VERIFY_WITH_TIMEOUT(!math.engineLoaded(), 10000);
}

void TestMathTypesetter::stretchedRootIsDrawnWithItsBar()
{
    // A root over a tall body has a stretched sign; its bar spans the body.
    const QString tex = QStringLiteral("\\sqrt{\\frac{1}{n}\\sum_{i=1}^{n}(x_i-y)^2}");
    // This call only queues the formula; the polling after it repeats the same request until the
    // picture is there, and the last call then reads it from the cache.
    QVERIFY(!m_math->image(tex, true, Qt::black, 24, 2.0));
    QTRY_VERIFY_WITH_TIMEOUT(m_math->image(tex, true, Qt::black, 24, 2.0).has_value(), 60000);
    const QImage image = *m_math->image(tex, true, Qt::black, 24, 2.0);
    // The bar runs over the whole body, so its row is inked for most of the width. Without it the
    // longest run would be something short, such as the fraction's line.
    QVERIFY2(longestInkRun(image) > 0.7, qPrintable(QString::number(longestInkRun(image))));
}

void TestMathTypesetter::formulaMatchesItsText_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::addRow("at 1x") << 1.0;
    QTest::addRow("at 1.5x") << 1.5;
    QTest::addRow("at 2x") << 2.0;
}

// A formula in a text: its letters as tall as the text's, drawn at the
// screen's pixel ratio (so its thin strokes are not thinned out when
// painted), in the text's own colour.
void TestMathTypesetter::formulaMatchesItsText()
{
    QFETCH(qreal, dpr);
    RichTextStyle style = testStyle();
    style.text = QColor(0x1C1B1F);
    style.devicePixelRatio = dpr;
    const QString text = QStringLiteral("Inline $x$ here.\n\n$$\\sqrt{\\frac{1}{n}}$$\n\nAfter.");
    QTRY_VERIFY_WITH_TIMEOUT(buildMarkdownDocument(text, style, m_math.get()).pendingFormulas == 0, 60000);
    BuiltDocument built = buildMarkdownDocument(text, style, m_math.get());
    const QList<QImage> images = formulaImages(built.document.get());
    QCOMPARE(images.size(), 2);
    for (const QImage &image : images)
        QCOMPARE(image.devicePixelRatio(), dpr);

    const qreal xHeight = QFontMetricsF(style.font).xHeight();
    // Rows are device pixels, the font's x-height is not: 30 rows at a ratio of 1.5 are a letter
    // of 20. An x has no ascender or descender, so its ink is its x-height.
    const qreal letter = inkRows(images[0]) / dpr;
    QVERIFY2(letter > xHeight * 0.85 && letter < xHeight * 1.2,
        qPrintable(QStringLiteral("x is %1 px tall, the text's x-height %2 px").arg(letter).arg(xHeight)));

    // The display formula painted as the transcript paints it.
    BuiltDocument display
        = buildMarkdownDocument(QStringLiteral("$$\\sqrt{\\frac{1}{n}}$$"), style, m_math.get());
    display.document->setTextWidth(300);
    // At a ratio of 1.5 the canvas is 450 pixels wide for a text width of 300; with the ratio set
    // on it, the painter still works in the document's units.
    QImage canvas((QSizeF(300, display.document->size().height()) * dpr).toSize(), QImage::Format_RGB32);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::white);
    {
        // The painter lives in a block of its own so that painting has ended before the pixels are
        // read.
        QPainter painter(&canvas);
        display.document->drawContents(&painter);
    }
    int darkest = 255;
    QColor darkestColour;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor c = canvas.pixelColor(x, y);
            if (c.lightness() < darkest) {
                darkest = c.lightness();
                darkestColour = c;
            }
        }
    }
    // The darkest pixel is the one most fully covered by a stroke. With red at 28 in the text, 16
    // to 40 passes; a stroke thinned by scaling would mix with the white and come out lighter.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 12; };
    QVERIFY2(near(darkestColour.red(), style.text.red()) && near(darkestColour.green(), style.text.green())
            && near(darkestColour.blue(), style.text.blue()),
        qPrintable(QStringLiteral("darkest %1, text %2").arg(darkestColour.name(), style.text.name())));
}

QTEST_MAIN(TestMathTypesetter)
#include "tst_math_typesetter.moc"
