// Start-up of the real program as a user meets it: from exec to the login
// card painted (a fresh user), beside a bare Qt Widgets window with one label
// started the same way in the same run, on an X server of the benchmark's own.
// "Painted" is the first moment the window on screen shows what it shows once
// it has settled: strips across the window are read from the X server every
// half millisecond and compared with the same strips taken a few seconds after
// a first start of the same program. The rounds run the programs in turn, so
// a change of the machine's load falls on all of them alike.
//
// Run it inside a session bus with an unlocked keyring, as the tests do, so
// the credential store answers as on a desktop: bench/in_session.sh
// build-rel/bench/bench_startup. DOVRELAI_BENCH_BEFORE=<binary> times another
// build of the program in the same rounds; DOVRELAI_BENCH_ROUNDS sets the
// rounds (10); DOVRELAI_BENCH_LIBS=1 lists the libraries the program maps at
// the card; DOVRELAI_BENCH_SHOTS=<folder> keeps the settled pictures there.
#include "bench_memory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

// An X server on a free display, with a black root so that nothing before
// the first paint looks like a painted window.
struct XServer {
    QProcess process;
    QString display;
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // Xvfb writes the display's number to the pipe it inherits once it
        // accepts clients.
        process.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1400x900x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-br"), QStringLiteral("-noreset") });
        ::close(fds[1]);
        QFile out;
        if (out.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const QByteArray number = out.readLine().trimmed();
            if (!number.isEmpty())
                display = QStringLiteral(":") + QString::fromLatin1(number);
        }
    }
    ~XServer()
    {
        process.terminate();
        process.waitForFinished(3000);
    }
};

// Rows at a quarter, half and three quarters of the height and the middle
// column, as 32-bit pixels; empty when the window cannot be read.
struct Strips {
    QByteArray pixels;
    int width = 0;
    int height = 0;
};

QByteArray grab(xcb_connection_t *c, xcb_window_t window, int x, int y, int w, int h)
{
    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(c,
        xcb_get_image(
            c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u),
        &error);
    free(error);
    if (!reply)
        return {};
    const QByteArray data(
        reinterpret_cast<const char *>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
    free(reply);
    return data;
}

Strips grabStrips(xcb_connection_t *c, xcb_window_t window, int width, int height)
{
    Strips s;
    s.width = width;
    s.height = height;
    for (int row : { height / 4, height / 2, height * 3 / 4 }) {
        const QByteArray line = grab(c, window, 0, row, width, 1);
        if (line.isEmpty())
            return {};
        s.pixels += line;
    }
    const QByteArray column = grab(c, window, width / 2, 0, 1, height);
    if (column.isEmpty())
        return {};
    s.pixels += column;
    return s;
}

// The whole window as a PPM picture, to see what was timed.
void savePicture(xcb_connection_t *c, xcb_window_t window, int width, int height, const QString &path)
{
    const QByteArray pixels = grab(c, window, 0, 0, width, height);
    if (pixels.size() != qsizetype(width) * height * 4)
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1());
    QByteArray rgb(qsizetype(width) * height * 3, Qt::Uninitialized);
    for (qsizetype i = 0, n = qsizetype(width) * height; i < n; ++i) {
        rgb[i * 3] = pixels[i * 4 + 2];
        rgb[i * 3 + 1] = pixels[i * 4 + 1];
        rgb[i * 3 + 2] = pixels[i * 4];
    }
    file.write(rgb);
}

// The share of pixels that are the same in both.
double sameShare(const Strips &a, const Strips &b)
{
    if (a.pixels.size() != b.pixels.size() || a.pixels.isEmpty())
        return 0;
    const auto *p = reinterpret_cast<const quint32 *>(a.pixels.constData());
    const auto *q = reinterpret_cast<const quint32 *>(b.pixels.constData());
    const qsizetype n = a.pixels.size() / 4;
    qsizetype same = 0;
    for (qsizetype i = 0; i < n; ++i)
        same += (p[i] & 0xFFFFFF) == (q[i] & 0xFFFFFF);
    return double(same) / double(n);
}

