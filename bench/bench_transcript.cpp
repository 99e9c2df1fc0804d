// The transcript with 1,000 or 10,000 mixed messages (markdown, tables, code,
// tool calls, one formula in ten), offscreen at 800 x 900, with the real
// formula typesetter attached as the chat screen attaches it: showing them up
// to the first paint at the end and up to the first formula on screen, a
// streamed answer arriving one chunk per 30 ms, and painting while
// scrolling, each up to its frame on screen. The memory case reports the
// process's PSS once everything is shown and the formulas are typeset.
#include "bench_memory.h"
#include "bench_texts.h"
#include "common/history_shapes.h"
#include "common/wait_until.h"
#include "content/links.h"
#include "richtext/markdown_document.h"
#include "richtext/math_typesetter.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace {

struct Transcript {
    ChatMessageModel model;
    std::unique_ptr<TranscriptView> view;
    std::unique_ptr<MathTypesetter> math;

    explicit Transcript(bool withMath)
    {
        view = std::make_unique<TranscriptView>(&model);
        if (withMath) {
            math = std::make_unique<MathTypesetter>();
            view->messageDelegate()->setMathSource(math.get());
            QObject::connect(math.get(), &MathTypesetter::formulasReady, view->messageDelegate(),
                &MessageDelegate::onFormulaReady);
        }
        view->resize(800, 900);
        view->show();
    }
    // Renders the visible rows as a frame would.
    void paint() { view->viewport()->grab(); }
    // Starts the typesetting engine ahead of the first formula where the
    // typesetter can (the chat screen does when it is shown).
    void warmUp()
    {
        if (math)
            QMetaObject::invokeMethod(math.get(), "warmUp");
    }
};

