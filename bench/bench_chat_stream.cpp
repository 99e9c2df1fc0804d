// A streamed answer in the real chat screen, as a user meets it: the
// program's start-up sequence and window on an X server, signed in through
// the login card against the account cloud fake, the model set up in the
// model dialog, the prompt typed into the input and sent with the send
// button. The model server is the provider fake in a process of its own
// (journey_fakes), so its writing costs the program nothing.
//
// BM_LiveStream: an answer with formulas, code and tables arrives 24
// characters at a time, one piece every 30 ms after the first (the server
// paces against the stream's start, so a late piece does not delay the
// rest), on a protocol whose pieces reach the engine as they are read (the
// Messages API). Reported per chunk: the GUI thread's CPU time from one
// chunk's arrival in the engine to the next one's (mean, p90, worst; the time
// is the iteration time), the row updates of the transcript per chunk,
// chunk-to-screen (from the server's write of the piece, on the monotonic
// clock both processes share, to the end of the first transcript paint
// showing its text; median, p90 and worst), and the server's mean gap
// between two pieces.
// BM_WholeReplyBurst: a 200 KB answer on the OpenAI-compatible protocol,
// whose reply is read whole and then handed on as a burst of 24-character
// chunks; the answer of formulas, code and tables (kind 0), or of prose
// paragraphs as the long-answer journey sends (kind 1). Reported: the
// longest time the window could not answer (a 5 ms probe timer's longest
// gap, less its 5 ms).
// Also reported: to_screen_ms, from the click on send to the end of the
// first transcript paint that shows the whole answer laid out,
// written_to_engine_ms, from the server's write of the whole stream to the
// whole answer in the engine, partial_paints, the paints before the
// whole answer's that showed a part of it, and send_to_request_ms, from the
// press on send to the first byte of the model request at the server, with
// send_to_request_gui_ms, the GUI thread's CPU time in between.
// BM_WholeReplyMemory: the same 200 KB answer eight times in a row in one
// chat; the process's resident memory after each (malloc_trim first), and the
// allocator's blocks in use (what is held, without the free memory a worker
// thread's arena keeps resident).
// Both compare with laying out and painting the final answer once in the
// same window right after: BM_LiveStream's ratio_to_once is its mean GUI
// time per chunk against that layout's GUI time; BM_WholeReplyBurst's
// ratio_to_once is the turn's GUI time against it, and its
// blocked_ratio_to_once the turn's longest stall against the layout's.
// BM_OutsideTextStall: outside text in the shapes that once took time
// growing faster than the text, each through the real screen that reads it
// (see its comment); reported: the longest time the window could not answer.
//
// Run it in an X server of its own, as the journeys run:
//   tests/journeys/run_in_xvfb.sh build-rel/bench/bench_chat_stream
#include "bench_program.h"
#include "bench_stall_probe.h"
#include "bench_texts.h"
#include "chat/chat_service.h"
#include "common/memory_platform.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "account/palvaneai_auth_provider.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"
#include "ui/widgets/sub_prompt_list_editor.h"
#include "core/platform/file_dialogs.h"
#include "core/task_start.h"

#include "bench_memory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>
#include <malloc.h>
#include <vector>

using namespace Journey;

namespace {

// CPU time of the calling (GUI) thread: waiting for events costs none; the
// formula typesetter's own thread is not in it.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The monotonic clock in ns, as the fakes' process reads it.
qint64 monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Ends of the paints of one widget (monotonic ns), with what a probe read at
// each.
class PaintWatch
{
public:
    QWidget *widget = nullptr;
    std::function<qsizetype()> probe;
    std::vector<std::pair<qint64, qsizetype>> paints;

