// A large paste into the chat's input, as the user's Ctrl+V makes it: the
// real chat screen and input bar (offscreen, 1100 x 760), the clipboard
// holding 1 MB of text, the editor's paste, up to the frame that shows it.
// The time is the GUI thread's wall time from the paste to that frame;
// clear_ms is Ctrl+A and Backspace afterwards, up to their frame. The
// reference, timed in the same run, is a plain QPlainTextEdit of the same size
// taking the same 1 MB the same way; ratio_to_plain compares each case with
// the plain editor given the same text (one line with one line, short lines
// with short lines).
// BM_InputPaste10MB pastes 10 MB the same way and follows it until the bar
// has settled (the text in the controller, the send button on, 300 ms
// after the frame): gui_ms is the GUI thread's CPU time for all of it,
// stall_ms the longest time the window could not answer (a 5 ms probe
// timer's longest gap, less its 5 ms), frame_ms the wall time to the frame
// that shows the paste. The reference, timed in the same run, is one pass
// over the text (a copy into fresh memory and a count of its line breaks):
// ratio_to_pass is gui_ms against it.
// BM_SendAfterPaste10MB then presses Send on the 10 MB, with a model set up
// whose server (the provider fake) runs in a thread of its own: turn_ms from
// the press until the engine's turn is under way, first_byte_ms and
// request_ms until the request's first byte and its last reached the server,
// gui_ms the GUI thread's CPU time up to the last byte, stall_ms the
// longest stall then, ratio_to_pass as above.
#include "bench_stall_probe.h"
#include "chat/chat_service.h"
#include "common/chat_app_env.h"
#include "common/memory_platform.h"
#include "core/logger.h"
#include "fakes/provider_fake.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/chat_screen_dialogs.h"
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
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

#include <pthread.h>

namespace {

constexpr int PasteChars = 1024 * 1024;
constexpr int LargePasteChars = 10 * 1024 * 1024;

// 1 MB (or size) as users paste it: base64 on one line (no line breaks, few
// places a line may wrap), or a log of short lines.
QString pasteText(bool oneLine, qsizetype size = PasteChars)
{
    if (oneLine) {
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char &c : data)
            c = char(random.bounded(256));
        return QString::fromLatin1(data.toBase64().left(size));
    }
    QString text;
    text.reserve(size + 128);
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("%1: a copied log line with a few words on it, as long as most are\n")
                    .arg(i, 6);
    text.truncate(size);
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

// One plain pass over the text, the reference: a copy into fresh memory
// and a count of its line breaks; the mean of three, in ms of CPU.
double onePassMs(const QString &text)
{
    const clockid_t clock = thisThreadClock();
    double total = 0;
    qsizetype breaks = 0;
    for (int i = 0; i < 3; ++i) {
        const double start = cpuMsOf(clock);
        QString copy(text.constData(), text.size());
        breaks += copy.count(QLatin1Char('\n'));
        total += cpuMsOf(clock) - start;
    }
    benchmark::DoNotOptimize(breaks);
    return total / 3;
}

// The real chat screen on the app, shown offscreen at 1100 x 760.
struct Screen {
    QTemporaryDir dir;
    ChatAppEnv env;
    std::unique_ptr<AppShell> window;

    QString make(const ProviderFake *provider = nullptr)
    {
        useMemoryPlatform(dir.path());
        if (!env.make({}, provider))
            return QStringLiteral("no app");
        window = std::make_unique<AppShell>();
        window->start(*env.app);
        window->resize(1100, 760);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return QStringLiteral("the window was not shown");
        return {};
    }
    ~Screen()
    {
        window.reset();
        env.tearDown();
    }
    MultimediaInputWidget *bar() const { return window->chatScreen()->input().bar; }
    StepTextEdit *edit() const { return bar()->findChild<StepTextEdit *>(QStringLiteral("stepText")); }