// CPU time of the calling (GUI) thread: waiting for events costs none.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Lets the event loop run for a while, idle when there is nothing to do.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs events until a formula has been drawn (or a minute has passed).
void untilFormulaDrawn(const MathTypesetter &math, const QElapsedTimer &since, int renderedBefore)
{
    while (math.renderCount() == renderedBefore && since.elapsed() < 60000)
        runFor(2);
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Counts the viewport's paint events: a streamed update ends with its frame.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Runs events until the viewport's next frame is painted, then what that
// frame left queued; returns the frames painted.
int untilFrame(PaintCounter &counter)
{
    const int before = counter.paints;
    QElapsedTimer wait;
    wait.start();
    while (counter.paints == before && wait.elapsed() < 1000)
        QCoreApplication::processEvents();
    settle();
    return counter.paints - before;
}

// First, so that what the other cases leave in the heap does not count.
void BM_MemoryWithFormulas(benchmark::State &state)
{
    for (auto _ : state) {
        Transcript t(true);
        t.model.setHistory(benchChat(1000));
        t.view->scrollToBottom();
        t.paint();
        // Scroll through everything so every formula is typeset and drawn once.
        QScrollBar *bar = t.view->verticalScrollBar();
        for (int v = bar->maximum(); v >= 0; v -= 600) {
            bar->setValue(v);
            settle();
            t.paint();
        }
        QElapsedTimer wait;
        wait.start();
        bool gaveUp = false;
        QTimer::singleShot(120000, [&gaveUp] { gaveUp = true; });
        waitUntil([&] { return t.math->typesetCount() >= 100 || gaveUp; });
        state.counters["formulas"] = t.math->typesetCount();
        state.counters["typeset_s"] = wait.elapsed() / 1000.0;
        state.counters["pss_mib"] = pssMiB().value_or(-1);
    }
}
BENCHMARK(BM_MemoryWithFormulas)->Unit(benchmark::kSecond)->Iterations(1);

// Showing a chat up to its first frame at the end, and on to the first
// formula on screen (typeset on the typesetter's thread, then drawn in a
// frame of the GUI thread). The typesetter is made fresh, as when a chat
// is first opened. state.range(0): messages.
void BM_FirstPaintAtEnd(benchmark::State &state)
{
    const QList<ChatMessage> history = benchChat(int(state.range(0)));
    double firstFormulaMs = 0;
    double worstFormulaMs = 0;
    for (auto _ : state) {
        Transcript t(true);
        QElapsedTimer timer;
        timer.start();
        t.model.setHistory(history);
        t.view->scrollToBottom();
        t.paint();
        const double paintMs = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(paintMs / 1e3);
        state.counters["layouts"] = t.view->messageDelegate()->layoutCount();
        // A formula is on screen once the frame that drew it has ended.
        untilFormulaDrawn(*t.math, timer, 0);
        const double formulaMs = timer.nsecsElapsed() / 1e6;
        firstFormulaMs += formulaMs;
        worstFormulaMs = std::max(worstFormulaMs, formulaMs);
    }
    state.counters["first_formula_ms"] = firstFormulaMs / state.iterations();
    state.counters["first_formula_worst_ms"] = worstFormulaMs;
}
BENCHMARK(BM_FirstPaintAtEnd)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// An answer with a formula arriving in an open chat, up to the formula on
// screen. The typesetter was made when the chat was shown, 1.5 s earlier
// (the user typing the question), and started its engine then if it can.
void BM_FirstFormulaOfAnswer(benchmark::State &state)
{
    QList<ChatMessage> history = benchChat(20, false);
    double worst = 0;
    for (auto _ : state) {
        Transcript t(true);
        t.warmUp();
        t.model.setHistory(history);
        t.view->scrollToBottom();
        t.paint();
        runFor(1500);
        QList<ChatMessage> answered = history;
        answered.append(ChatMessage::text(QStringLiteral("answer"),
            QStringLiteral("The mean is $\\bar x = \\frac{1}{n}\\sum_{i=1}^{n} x_i$ over the week."),
            ChatRole::assistant));
        QElapsedTimer timer;
        timer.start();
        t.model.setHistory(answered);
        untilFormulaDrawn(*t.math, timer, 0);
        const double ms = timer.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_FirstFormulaOfAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A streamed answer, one chunk of 24 characters per 30 ms as a model sends it, each up to its
// frame on screen. Per chunk the GUI thread's CPU time over the whole 30 ms
// (the model's update, layouts, the paint, and any work a timer put off to
// later in that time) is the iteration time; frame_ms is the time from the
// chunk to its frame. state.range(0): characters of the answer already
// streamed before the timed chunks (paragraphs, a list and code, as a long
// answer has them).
void BM_StreamedUpdate(benchmark::State &state)
{
    QList<ChatMessage> history = benchChat(1000);
    // The whole answer as the model writes it; the timed chunks are its next
    // 24 characters each, so they carry its paragraphs, lists and code too.
    QString whole = history.last().content;
    const qsizetype streamed = whole.size() + state.range(0);
    for (int part = 0; whole.size() < streamed + 300 * 24; ++part) {
        whole += part % 3 == 2
            ? QStringLiteral("\n\n```cpp\nint mean(int a, int b) { return (a + b) / 2; } // part %1\n```\n\n")
                  .arg(part)
            : QStringLiteral(
                "\n\nPart %1 looks at the **readings** of the stations, with `code` and a list:\n\n"
                "- the first point of part %1\n- the second point, a little longer than the first\n\n"
                "A paragraph that wraps over a few lines of the bubble so that the layout has work.")
                  .arg(part);
    }
    history.last().content = whole.left(streamed);
    Transcript t(true);
    t.model.setHistory(history);
    t.view->scrollToBottom();
    t.paint();
    settle();
    PaintCounter counter;
    t.view->viewport()->installEventFilter(&counter);
    int chunk = 0;
    int frames = 0;
    double worst = 0;
    double frameMs = 0;
    double worstFrame = 0;
    const int layoutsBefore = t.view->messageDelegate()->layoutCount();
    QElapsedTimer pace;
    pace.start();
    for (auto _ : state) {
        history.last().content = whole.left(streamed + 24 * ++chunk);
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = threadCpuMs();
        const qint64 due = pace.elapsed() + 30;
        t.model.setHistory(history);
        frames += untilFrame(counter);
        const double frame = timer.nsecsElapsed() / 1e6;
        frameMs += frame;
        worstFrame = std::max(worstFrame, frame);
        // The rest of the 30 ms: the GUI thread handles what comes up.
        runFor(int(due - pace.elapsed()));
        const double cpu = threadCpuMs() - cpu0;
        worst = std::max(worst, cpu);
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_FRAMES") && cpu > 4)
            fprintf(stderr, "slow chunk %d: %.1f ms GUI, frame %.1f ms, %d characters\n", chunk, cpu, frame,
                int(history.last().content.size()));
        state.SetIterationTime(cpu / 1e3);
    }
    state.counters["worst_ms"] = worst;
    state.counters["frame_ms"] = frameMs / state.iterations();
    state.counters["frame_worst_ms"] = worstFrame;
    state.counters["paints_per_chunk"] = double(frames) / state.iterations();
    // Below 1 when a long answer is laid out less often than it changes.
    state.counters["layouts_per_chunk"]
        = double(t.view->messageDelegate()->layoutCount() - layoutsBefore) / state.iterations();
}
BENCHMARK(BM_StreamedUpdate)
    ->Arg(0)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// A history whose new and old ids alternate (a restored chat over the one on
// screen), or whose order turned round (every row moves up), published over
// the one shown: placed in one walk, so four times the ids take about four
// times as long. Only the second publication is timed; the model and the
// history it replaces are made beforehand. state.range(0): ids.
void BM_InterleavedPublication(benchmark::State &state, const char *change)
{
    const Publications p = interleavedPublications(QString::fromLatin1(change), int(state.range(0)));
    for (auto _ : state) {
        auto model = std::make_unique<ChatMessageModel>();
        model->setHistory(p.before);
        QElapsedTimer timer;
        timer.start();
        model->setHistory(p.after);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(model->rowCount());
    }
}
BENCHMARK_CAPTURE(BM_InterleavedPublication, inserted, "inserted")
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterleavedPublication, removed, "removed")
    ->Arg(2500)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterleavedPublication, swapped, "swapped")
    ->Arg(2500)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterleavedPublication, reversed, "kept reversed")
    ->Arg(2500)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Scrolling up by 120 px per frame from the end, formulas typeset as they
