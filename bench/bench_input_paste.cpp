// A large paste into the chat's input, as the user's Ctrl+V makes it: the
// real chat screen and input bar (offscreen, 1100 x 760), the clipboard
// holding 1 MB of text, the editor's paste, up to the frame that shows it.
// The time is the GUI thread's wall time from the paste to that frame;
// clear_ms is Ctrl+A and Backspace afterwards, up to their frame. The
// reference, timed in the same run, is a plain QPlainTextEdit of the same size
// taking the same 1 MB the same way; ratio_to_plain compares each case with
// the plain editor given the same text (one line with one line, short lines
// with short lines).
#include "common/chat_app_env.h"
#include "common/memory_platform.h"
#include "core/logger.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int PasteChars = 1024 * 1024;

// 1 MB as users paste it: base64 on one line (no line breaks, few places a
// line may wrap), or a log of short lines.
QString pasteText(bool oneLine)
{
    if (oneLine) {
        QByteArray data(PasteChars, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char &c : data)
            c = char(random.bounded(256));
        return QString::fromLatin1(data.toBase64().left(PasteChars));
    }
    QString text;
    text.reserve(PasteChars + 128);
    for (int i = 0; text.size() < PasteChars; ++i)
        text += QStringLiteral("%1: a copied log line with a few words on it, as long as most are\n")
                    .arg(i, 6);
    text.truncate(PasteChars);
    return text;
}

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Runs events until the widget's next frame is painted and what it left
// queued is done; the wall time in ms since start.
double untilFrame(PaintCounter &counter, const QElapsedTimer &start)
{
    const int before = counter.paints;
    while (counter.paints == before && start.elapsed() < 120000)
        QCoreApplication::processEvents();
    const double ms = start.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    return ms;
}

// The plain editor's mean per shape: [0] short lines, [1] one line.
double g_plainMs[2] = { 0, 0 };

// A plain editor taking the 1 MB from the clipboard; state.range(0) as below.
void BM_PlainEditorPaste(benchmark::State &state)
{
    const QString text = pasteText(state.range(0) == 1);
    double total = 0;
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(900, 120);
        edit.show();
        if (!QTest::qWaitForWindowExposed(&edit)) {
            state.SkipWithError("the editor was not shown");
            return;
        }
        edit.setFocus();
        QGuiApplication::clipboard()->setText(text);
        PaintCounter counter;
        edit.viewport()->installEventFilter(&counter);
        QElapsedTimer start;
        start.start();
        edit.paste();
        const double ms = untilFrame(counter, start);
        total += ms;
        state.SetIterationTime(ms / 1e3);
    }
    g_plainMs[state.range(0) == 1 ? 1 : 0] = total / double(state.iterations());
}
BENCHMARK(BM_PlainEditorPaste)
    ->ArgName("one_line")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// state.range(0): 1 for one line, 0 for short lines.
void BM_InputPaste(benchmark::State &state)
{
    const QString text = pasteText(state.range(0) == 1);
    QTemporaryDir dir;
    useMemoryPlatform(dir.path());
    ChatAppEnv env;
    if (!env.make()) {
        state.SkipWithError("no app");
        return;
    }
    auto window = std::make_unique<AppShell>();
    window->start(*env.app);
    window->resize(1100, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        state.SkipWithError("the window was not shown");
        return;
    }
    MultimediaInputWidget *bar = window->chatScreen()->input().bar;
    double clearMs = 0;
    double total = 0;
    for (auto _ : state) {
        auto *edit = bar->findChild<StepTextEdit *>(QStringLiteral("stepText"));
        if (!edit) {
            state.SkipWithError("no input");
            return;
        }
        edit->setFocus();
        QGuiApplication::clipboard()->setText(text);
        PaintCounter counter;
        edit->viewport()->installEventFilter(&counter);
        QElapsedTimer start;
        start.start();
        edit->paste();
        const double ms = untilFrame(counter, start);
        total += ms;
        state.SetIterationTime(ms / 1e3);
        if (bar->textController().text() != text) {
            state.SkipWithError("the paste did not arrive whole");
            return;
        }
        // The user takes it back out.
        QElapsedTimer clear;
        clear.start();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        clearMs += untilFrame(counter, clear);
        if (!bar->textController().text().isEmpty()) {
            state.SkipWithError("the input was not emptied");
            return;
        }
    }
    const double mean = total / double(state.iterations());
    state.counters["clear_ms"] = clearMs / double(state.iterations());
    if (const double plain = g_plainMs[state.range(0) == 1 ? 1 : 0]; plain > 0)
        state.counters["ratio_to_plain"] = mean / plain;
    window.reset();
    env.tearDown();
}
BENCHMARK(BM_InputPaste)
    ->ArgName("one_line")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    appLogger().setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