    // Pastes text as Ctrl+V does; the GUI thread's CPU from the paste until
    // the bar has settled, the longest stall then and the wall time to the
    // frame showing it. An empty failure when it went well.
    struct Paste {
        double guiMs = 0;
        double stallMs = 0;
        double frameMs = 0;
        QString failure;
    };
    Paste paste(const QString &text)
    {
        Paste out;
        StepTextEdit *field = edit();
        if (!field) {
            out.failure = QStringLiteral("no input");
            return out;
        }
        field->setFocus();
        QGuiApplication::clipboard()->setText(text);
        PaintCounter counter;
        field->viewport()->installEventFilter(&counter);
        const clockid_t clock = thisThreadClock();
        StallProbe probe;
        probe.start();
        QElapsedTimer start;
        start.start();
        const double cpu0 = cpuMsOf(clock);
        field->paste();
        out.frameMs = untilFrame(counter, start);
        const bool settled = runUntil([&] {
            return bar()->textController().text().size() == text.size() && bar()->sendButton()->isEnabled();
        });
        runFor(300);
        out.guiMs = cpuMsOf(clock) - cpu0;
        out.stallMs = probe.stop();
        field->viewport()->removeEventFilter(&counter);
        if (!settled || bar()->textController().text() != text)
            out.failure = QStringLiteral("the paste did not arrive whole");
        return out;
    }

