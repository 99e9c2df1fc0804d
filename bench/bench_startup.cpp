// Start-up of the real program as a user meets it: from exec to the first
// window mapped on an X server (the login card for a fresh user), and the
// program's proportional memory (PSS) at that moment. Run it inside a session
// bus with an unlocked keyring, as the tests do, so the credential store
// answers as on a desktop.
#include "bench_memory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

constexpr const char *kDisplay = ":93";

struct XServer {
    QProcess process;
    bool ok = false;
    XServer()
    {
        process.start(QStringLiteral("Xvfb"),
            { QString::fromLatin1(kDisplay), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1400x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-noreset") });
        for (int i = 0; i < 100 && !ok; ++i) {
            QThread::msleep(50);
            ok = QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(kDisplay + 1));
        }
    }
    ~XServer()
    {
        process.terminate();
        process.waitForFinished(3000);
    }
};

void BM_StartUpToLoginWindow(benchmark::State &state)
{
    static XServer x;
    if (!x.ok) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    double pssTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(kDisplay));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        xcb_connection_t *connection = xcb_connect(kDisplay, nullptr);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_EVENTS"))
            fprintf(stderr, "connection error %d\n", xcb_connection_has_error(connection));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        // Another build of the program can be timed side by side.
        const QString program = qEnvironmentVariableIsSet("DOVRELAI_BENCH_APP")
            ? qEnvironmentVariable("DOVRELAI_BENCH_APP")
            : QStringLiteral(DOVRELAI_APP_PATH);
        app.start(program, {});
        bool mapped = false;
        while (!mapped && timer.elapsed() < 20000) {
            xcb_generic_event_t *event = xcb_poll_for_event(connection);
            if (!event) {
                QThread::usleep(200);
                continue;
            }
            if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_EVENTS"))
                fprintf(stderr, "event %d at %.1f ms\n", event->response_type & ~0x80,
                    timer.nsecsElapsed() / 1e6);
            mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY;
            free(event);
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        if (const auto pss = pssMiB(QString::number(app.processId()))) {
            pssTotal += *pss;
            ++runs;
        }
        state.SetIterationTime(ms / 1000.0);
        // Ended as a session ends it; killed only when it does not go.
        app.terminate();
        if (!app.waitForFinished(3000)) {
            app.kill();
            app.waitForFinished(3000);
        }
        xcb_disconnect(connection);
        if (!mapped) {
            state.SkipWithError("no window was mapped");
            break;
        }
    }
    if (runs > 0)
        state.counters["PSS_MiB"] = pssTotal / runs;
}
BENCHMARK(BM_StartUpToLoginWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