    void painted(QObject *receiver, QEvent *event)
    {
        if (widget && receiver == widget && event->type() == QEvent::Paint)
            paints.emplace_back(monotonicNs(), probe ? probe() : 0);
    }
};

PaintWatch *g_watch = nullptr;

// When set, the GUI thread's CPU time (ms) at the end of each event it
// handles, with when (monotonic ns): the time it spent up to a moment
// another process saw.
std::vector<std::pair<qint64, double>> *g_cpuTrace = nullptr;

// Sees each event after it was handled: a paint has ended when notify returns.
class WatchingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // DOVRELAI_BENCH_EVENTS=<ms>: each event handled for longer, listed.
        static const int listFrom = qEnvironmentVariableIntValue("DOVRELAI_BENCH_EVENTS");
        const qint64 start = listFrom > 0 ? monotonicNs() : 0;
        const int type = event->type();
        const QPointer<QObject> alive(receiver); // an event may delete its receiver
        const bool handled = QApplication::notify(receiver, event);
        if (g_watch)
            g_watch->painted(receiver, event);
        if (g_cpuTrace && QThread::currentThread() == thread())
            g_cpuTrace->emplace_back(monotonicNs(), threadCpuMs());
        if (listFrom > 0) {
            const double ms = double(monotonicNs() - start) / 1e6;
            if (ms >= listFrom && alive) {
                const QObject *parent = receiver->parent();
                fprintf(stderr, "event %d to %s '%s' (in %s) at %.1f: %.1f ms\n", type,
                    receiver->metaObject()->className(), qPrintable(receiver->objectName()),
                    parent ? parent->metaObject()->className() : "-", double(start) / 1e6, ms);
            }
        }
        return handled;
    }
};

// An answer of the kind the stream carries: prose with inline formulas,
// display formulas, code and tables.
QString mathAnswer(qsizetype size)
{
    const QString block = QStringLiteral(
        "### Station %1\n\n"
        "The mean over the week is $\\bar{x}_{%1} = \\frac{1}{n}\\sum_{i=1}^{n} x_i$ and the spread "
        "$\\sigma = \\sqrt{\\frac{1}{n-1}\\sum (x_i - \\bar{x})^2}$, both in °C.\n\n"
        "$$T(t) = T_0 + A \\sin\\left(\\frac{2\\pi t}{24}\\right)$$\n\n"
        "| Day | Min | Max | Rain |\n|---|---|---|---|\n| Mon | 4.%1 | 12.1 | 0.2 |\n"
        "| Tue | 5.0 | 13.4 | 1.%1 |\n\n"
        "```python\ndef mean(values):\n    # station %1\n    return sum(values) / len(values)\n```\n\n");
    QString out;
    for (int i = 0; out.size() < size; ++i)
        out += block.arg(i);
    out.truncate(size);
    return out;
}

// Prose paragraphs, one line each, as the long-answer journey's model sends.
QString proseAnswer(qsizetype size)
{
    QString out;
    for (int line = 1; out.size() < size; ++line)
        out += QStringLiteral(
            "Line %1 of the long answer, with words enough to fill a good part of a row.\n\n")
                   .arg(line);
    out.truncate(size);
    return out;
}

struct Session {
    QTemporaryDir dir;
    Fakes fakes;
    std::unique_ptr<RunningApp> running;

    ~Session()
    {
        if (running && running->app) {
            bool done = false;
            shutdownApplication(running.get()).then([&] { done = true; });
            if (!QTest::qWaitFor([&] { return done; }, kWaitMs))
                fprintf(stderr, "the program did not shut down in time\n");
        }
        running.reset();
    }

