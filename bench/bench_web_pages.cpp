// The program's memory over sign-outs while HTML previews keep data in their
// pages, and the time the cards of a chat wait for their thumbnails, each
// made in a view (and profile) of its own. Each round opens the HTML preview dialog (as "Show HTML" does) on
// a large page (so served by the loopback preview server) that stores some megabytes in its database, closes
// it, and signs out (the account's generation ends); after 8 rounds the program's own process should hold
// what it held after the first. The program is measured in a process of its own per case (RSS of the program;
// the pages' processes come and go), beside a reference that stores nothing, in the same run.
#include "bench_memory.h"
#include "bench_stall_probe.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "preview/html_thumbnailer.h"
#include "preview/web_engine.h"
#include "ui/widgets/html_preview_dialog.h"
#include "ui/widgets/html_renderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

namespace {

constexpr int kRounds = 8;
constexpr char kChildFlag[] = "--rounds-storing-mb=";
constexpr char kThumbnailsFlag[] = "--thumbnails-drawn=";
constexpr int kThumbnails = 12;

QString storingPage(int megabytes)
{
    return QStringLiteral(
        "<!DOCTYPE html><html><head><title>waiting</title></head><body><p>Stored notes</p><script>"
        "const open = indexedDB.open('notes', 1);"
        "open.onupgradeneeded = () => open.result.createObjectStore('s');"
        "open.onsuccess = () => {"
        "  const t = open.result.transaction('s', 'readwrite');"
        "  for (let i = 0; i < %1; ++i) t.objectStore('s').put('x'.repeat(1024 * 1024) + i, i);"
        "  t.oncomplete = () => { document.title = 'kept'; };"
        "};"
        "</script><!-- %2 --></body></html>")
        .arg(megabytes)
        // A page this large is served to the dialog by the loopback preview
        // server, under an origin with a database.
        .arg(QString(HtmlThumbnailer::MaxHtmlBytes, QLatin1Char('x')));
}

// The page's title, once it has one other than "waiting".
QString titleOf(WebPage *page)
{
    std::optional<QString> title;
    for (int tries = 0; tries < 600 && (!title || *title == QLatin1String("waiting")); ++tries) {
        title.reset();
        page->runJavaScript(
            QStringLiteral("document.title"), [&title](const QVariant &v) { title = v.toString(); });
        if (!QTest::qWaitFor([&title] { return title.has_value(); }, 10000))
            return QStringLiteral("<no answer from the page>");
        if (!title || *title == QLatin1String("waiting"))
            QTest::qWait(100);
    }
    return title.value_or(QString());
}

// The child: the rounds, one RSS line after each sign-out.
int runRounds(int megabytes)
{
    QWidget window;
    window.resize(1000, 700);
    window.show();
    for (int round = 1; round <= kRounds; ++round) {
        HtmlPreviewDialog *dialog = HtmlPreviewDialog::showPreview(&window, storingPage(megabytes));
        if (!QTest::qWaitFor([dialog] { return !dialog->renderer()->isLoading(); }, 60000))
            return 2;
        if (titleOf(dialog->renderer()->page()) != QLatin1String("kept"))
            return 3;
        dialog->close();
        AccountGeneration::end();
        // The page runs its unload and goes, then its profile.
        if (!QTest::qWaitFor([] { return WebEngine::module()->profilesHeld() == 0; }, 60000))
            return 4;
        QTest::qWait(2000);
        std::printf("rss %d %.1f\n", round, statusMiB("VmRSS:").value_or(0));
        std::fflush(stdout);
    }
    return 0;
}

// The child: a chat's HTML cards asking for their thumbnails at once, as a
// history shown does; when each is made, from the first request. A white
// page with a little text looks blank to the thumbnailer's sampling, which
// waits for a frame a while; a page drawn top to bottom does not.
int runThumbnails(bool drawn)
{
    HtmlThumbnailer &maker = HtmlThumbnailer::instance();
    QList<double> made;
    QElapsedTimer clock;
    // The window's longest stall after the first thumbnail: the first
    // starts the web engine.
    StallProbe probe;
    QObject::connect(&maker, &HtmlThumbnailer::thumbnailChanged, [&](const QString &) {
        made << double(clock.nsecsElapsed()) / 1e6;
        if (made.size() == 1) {
            probe.stop();
            probe.start();
        }
    });
    probe.start();
    clock.start();
    for (int i = 0; i < kThumbnails; ++i) {
        maker.request(QStringLiteral("card-%1").arg(i),
            QStringLiteral(
                "<!DOCTYPE html><html><body%2><h1>Station %1</h1><table><tr><th>Day</th><th>Rain</th>"
                "</tr><tr><td>Mon</td><td>%1 mm</td></tr></table></body></html>")
                .arg(i)
                .arg(drawn ? QStringLiteral(" style=\"background:linear-gradient(#1a73e8,#fff)\"")
                           : QString()));
    }
    if (!runUntil([&made] { return made.size() >= kThumbnails; }, 300000))
        return 2;
    const double stall = probe.stop();
    for (int i = 0; i < kThumbnails; ++i) {
        const auto thumbnail = maker.thumbnail(QStringLiteral("card-%1").arg(i));
        if (!thumbnail || thumbnail->png.isEmpty())
            return 3;
    }
    std::printf("made %.1f %.1f %.1f\n", made.first(), made.last(), stall);
    std::fflush(stdout);
    return 0;
}

// Output lines of the child run with flag that begin with prefix, or an
// error for state.
QList<QList<QByteArray>> childLines(benchmark::State &state, const QString &flag, const QByteArray &prefix)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { flag });
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0) {
        state.SkipWithError(qPrintable(QStringLiteral("the child ended with %1").arg(child.exitCode())));
        return {};
    }
    QList<QList<QByteArray>> lines;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(prefix))
            lines << line.split(' ');
    }
    return lines;
}

