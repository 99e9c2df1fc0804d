// The program's memory over sign-outs while HTML previews keep data in their
// pages. Each round opens the HTML preview dialog (as "Show HTML" does) on a
// large page (so served by the loopback preview server) that stores some
// megabytes in its database, closes it, and signs out
// (the account's generation ends); after 8 rounds the program's own process
// should hold what it held after the first. The program is measured in a
// process of its own per case (RSS of the program; the pages' processes come
// and go), beside a reference that stores nothing, in the same run.
#include "bench_memory.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "preview/html_thumbnailer.h"
#include "preview/web_engine.h"
#include "ui/widgets/html_preview_dialog.h"
#include "ui/widgets/html_renderer.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

namespace {

constexpr int kRounds = 8;
constexpr char kChildFlag[] = "--rounds-storing-mb=";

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

void BM_PreviewPagesOverSignOuts(benchmark::State &state)
{
    const int megabytes = int(state.range(0));
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(kChildFlag) + QString::number(megabytes) });
        if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the rounds ended with %1").arg(child.exitCode())));
            return;
        }
        QList<double> rss;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("rss "))
                rss << line.split(' ').value(2).toDouble();
        }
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