    // The program started, signed in and set up on the OpenAI-compatible
    // protocol, as a user does it; empty when it went well. beforeSignIn
    // sets the fakes up before the program connects to them.
    QString start(const std::function<bool(Fakes &)> &beforeSignIn = {})
    {
        useMemoryPlatform(dir.path());
        if (!fakes.start())
            return QStringLiteral("the fakes did not start");
        if (beforeSignIn && !beforeSignIn(fakes))
            return QStringLiteral("the fakes took no set-up");
        PalvaneAIConfig::clearOverrides();
        Platform::preferences().setValue(QString::fromLatin1(kCloudOriginKey), fakes.cloud);
        Platform::preferences().setValue(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey),
            QStringLiteral("demo@palvane.online"));
        running = std::make_unique<RunningApp>();
        StartupOptions options;
        options.startLocationFix = false;
        bool started = false;
        startApplication(running.get(), options).then([&] { started = true; });
        if (!QTest::qWaitFor([&] { return started; }, kWaitMs))
            return QStringLiteral("the start-up did not finish");
        LLMEndpoints endpoints;
        endpoints.of(LLMProvider::openai).baseUrl = fakes.model;
        endpoints.of(LLMProvider::claude).baseUrl = fakes.base;
        running->app->llmService().setEndpoints(endpoints);
        running->window->resize(1100, 760);
        if (!QTest::qWaitForWindowExposed(running->window.get()))
            return QStringLiteral("the window was not shown");
        return signInAndSetUp(*running, fakes);
    }

    ChatScreen *screen() const { return running->window->chatScreen(); }
    ChatService &chat() const { return running->app->chatService(); }

    // The answer every model request gets from now on.
    QString answerWith(const QString &text, int pieces, int gapMs)
    {
        QFile file(dir.filePath(QStringLiteral("answer.md")));
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("no answer file");
        file.write(text.toUtf8());
        file.close();
        return fakes.setAnswer(file.fileName(), pieces, gapMs) ? QString()
                                                               : QStringLiteral("the fakes took no answer");
    }

    // Types the prompt into the input and presses the send button, once the
    // engine has primed the conversation: its system message would take the
    // place of an answer that is still streaming.
    QString send(const QString &prompt)
    {
        if (!QTest::qWaitFor([&] { return chat().isConversationPrimed(); }, kWaitMs))
            return QStringLiteral("the conversation was not primed");
        QTest::qWait(1500); // no priming timer left running
        auto *edit = visible<StepTextEdit>(screen(), QStringLiteral("stepText"));
        auto *sendButton = visible<QToolButton>(screen(), QStringLiteral("sendButton"));
        if (!edit || !sendButton)
            return QStringLiteral("no input");
        click(edit);
        QTest::keyClicks(edit, prompt);
        sendClickNs = monotonicNs();
        sendClickCpuMs = threadCpuMs();
        click(sendButton);
        return {};
    }
    // When the send button was pressed, and the GUI thread's CPU time then.
    qint64 sendClickNs = 0;
    double sendClickCpuMs = 0;

    // From the press on send to the first byte of the turn's model request at
    // the server (wall), and the GUI thread's CPU time in between, read at
    // the end of the last event handled before that byte; {-1, -1} without
    // a request. trace: the GUI thread's events since before the press.
    std::pair<double, double> sendToRequest(const std::vector<std::pair<qint64, double>> &trace) const
    {
        const auto request = std::find_if(fakes.requestsAt.begin(), fakes.requestsAt.end(),
            [this](qint64 at) { return at >= sendClickNs; });
        if (request == fakes.requestsAt.end())
            return { -1, -1 };
        double cpu = sendClickCpuMs;
        for (const auto &[at, cpuMs] : trace) {
            if (at > *request)
                break;
            cpu = cpuMs;
        }
        return { double(*request - sendClickNs) / 1e6, cpu - sendClickCpuMs };
    }

    // The conversation's messages, one line each (for a run that failed).
    void listMessages() const
    {
        for (const ChatMessage &m : chat().messages())
            fprintf(stderr, "  %s %lld: %s\n", qPrintable(valueName(m.role)), qlonglong(m.content.size()),
                qPrintable(m.content.left(100).simplified()));
    }

    // Runs the event loop as the program does (waiting for events, not
    // polling) until the answer is in; false after two minutes.
    // answerInNs: when the engine had it whole (monotonic ns).
    bool waitForAnswer(qsizetype size)
    {
        const auto whole = [&] {
            const QList<ChatMessage> &m = chat().messages();
            return chat().processingType() == ProcessingType::none && !m.isEmpty()
                && m.last().role == ChatRole::assistant && m.last().content.size() >= size;
        };
        QEventLoop loop;
        QObject::connect(&chat(), &ChatService::changed, &loop, [&] {
            if (whole()) {
                answerInNs = monotonicNs();
                loop.quit();
            }
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        answerInNs = monotonicNs();
        if (!whole())
            loop.exec();
        return whole();
    }
    qint64 answerInNs = 0;

    // A file of the session's folder holding bytes; its path.
    QString fileWith(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return file.fileName();
    }

    // Runs the event loop as the program does until the engine was busy and
    // is idle again; false after three minutes.
    bool waitForTurnEnd()
    {
        bool busy = chat().processingType() != ProcessingType::none;
        const auto done = [&] {
            busy = busy || chat().processingType() != ProcessingType::none;
            return busy && chat().processingType() == ProcessingType::none;
        };
        QEventLoop loop;
        QObject::connect(&chat(), &ChatService::changed, &loop, [&] {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(180000, &loop, &QEventLoop::quit);
        if (!done())
            loop.exec();
        return done();
    }

    // Runs the event loop for ms, as the program does.
    static void runFor(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // GUI time of laying out and painting what the transcript shows once:
    // everything the GUI thread does in the 1.5 s after every layout was
    // dropped (a layout made in slices between events counts whole).
    // Laying out and painting the final answer once, in the same window:
    // the GUI thread's CPU time for it, and the longest the window could not
    // answer meanwhile (measured as the stalls of a turn are).
    struct Once {
        double cpuMs = 0;
        double stallMs = 0;
    };
    Once paintOnce()
    {
        TranscriptView *view = screen()->transcript();
        runFor(1500); // the streamed row's last whole layout is done
        StallProbe probe;
        probe.start();
        const double cpu0 = threadCpuMs();
        view->messageDelegate()->invalidateAll();
        view->viewport()->repaint();
        runFor(1500);
        Once once;
        once.cpuMs = threadCpuMs() - cpu0;
        once.stallMs = probe.stop();
        return once;
    }
};

// DOVRELAI_BENCH_SHOTS=<folder>: the window as shown, saved as <name>.png.
void keepShot(QWidget *window, const char *name)
{
    const QString dir = qEnvironmentVariable("DOVRELAI_BENCH_SHOTS");
    if (!dir.isEmpty())
        window->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

void BM_LiveStream(benchmark::State &state)
{
    constexpr int PieceChars = 24;
    constexpr int GapMs = 30;
    const QString answer = mathAnswer(state.range(0));
    const int pieces = int((answer.size() + PieceChars - 1) / PieceChars);
    for (auto _ : state) {
        Session session;
        if (const QString failure = session.start(); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        // A protocol whose chunks reach the engine as they are read.
        bool configured = false;
        session.running->app->llmService()
            .connectProvider(LLMProvider::claude,
                { .model = QStringLiteral("claude-sonnet-4-20250514"),
                    .apiKey = QStringLiteral("sk-ant-bench") })
            .then([&] { configured = true; });
        if (!QTest::qWaitFor([&] { return configured; }, kWaitMs)) {
            state.SkipWithError("the Messages API was not set up");
            return;
        }
        if (const QString failure = session.answerWith(answer, pieces, GapMs); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        ChatScreen *screen = session.screen();
        ChatMessageModel *model = screen->messageModel();
        // Each chunk as the engine takes it: when, how long the answer is then,
        // and the GUI thread's time so far.
        struct Arrival {
            qint64 at;
            qsizetype size;
            double cpu;
        };
        std::vector<Arrival> arrivals;
        arrivals.reserve(pieces + 8);
        QObject::connect(
            &session.chat(), &ChatService::messageUpdated, screen, [&](qsizetype, const ChatMessage &m) {
                if (m.role == ChatRole::assistant) {
                    arrivals.push_back({ monotonicNs(), m.content.size(), threadCpuMs() });
                    if (arrivals.size() == std::size_t(pieces / 2))
                        QTimer::singleShot(
                            50, screen, [screen] { keepShot(screen->window(), "stream_middle"); });
                }
            });
        int rowUpdates = 0;
        QObject::connect(model, &QAbstractItemModel::dataChanged, screen, [&] { ++rowUpdates; });
        PaintWatch watch;
        watch.widget = screen->transcript()->viewport();
        // What the paint showed: the answer's row as the model has it, when
        // its layout is of that version (a put-off layout shows an older one).
        MessageDelegate *delegate = screen->transcript()->messageDelegate();
        watch.probe = [model, delegate] {
            const int last = model->rowCount() - 1;
            return last >= 0 && model->messageAt(last).role == ChatRole::assistant
                    && delegate->isLaidOut(last)
                ? model->messageAt(last).content.size()
                : qsizetype(0);
        };
        g_watch = &watch;
        session.fakes.takeSent(); // pieces of answers before this turn's
        if (const QString failure = session.send(QStringLiteral("How did the stations do?"));
            !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        const bool whole = session.waitForAnswer(answer.size());
        g_watch = nullptr;
        Session::runFor(300);
        keepShot(screen->window(), "stream_end");
        const std::vector<Fakes::Sent> sent = session.fakes.takeSent();
        if (!whole || arrivals.size() < std::size_t(pieces) || sent.size() < 2) {
            fprintf(stderr, "%zu pieces sent of %d\n", sent.size(), pieces);
            fprintf(stderr, "%zu chunks of %d\n", arrivals.size(), pieces);
            session.listMessages();
            state.SkipWithError("the answer did not arrive chunk by chunk");
            return;
        }
        // GUI time per chunk: from one arrival to the next.
        std::vector<double> gui;
        for (std::size_t i = 0; i + 1 < arrivals.size(); ++i)
            gui.push_back(arrivals[i + 1].cpu - arrivals[i].cpu);
        // Chunk-to-screen: from the server's write of a piece to the first
        // paint after it that shows at least the text the piece completed
        // (the answer as the engine ends it may be a little shorter than the
        // text sent, when it trims the end).
        const qsizetype finalSize = arrivals.back().size;
        std::vector<double> toScreen;
        std::size_t p = 0;
        for (const Fakes::Sent &piece : sent) {
            while (p < watch.paints.size() && watch.paints[p].first < piece.ns)
                ++p;
            std::size_t q = p;
            while (q < watch.paints.size() && watch.paints[q].second < std::min(piece.chars, finalSize))
                ++q;
            if (q < watch.paints.size())
                toScreen.push_back(double(watch.paints[q].first - piece.ns) / 1e6);
        }
        const double sendGapMs = double(sent.back().ns - sent.front().ns) / 1e6
            / double(std::max<std::size_t>(1, sent.size() - 1));
        double sum = 0;
        for (const double g : gui)
            sum += g;
        const double mean = gui.empty() ? 0 : sum / double(gui.size());
        const double once = session.paintOnce().cpuMs;
        state.counters["chunks"] = double(arrivals.size());
        state.counters["gui_ms_mean"] = mean;
        state.counters["gui_ms_p90"] = percentile(gui, 0.9);
        state.counters["gui_ms_worst"] = percentile(gui, 1.0);
        state.counters["over_4ms"]
            = double(std::count_if(gui.begin(), gui.end(), [](double g) { return g > 4; }));
        state.counters["updates_per_chunk"] = double(rowUpdates) / double(arrivals.size());
        state.counters["to_screen_ms_median"] = percentile(toScreen, 0.5);
        state.counters["to_screen_ms_p90"] = percentile(toScreen, 0.9);
        state.counters["to_screen_ms_worst"] = percentile(toScreen, 1.0);
        state.counters["chunks_never_painted"] = double(sent.size() - toScreen.size());
        state.counters["send_gap_ms_mean"] = sendGapMs;
        state.counters["once_ms"] = once;
        state.counters["ratio_to_once"] = once > 0 ? mean / once : 0;
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_TRACE")) {
            std::size_t q = 0;
            for (std::size_t i = 0; i < std::min<std::size_t>(arrivals.size(), 40); ++i) {
                fprintf(stderr, "chunk %zu at %.1f size %lld:", i, (arrivals[i].at - arrivals[0].at) / 1e6,
                    qlonglong(arrivals[i].size));
                while (q < watch.paints.size()
                    && (i + 1 >= arrivals.size() || watch.paints[q].first < arrivals[i + 1].at)) {
                    fprintf(stderr, " paint %.1f(%lld)", (watch.paints[q].first - arrivals[0].at) / 1e6,
                        qlonglong(watch.paints[q].second));
                    ++q;
                }
                fprintf(stderr, "\n");
            }
        }
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_FRAMES")) {
            for (std::size_t i = 0; i < gui.size(); ++i) {
                if (gui[i] > 4)
                    fprintf(stderr, "slow chunk %zu: %.1f ms GUI at %lld characters\n", i, gui[i],
                        qlonglong(arrivals[i].size));
            }
        }
        state.SetIterationTime(mean / 1e3);
    }
}
BENCHMARK(BM_LiveStream)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WholeReplyBurst(benchmark::State &state)
{
    constexpr int PieceChars = 24;
    const QString answer = state.range(1) == 0 ? mathAnswer(state.range(0)) : proseAnswer(state.range(0));
    const int pieces = int((answer.size() + PieceChars - 1) / PieceChars);
    for (auto _ : state) {
        Session session;
        if (const QString failure = session.start(); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        if (const QString failure = session.answerWith(answer, pieces, -1); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        // The window answers its events between two probes: the longest gap
        // is the longest the user waited for it.
        StallProbe probe;
        int chunks = 0;
        QObject::connect(&session.chat(), &ChatService::messageUpdated, session.screen(), [&] { ++chunks; });
        // The answer's row as each transcript paint showed it: its length when
        // laid out in the version painted, else 0.
        ChatMessageModel *model = session.screen()->messageModel();
        MessageDelegate *delegate = session.screen()->transcript()->messageDelegate();
        PaintWatch watch;
        watch.widget = session.screen()->transcript()->viewport();
        watch.probe = [model, delegate] {
            const int last = model->rowCount() - 1;
            return last >= 0 && model->messageAt(last).role == ChatRole::assistant
                    && delegate->isLaidOut(last)
                ? model->messageAt(last).content.size()
                : qsizetype(0);
        };
        g_watch = &watch;
        session.fakes.takeSent(); // pieces of answers before this turn's
        std::vector<std::pair<qint64, double>> trace;
        trace.reserve(200000);
        g_cpuTrace = &trace;
        if (const QString failure = session.send(QStringLiteral("How did the stations do?"));
            !failure.isEmpty()) {
            g_watch = nullptr;
            g_cpuTrace = nullptr;
            state.SkipWithError(qPrintable(failure));
            return;
        }
        const qint64 clicked = monotonicNs();
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_EVENTS"))
            fprintf(stderr, "sent at %.1f\n", double(clicked) / 1e6);
        const double cpu0 = threadCpuMs();
        probe.start();
        const bool whole = session.waitForAnswer(answer.size());
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_EVENTS"))
            fprintf(stderr, "answer in at %.1f\n", double(monotonicNs()) / 1e6);
        QTimer::singleShot(
            20, session.screen(), [&] { keepShot(session.screen()->window(), "burst_first"); });
        // What the answer leaves for later (its whole layout once it rests)
        // blocks the window as much.
        Session::runFor(2500);
        g_watch = nullptr;
        g_cpuTrace = nullptr;
        keepShot(session.screen()->window(), "burst_end");
        const double blocked = probe.stop();
        const double cpu = threadCpuMs() - cpu0;
        if (!whole) {
            state.SkipWithError("the answer did not arrive whole");
            return;
        }
        // From the server's write of the whole stream to the whole answer in
        // the engine.
        const std::vector<Fakes::Sent> sent = session.fakes.takeSent();
        const double written = sent.empty() ? -1 : double(session.answerInNs - sent.back().ns) / 1e6;
        const qsizetype finalSize = session.chat().messages().last().content.size();
        double toScreen = -1;
        int partial = 0;
        for (const auto &[at, shown] : watch.paints) {
            if (at < clicked)
                continue;
            if (shown >= finalSize) {
                toScreen = double(at - clicked) / 1e6;
                break;
            }
            if (shown > 0)
                ++partial;
        }
        const auto [toRequest, toRequestGui] = session.sendToRequest(trace);
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_EVENTS"))
            fprintf(stderr, "pressed at %.1f, request at %.1f\n", double(session.sendClickNs) / 1e6,
                double(session.sendClickNs) / 1e6 + toRequest);
        const Session::Once once = session.paintOnce();
        state.counters["send_to_request_ms"] = toRequest;
        state.counters["send_to_request_gui_ms"] = toRequestGui;
        state.counters["to_screen_ms"] = toScreen;
        state.counters["written_to_engine_ms"] = written;
        state.counters["partial_paints"] = partial;
        state.counters["chunks"] = chunks;
        state.counters["blocked_ms"] = blocked;
        state.counters["turn_gui_ms"] = cpu;
        state.counters["once_ms"] = once.cpuMs;
        state.counters["once_blocked_ms"] = once.stallMs;
        // Like with like: the turn's GUI time against one layout's, and the
        // turn's longest stall against one layout's.
        state.counters["ratio_to_once"] = once.cpuMs > 0 ? cpu / once.cpuMs : 0;
        state.counters["blocked_ratio_to_once"] = once.stallMs > 0 ? blocked / once.stallMs : 0;
        state.SetIterationTime(blocked / 1e3);
    }
}
BENCHMARK(BM_WholeReplyBurst)
    ->Args({ 200 * 1024, 0 })
    ->Args({ 200 * 1024, 1 })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_WholeReplyMemory(benchmark::State &state)
{
    constexpr int Answers = 8;
    const QString answer = state.range(1) == 0 ? mathAnswer(state.range(0)) : proseAnswer(state.range(0));
    const int pieces = int((answer.size() + 23) / 24);
    for (auto _ : state) {
        Session session;
        if (const QString failure = session.start(); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        if (const QString failure = session.answerWith(answer, pieces, -1); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        // Resident memory, and the allocator's blocks in use: freed memory
        // that an arena keeps resident (malloc_trim gives back only the main
        // heap's top) is in the first, not in the second.
        std::vector<double> heap;
        const auto rss = [&heap] {
            Session::runFor(2500); // the layouts made in slices are done
            malloc_trim(0);
            heap.push_back(double(mallinfo2().uordblks) / (1024 * 1024));
            return statusMiB("VmRSS:").value_or(0);
        };
        const double start = rss();
        std::vector<double> after;
        for (int i = 0; i < Answers; ++i) {
            if (const QString failure = session.send(QStringLiteral("How did the stations do?"));
                !failure.isEmpty()) {
                state.SkipWithError(qPrintable(failure));
                return;
            }
            const bool ended = session.waitForTurnEnd();
            // (After a few, a notice that the chat is long follows the answer.)
            const QList<ChatMessage> &messages = session.chat().messages();
            const auto last = std::find_if(messages.rbegin(), messages.rend(),
                [](const ChatMessage &m) { return m.role == ChatRole::assistant; });
            if (!ended || last == messages.rend() || last->content.size() < answer.size()) {
                session.listMessages();
                state.SkipWithError("an answer did not arrive whole");
                return;
            }
            after.push_back(rss());
        }
        state.counters["RSS_before_MiB"] = start;
        state.counters["RSS_after_1_MiB"] = after.front();
        state.counters["RSS_after_8_MiB"] = after.back();
        state.counters["MiB_per_answer_first"] = after.front() - start;
        state.counters["MiB_per_answer_last_4"] = (after.back() - after[Answers - 5]) / 4;
        state.counters["heap_after_8_MiB"] = heap.back();
        state.counters["heap_MiB_per_answer_last_4"] = (heap.back() - heap[Answers - 4]) / 4;
        state.SetIterationTime(1e-3);
    }
}
BENCHMARK(BM_WholeReplyMemory)
    ->Args({ 200 * 1024, 1 })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Outside text in the shapes that were super-linear, through the real chat
// screen: the longest stall of the window from sending the prompt until
// 2.5 s after the turn ended.
//   0  an answer holding "name" objects nested 2,200 deep (49 KB)
//   1  an answer of calls nested 16,384 deep, past the reader's depth (573 KB)
//   2  a model stream of 2 M characters whose lines end in a carriage return
//   3  a tool reply of 1.25 MB whose lines end in a carriage return, to a
//      tool started directly ("get all active devices", sent to the engine
//      as the transcript's cards send their direct actions)
//   4  a directly started tool whose result is 12.7 M characters of rows
//      with a member each of their own (the token optimiser)
//   5  an answer of 440 K characters of bracketed addresses on one line (the
//      address linker; at 4.4 M the laying out of one paragraph that long
//      takes minutes whatever the linker does)
//   6  a skill file whose front matter is one 25 M-character line, imported
//      on the skills screen
QString nestedNames(int levels)
{
    return QStringLiteral("{\"name\":\"node\",\"child\":").repeated(levels) + QStringLiteral("null")
        + QString(levels, QLatin1Char('}'));
}

QString nestedCallsAnswer(int levels)
{
    return QStringLiteral("{\"name\":\"get_weather\",\"arguments\":").repeated(levels) + QStringLiteral("{}")
        + QString(levels, QLatin1Char('}'));
}

QByteArray carriageReturnStream(qsizetype size)
{
    const QByteArray chunk
        = R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"gpt-4o",)"
          R"("choices":[{"index":0,"delta":{"content":"x"},"finish_reason":null}]})"
          "\r\r";
    QByteArray body;
    body.reserve(size + 512);
    while (body.size() < size)
        body += chunk;
    body += R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"gpt-4o",)"
            R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\r\rdata: [DONE]\r\r";
    return body;
}

QByteArray sparseRowsText(qsizetype size)
{
    QByteArray text = "[";
    for (int i = 0; text.size() < size; ++i)
        text
            += (i ? ",{\"field_" : "{\"field_") + QByteArray::number(i) + "\":" + QByteArray::number(i) + "}";
    return text + "]";
}

QString bracketHeavyAnswer(qsizetype size)
{
    QString text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i) {
        const QString url = QStringLiteral("http://e.x/%1/").arg(i);
        text += QLatin1Char('[') + url + QStringLiteral("] ") + url + QLatin1Char(' ');
    }
    return text;
}

void BM_OutsideTextStall(benchmark::State &state)
{
    const int shape = int(state.range(0));
    static const char *const labels[]
        = { "nested names 49 KB", "nested calls 573 KB", "CR-only stream 2 M", "CR-only tool reply 1.25 MB",
              "optimiser 12.7 M", "bracketed addresses 440 K", "skill front matter 25 M" };
    state.SetLabel(labels[shape]);
    for (auto _ : state) {
        Session session;
        QByteArray toolResult;
        if (shape == 3)
            toolResult = R"([{"id":1,"name":"Station 1","active":true}])";
        if (shape == 4)
            toolResult = sparseRowsText(12700 * 1000);
        const QString failure = session.start([&](Fakes &fakes) {
            if (toolResult.isEmpty())
                return true;
            const QString file = session.fileWith(QStringLiteral("devices.json"), toolResult);
            // A reply of about 1.25 MB: 16,000 notifications of 80 bytes before it.
            return fakes.setDevices(file, shape == 3 ? 16000 : 0, shape == 3);
        });
        if (!failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        QString answer = QStringLiteral("Done.");
        if (shape == 0)
            answer = nestedNames(2200);
        else if (shape == 1)
            answer = nestedCallsAnswer(16384);
        else if (shape == 5)
            answer = bracketHeavyAnswer(qEnvironmentVariableIntValue("DOVRELAI_BENCH_SIZE") > 0
                    ? qEnvironmentVariableIntValue("DOVRELAI_BENCH_SIZE")
                    : 440 * 1000);
        if (const QString failure = session.answerWith(answer, 200, -1); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        if (shape == 2
            && !session.fakes.setStream(
                session.fileWith(QStringLiteral("stream.txt"), carriageReturnStream(2000 * 1000)))) {
            state.SkipWithError("the fakes took no stream");
            return;
        }
        StallProbe probe;
        const double cpu0 = threadCpuMs();
        bool ended = false;
        if (shape == 6) {
            // The skills screen, opened from the menu; the file picked in its import.
            session.screen()->openMenuDrawer();
            QPushButton *item = nullptr;
            if (!QTest::qWaitFor(
                    [&] {
                        return (item = visible<QPushButton>(session.screen(), QStringLiteral("skillsItem")));
                    },
                    kWaitMs)) {
                state.SkipWithError("no skills item in the menu");
                return;
            }
            click(item);
            QAbstractButton *button = nullptr;
            if (!QTest::qWaitFor(
                    [&] {
                        button = visible<QAbstractButton>(
                            session.running->window.get(), QStringLiteral("importSkill"));
                        return button != nullptr;
                    },
                    kWaitMs)) {
                state.SkipWithError("no import button");
                return;
            }
            auto dialogs = std::make_unique<FixedFileDialogs>();
            dialogs->openAnswer = PickedFile { QStringLiteral("huge.md"), QString(),
                "---\nname: " + QByteArray(25 * 1000 * 1000, 'a') + "\n---\nDo the thing.\n" };
            Platform::setFileDialogs(std::move(dialogs));
            Session::runFor(500);
            probe.start();
            click(button);
            Session::runFor(3000);
            ended = true;
        } else if (shape == 3 || shape == 4) {
            // A tool started directly goes to the engine as the file list's
            // cards send theirs; no typed prompt starts one.
            if (!QTest::qWaitFor([&] { return session.chat().isConversationPrimed(); }, kWaitMs)) {
                state.SkipWithError("the conversation was not primed");
                return;
            }
            Session::runFor(1500);
            probe.start();
            startTask(session.chat().sendMessage(QStringLiteral("get all active devices")), "Direct action");
            ended = session.waitForTurnEnd();
            Session::runFor(2500);
        } else {
            if (const QString failure = session.send(QStringLiteral("Go")); !failure.isEmpty()) {
                state.SkipWithError(qPrintable(failure));
                return;
            }
            probe.start();
            ended = session.waitForTurnEnd();
            Session::runFor(2500);
        }
        const double stalled = probe.stop();
        const double cpu = threadCpuMs() - cpu0;
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_TRACE"))
            session.listMessages();
        if (!ended) {
            session.listMessages();
            state.SkipWithError("the turn did not end");
            return;
        }
        state.counters["stall_ms"] = stalled;
        state.counters["gui_ms"] = cpu;
        state.SetIterationTime(stalled / 1e3);
    }
}
BENCHMARK(BM_OutsideTextStall)
    ->DenseRange(0, 6)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    WatchingApplication app(argc, argv);
    appLogger().setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