// come into view. state.range(0): messages.
void BM_ScrollPaint(benchmark::State &state)
{
    Transcript t(true);
    t.model.setHistory(benchChat(int(state.range(0))));
    t.view->scrollToBottom();
    t.paint();
    settle();
    QScrollBar *bar = t.view->verticalScrollBar();
    PaintCounter counter;
    t.view->viewport()->installEventFilter(&counter);
    double worst = 0;
    int slow = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(bar->value() - 120);
        untilFrame(counter);
        const double ms = timer.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        slow += ms > 16 ? 1 : 0;
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_FRAMES") && ms > 16)
            fprintf(stderr, "slow frame at %d: %.1f ms\n", bar->value(), ms);
        state.SetIterationTime(ms / 1e3);
        if (bar->value() == 0)
            bar->setValue(bar->maximum());
    }
    state.counters["worst_ms"] = worst;
    state.counters["over_16ms"] = slow;
}
BENCHMARK(BM_ScrollPaint)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

// One paragraph of bracketed addresses (each a link of its own), made into a
// document and laid out at the bubble's width, at two sizes four times apart.
// Every link the importer and the styling inserted laid the paragraph out
// again. state.range(0): characters.
void BM_LinkHeavyParagraph(benchmark::State &state)
{
    QString text;
    for (int i = 0; text.size() < state.range(0); ++i) {
        const QString url = QStringLiteral("http://e.x/%1/").arg(i);
        text += QLatin1Char('[') + url + QStringLiteral("] ") + url + QLatin1Char(' ');
    }
    RichTextStyle style;
    for (auto _ : state) {
        BuiltDocument built = buildMarkdownDocument(ChatContent::_autoLinkifyUrls(text), style, nullptr);
        built.document->setTextWidth(600);
        benchmark::DoNotOptimize(built.document->documentLayout()->documentSize().height());
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_LinkHeavyParagraph)->Arg(11000)->Arg(44000)->Unit(benchmark::kMillisecond);

// A table of `rows` rows and `columns` columns of short cells.
QString markdownTable(qsizetype rows, qsizetype columns)
{
    QString text = QStringLiteral("Intro.\n\n");
    for (qsizetype c = 0; c < columns; ++c)
        text += QStringLiteral("| h%1 ").arg(c);
    text += QStringLiteral("|\n") + QStringLiteral("|---").repeated(int(columns)) + QStringLiteral("|\n");
    for (qsizetype r = 0; r < rows; ++r) {
        for (qsizetype c = 0; c < columns; ++c)
            text += QStringLiteral("| r%1c%2 ").arg(r).arg(c);
        text += QStringLiteral("|\n");
    }
    return text + QStringLiteral("\nAfter.\n");
}

// One answer's markdown made and laid out at the bubble's width as the
// transcript does: in pieces where markdownPieceEnds cuts it, each piece on
// its own (a slice of the window's time). Counters: the pieces, and the
// longest one piece took (the longest the window is held).
void layOutInPieces(benchmark::State &state, const QString &text)
{
    RichTextStyle style;
    style.maxImageWidth = 600;
    double longest = 0;
    qsizetype pieces = 0;
    for (auto _ : state) {
        QList<MarkdownCutTable> tables;
        const QList<qsizetype> ends = markdownPieceEnds(text, 200, kLongestLinePiece, &tables);
        pieces = ends.size() + 1;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= ends.size(); ++i) {
            const qsizetype end = i < ends.size() ? ends[i] : text.size();
            QElapsedTimer piece;
            piece.start();
            const std::optional<MarkdownTablePiece> table = markdownTablePiece(text, tables, start);
            BuiltDocument built = buildMarkdownDocument(
                text.mid(start, end - start), style, nullptr, nullptr, table ? &*table : nullptr);
            built.document->setTextWidth(600);
            benchmark::DoNotOptimize(built.document->documentLayout()->documentSize().height());
            longest = std::max(longest, piece.nsecsElapsed() / 1e6);
            start = end;
        }
    }
    state.counters["pieces"] = double(pieces);
    state.counters["longest_piece_ms"] = longest;
    state.counters["chars"] = double(text.size());
}