// A frame counts as the settled one when this share of its pixels is (a
// text cursor may blink in it).
constexpr double kSameEnough = 0.98;

struct Sample {
    double mapMs = 0;
    double paintMs = 0;
    double pssMiB = 0;
    int libraries = 0;
};

struct Program {
    QString name;
    QString path;
    Strips settled;
    std::vector<Sample> samples;
};

QStringList librariesOf(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> paths;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if (path.contains(QLatin1String(".so")))
            paths.insert(path);
    }
    QStringList list(paths.cbegin(), paths.cend());
    list.sort();
    return list;
}

// One start of the program with a fresh home. With settle, waits until the
// window has settled and keeps its strips; else times the paint that shows them.
std::optional<Sample> runOnce(const QString &display, Program &program, bool settle, QString *error)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        *error = QStringLiteral("no X connection");
        xcb_disconnect(c);
        return std::nullopt;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    app.start(program.path, {});

    Sample sample;
    xcb_window_t window = 0;
    int width = 0;
    int height = 0;
    while (!window && timer.elapsed() < 20000) {
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            QThread::usleep(200);
            continue;
        }
        if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            xcb_get_geometry_reply_t *g
                = xcb_get_geometry_reply(c, xcb_get_geometry(c, map->window), nullptr);
            // The program's window, not a small helper window.
            if (g && g->width >= 200 && g->height >= 200) {
                window = map->window;
                width = g->width;
                height = g->height;
                sample.mapMs = timer.nsecsElapsed() / 1e6;
            }
            free(g);
        }
        free(event);
    }
    bool ok = window != 0;
    if (!ok)
        *error = QStringLiteral("no window was mapped");
    if (ok && settle) {
        // Settled: two grabs a second apart that agree, after two seconds.
        QThread::msleep(2000);
        Strips last = grabStrips(c, window, width, height);
        for (int i = 0; i < 10; ++i) {
            QThread::msleep(1000);
            Strips now = grabStrips(c, window, width, height);
            if (!now.pixels.isEmpty() && sameShare(now, last) >= 0.999)
                break;
            last = std::move(now);
        }
        program.settled = last;
        ok = !last.pixels.isEmpty();
        if (ok && qEnvironmentVariableIsSet("DOVRELAI_BENCH_SHOTS"))
            savePicture(c, window, width, height,
                QDir(qEnvironmentVariable("DOVRELAI_BENCH_SHOTS"))
                    .filePath(program.name + QStringLiteral(".ppm")));
        if (!ok)
            *error = QStringLiteral("the window could not be read");
    } else if (ok) {
        ok = false;
        while (timer.elapsed() < 20000) {
            const Strips now = grabStrips(c, window, program.settled.width, program.settled.height);
            if (sameShare(now, program.settled) >= kSameEnough) {
                sample.paintMs = timer.nsecsElapsed() / 1e6;
                ok = true;
                break;
            }
            QThread::usleep(500);
        }
        if (!ok)
            *error = QStringLiteral("the window never showed its settled picture");
    }
    if (ok) {
        sample.pssMiB = pssMiB(QString::number(app.processId())).value_or(0);
        const QStringList libraries = librariesOf(app.processId());
        sample.libraries = int(libraries.size());
        if (settle && qEnvironmentVariableIsSet("DOVRELAI_BENCH_LIBS"))
            fprintf(stderr, "%s maps %d libraries:\n  %s\n", qPrintable(program.name), int(libraries.size()),
                qPrintable(libraries.join(QStringLiteral("\n  "))));
    }
    // Ended as a session ends it; killed only when it does not go.
    app.terminate();
    if (!app.waitForFinished(3000)) {
        app.kill();
        app.waitForFinished(3000);
    }
    xcb_disconnect(c);
    if (!ok)
        return std::nullopt;
    return sample;
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { values.front(), median, values.back() };
}