void BM_ThumbnailsOfAFreshProcess(benchmark::State &state)
{
    for (auto _ : state) {
        const QList<QList<QByteArray>> lines = childLines(
            state, QString::fromLatin1(kThumbnailsFlag) + QString::number(state.range(0)), "made ");
        if (lines.size() != 1)
            return;
        const double first = lines.first().value(1).toDouble();
        const double last = lines.first().value(2).toDouble();
        state.SetIterationTime(last / 1e3);
        state.counters["first_ms"] = first;
        state.counters["all_ms"] = last;
        state.counters["each_after_first_ms"] = (last - first) / (kThumbnails - 1);
        state.counters["stall_ms"] = lines.first().value(3).toDouble();
    }
}
// A white page with text, and one drawn top to bottom.
BENCHMARK(BM_ThumbnailsOfAFreshProcess)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_PreviewPagesOverSignOuts(benchmark::State &state)
{
    const int megabytes = int(state.range(0));
    for (auto _ : state) {
        QList<double> rss;
        for (const QList<QByteArray> &line :
            childLines(state, QString::fromLatin1(kChildFlag) + QString::number(megabytes), "rss "))
            rss << line.value(2).toDouble();
        if (rss.size() != kRounds) {
            state.SkipWithError("not every round was measured");
            return;
        }
        state.counters["RSS_after_1st_MiB"] = rss.first();
        state.counters["RSS_after_8th_MiB"] = rss.last();
        state.counters["growth_per_sign_out_MiB"] = (rss.last() - rss.first()) / (kRounds - 1);
    }
}
// 20 MB stored per round, and the reference that stores nothing.
BENCHMARK(BM_PreviewPagesOverSignOuts)->Arg(20)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    appLogger().setConsoleOutput(false);
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith(kThumbnailsFlag)) {
            const int status = runThumbnails(arg.mid(int(qstrlen(kThumbnailsFlag))) == "1");
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            app.exec();
            return status;
        }
        if (arg.startsWith(kChildFlag)) {
            QString error;
            if (!WebEngine::module(&error))
                return 1;
            const int status = runRounds(arg.mid(int(qstrlen(kChildFlag))).toInt());
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            app.exec();
            return status;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