// The same answer made in one document, as the transcript made a table
// before it was cut: the toolkit's reader takes time growing with the
// square of the rows. state.range(0): rows.
void BM_TableRowsWhole(benchmark::State &state)
{
    const QString text = markdownTable(state.range(0), 3);
    RichTextStyle style;
    style.maxImageWidth = 600;
    for (auto _ : state) {
        BuiltDocument built = buildMarkdownDocument(text, style, nullptr);
        built.document->setTextWidth(600);
        benchmark::DoNotOptimize(built.document->documentLayout()->documentSize().height());
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_TableRowsWhole)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);

// The quote bars and code wrap marks of one long text (state.range(0)
// sections of a paragraph, a quote and a wrapped code line, laid out 700 px
// wide) painted for a clip one window high in its middle, as a paint of the
// transcript asks for them; ratio_to_draw against drawing the text itself
// in the same clip, timed in the same run.
void BM_DecorationsInClip(benchmark::State &state)
{
    QString markdown;
    for (int part = 0; part < state.range(0); ++part)
        markdown += QStringLiteral("Part %1 of the text.\n\n> a quoted line\n\n```js\nconst route = "
                                   "planRoute(start, finish, { avoid: tolls, prefer: scenic, via: the narrow "
                                   "roads of the valley });\n```\n\n")
                        .arg(part);
    RichTextStyle style;
    style.font = QApplication::font();
    style.monoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const BuiltDocument built = buildMarkdownDocument(markdown, style, nullptr);
    QTextDocument *doc = built.document.get();
    doc->setTextWidth(700);
    const qreal height = doc->size().height();
    const QRectF clip(0, height / 2, 700, 900);
    QImage image(700, 900, QImage::Format_ARGB32_Premultiplied);
    const auto timed = [&](const auto &paint) {
        QPainter painter(&image);
        painter.translate(0, -clip.top());
        const double start = threadCpuMs();
        paint(painter);
        return threadCpuMs() - start;
    };
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    double draw = 0;
    double decorations = 0;
    for (auto _ : state) {
        draw += timed([&](QPainter &painter) { doc->documentLayout()->draw(&painter, ctx); });
        const double ms = timed([&](QPainter &painter) {
            paintQuoteBars(&painter, doc, clip, Qt::blue);
            paintCodeWraps(&painter, doc, clip, Qt::red);
        });
        decorations += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["blocks"] = doc->blockCount();
    state.counters["draw_ms"] = draw / double(state.iterations());
    state.counters["ratio_to_draw"] = draw > 0 ? decorations / draw : 0;
}
BENCHMARK(BM_DecorationsInClip)
    ->Arg(500)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// A table of many rows in the transcript's pieces. state.range(0): rows.
void BM_TableRowsInPieces(benchmark::State &state)
{
    layOutInPieces(state, markdownTable(state.range(0), 3));
}
BENCHMARK(BM_TableRowsInPieces)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

// A table of many columns in the transcript's pieces (shown as its text).
// state.range(0): columns.
void BM_TableColumnsInPieces(benchmark::State &state)
{
    layOutInPieces(state, markdownTable(2, state.range(0)));
}
BENCHMARK(BM_TableColumnsInPieces)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