    // Ctrl+A and Backspace, until the controller is empty.
    bool clear()
    {
        StepTextEdit *field = edit();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        const bool emptied = runUntil([&] { return bar()->textController().text().isEmpty(); });
        runFor(100);
        return emptied;
    }
};

// state.range(0): 1 for one line, 0 for short lines.
void BM_InputPaste10MB(benchmark::State &state)
{
    const QString text = pasteText(state.range(0) == 1, LargePasteChars);
    const double pass = onePassMs(text);
    Screen screen;
    if (const QString failure = screen.make(); !failure.isEmpty()) {
        state.SkipWithError(qPrintable(failure));
        return;
    }
    double gui = 0;
    double stall = 0;
    double frame = 0;
    for (auto _ : state) {
        const Screen::Paste paste = screen.paste(text);
        if (!paste.failure.isEmpty()) {
            state.SkipWithError(qPrintable(paste.failure));
            return;
        }
        gui += paste.guiMs;
        stall = std::max(stall, paste.stallMs);
        frame += paste.frameMs;
        state.SetIterationTime(paste.guiMs / 1e3);
        if (!screen.clear()) {
            state.SkipWithError("the input was not emptied");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["gui_ms"] = gui / n;
    state.counters["stall_ms"] = stall;
    state.counters["frame_ms"] = frame / n;
    state.counters["pass_ms"] = pass;
    state.counters["ratio_to_pass"] = pass > 0 ? gui / n / pass : 0;
}
BENCHMARK(BM_InputPaste10MB)
    ->ArgName("one_line")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The provider fake in a thread of its own: its reading of a request of
// megabytes is not the window's. Notes when each chat request's first and
// last bytes came, and the GUI thread's CPU time at the last.
class ServerThread
{
public:
    explicit ServerThread(clockid_t guiClock)
        : m_guiClock(guiClock)
    {
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_fake = new ProviderFake;
                m_fake->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Taken."));
                m_fake->defaultOutcome.pieceCount = 1;
                m_listening = m_fake->listen();
                QObject::connect(&m_fake->server(), &ScriptedHttpServer::requestStarted, m_fake,
                    [this](const QByteArray &first) {
                        if (first.contains("/chat/completions"))
                            m_firstNs = nowNs();
                    });
                QObject::connect(&m_fake->server(), &ScriptedHttpServer::requestReceived, m_fake,
                    [this](const RecordedRequest &request) {
                        if (request.path.endsWith("/chat/completions")) {
                            m_wholeGuiMs = cpuMsOf(m_guiClock);
                            m_wholeNs = nowNs();
                            m_bodyBytes = request.body.size();
                            ++m_requests;
                        }
                    });
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_anchor, [this] { delete m_fake; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    const ProviderFake &fake() const { return *m_fake; }

    static qint64 nowNs()
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    std::atomic<qint64> m_firstNs { 0 };
    std::atomic<qint64> m_wholeNs { 0 };
    std::atomic<double> m_wholeGuiMs { 0 };
    std::atomic<qint64> m_bodyBytes { 0 };
    std::atomic<int> m_requests { 0 };

private:
    clockid_t m_guiClock;
    QThread m_thread;
    QObject m_anchor; // lives in the server's thread: what is invoked on it runs there
    ProviderFake *m_fake = nullptr;
    bool m_listening = false;
};

void BM_SendAfterPaste10MB(benchmark::State &state)
{
    const QString text = pasteText(true, LargePasteChars);
    const double pass = onePassMs(text);
    const clockid_t guiClock = thisThreadClock();
    ServerThread server(guiClock);
    if (!server.listening()) {
        state.SkipWithError("no model server");
        return;
    }
    Screen screen;
    if (const QString failure = screen.make(&server.fake()); !failure.isEmpty()) {
        state.SkipWithError(qPrintable(failure));
        return;
    }
    // The model dialog that a start without a model opens is put away; the
    // model is set up as a saved configuration would.
    ChatScreen *chat = screen.window->chatScreen();
    runUntil([&] { return chat->dialogs()->modelDialog() != nullptr; }, 10000);
    if (QDialog *dialog = chat->dialogs()->modelDialog())
        dialog->reject();
    LLMService &llm = screen.env.app->llmService();
    bool configured = false;
    llm.connectProvider(LLMProvider::openaiCompatible,
           { .model = QStringLiteral("gpt-4o"), .url = server.fake().openAIBaseUrl(), .persist = false })
        .then([&] { configured = true; });
    ChatService &engine = screen.env.app->chatService();
    if (!runUntil([&] { return configured && engine.isConversationPrimed(); })) {
        state.SkipWithError("the model was not set up");
        return;
    }
    runFor(1500); // no priming timer left running
    double turnMs = 0, firstMs = 0, requestMs = 0, gui = 0, stall = 0;
    for (auto _ : state) {
        if (const Screen::Paste paste = screen.paste(text); !paste.failure.isEmpty()) {
            state.SkipWithError(qPrintable(paste.failure));
            return;
        }
        const int requests = server.m_requests;
        StallProbe probe;
        probe.start();
        const qint64 clicked = ServerThread::nowNs();
        const double cpu0 = cpuMsOf(guiClock);
        QTest::mouseClick(screen.bar()->sendButton(), Qt::LeftButton);
        qint64 underWay = engine.processingType() != ProcessingType::none ? ServerThread::nowNs() : 0;
        const bool sent = runUntil([&] {
            if (!underWay && engine.processingType() != ProcessingType::none)
                underWay = ServerThread::nowNs();
            return server.m_requests > requests;
        });
        const double stalled = probe.stop();
        if (!sent || server.m_bodyBytes < text.size()) {
            state.SkipWithError("the request did not reach the server whole");
            return;
        }
        turnMs += double(underWay - clicked) / 1e6;
        firstMs += double(server.m_firstNs - clicked) / 1e6;
        requestMs += double(server.m_wholeNs - clicked) / 1e6;
        gui += server.m_wholeGuiMs - cpu0;
        stall = std::max(stall, stalled);
        state.SetIterationTime((server.m_wholeGuiMs - cpu0) / 1e3);
        if (!runUntil([&] { return engine.processingType() == ProcessingType::none; })) {
            state.SkipWithError("the turn did not end");
            return;
        }
        bool cleared = false;
        engine.clearChat().then([&] { cleared = true; });
        runUntil([&] { return cleared; });
        runFor(300);
    }
    const double n = double(state.iterations());
    state.counters["turn_ms"] = turnMs / n;
    state.counters["first_byte_ms"] = firstMs / n;
    state.counters["request_ms"] = requestMs / n;
    state.counters["gui_ms"] = gui / n;
    state.counters["stall_ms"] = stall;
    state.counters["pass_ms"] = pass;
    state.counters["ratio_to_pass"] = pass > 0 ? gui / n / pass : 0;
}
BENCHMARK(BM_SendAfterPaste10MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