template <typename F> Spread spreadOf(const Program &p, F field)
{
    std::vector<double> values;
    for (const Sample &s : p.samples)
        values.push_back(field(s));
    return spread(values);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

void BM_StartUpToLoginCard(benchmark::State &state)
{
    static XServer x;
    if (x.display.isEmpty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<Program> programs;
    programs.push_back({ QStringLiteral("bare window"), QStringLiteral(DOVRELAI_BARE_WINDOW_PATH), {}, {} });
    if (qEnvironmentVariableIsSet("DOVRELAI_BENCH_BEFORE"))
        programs.push_back(
            { QStringLiteral("before"), qEnvironmentVariable("DOVRELAI_BENCH_BEFORE"), {}, {} });
    programs.push_back({ QStringLiteral("program"),
        qEnvironmentVariableIsSet("DOVRELAI_BENCH_APP") ? qEnvironmentVariable("DOVRELAI_BENCH_APP")
                                                        : QStringLiteral(DOVRELAI_APP_PATH),
        {}, {} });
    const QString loadBefore = loadAverage();
    QString error;
    for (Program &p : programs) {
        if (!runOnce(x.display, p, true, &error)) {
            state.SkipWithError(qPrintable(p.name + QStringLiteral(": ") + error));
            return;
        }
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        for (Program &p : programs) {
            const std::optional<Sample> s = runOnce(x.display, p, false, &error);
            if (!s) {
                state.SkipWithError(qPrintable(p.name + QStringLiteral(": ") + error));
                return;
            }
            p.samples.push_back(*s);
        }
        const double ratio = programs.back().samples.back().paintMs / programs.front().samples.back().paintMs;
        ratios.push_back(ratio);
        state.SetIterationTime(programs.back().samples.back().paintMs / 1000.0);
    }
    const QString loadAfter = loadAverage();

    fprintf(stderr, "\n%-12s %-26s %-26s %-10s %s\n", "", "mapped, ms (min/med/max)",
        "painted, ms (min/med/max)", "PSS MiB", "libraries");
    for (const Program &p : programs) {
        const Spread map = spreadOf(p, [](const Sample &s) { return s.mapMs; });
        const Spread paint = spreadOf(p, [](const Sample &s) { return s.paintMs; });
        const Spread pss = spreadOf(p, [](const Sample &s) { return s.pssMiB; });
        const Spread libs = spreadOf(p, [](const Sample &s) { return double(s.libraries); });
        fprintf(stderr, "%-12s %6.1f / %6.1f / %6.1f     %6.1f / %6.1f / %6.1f     %-10.1f %.0f\n",
            qPrintable(p.name), map.min, map.median, map.max, paint.min, paint.median, paint.max, pss.median,
            libs.median);
    }
    const Spread bare = spreadOf(programs.front(), [](const Sample &s) { return s.paintMs; });
    const Spread app = spreadOf(programs.back(), [](const Sample &s) { return s.paintMs; });
    const Spread perRound = spread(ratios);
    fprintf(stderr,
        "card painted / bare window painted: %.2f (medians); per round %.2f / %.2f / %.2f\n"
        "load average before %s, after %s\n",
        app.median / bare.median, perRound.min, perRound.median, perRound.max, qPrintable(loadBefore),
        qPrintable(loadAfter));
    if (programs.size() == 3) {
        const Spread before = spreadOf(programs[1], [](const Sample &s) { return s.paintMs; });
        fprintf(
            stderr, "before painted / bare window painted: %.2f (medians)\n", before.median / bare.median);
        state.counters["before_ratio"] = before.median / bare.median;
    }
    state.counters["bare_paint_ms"] = bare.median;
    state.counters["card_paint_ms"] = app.median;
    state.counters["ratio"] = app.median / bare.median;
    state.counters["PSS_MiB"] = spreadOf(programs.back(), [](const Sample &s) { return s.pssMiB; }).median;
    state.counters["libraries"]
        = spreadOf(programs.back(), [](const Sample &s) { return double(s.libraries); }).median;
}

int rounds()
{
    const int n = qEnvironmentVariableIntValue("DOVRELAI_BENCH_ROUNDS");
    return n > 0 ? n : 10;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_StartUpToLoginCard", BM_StartUpToLoginCard)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rounds());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
