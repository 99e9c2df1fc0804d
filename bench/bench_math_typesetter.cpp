// The formula typesetter's first request (target: < 100 ms): a fresh
// typesetter, whose engine is not loaded, is asked for a formula's image as
// a paint asks. The call only queues the formula for the engine's own
// thread, so it returns long before MathJax has loaded. Reported beside it:
// how long the engine then takes to load and typeset that formula (the time
// the call would take if it waited for the engine).
#include "richtext/math_typesetter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_FirstFormulaRequest(benchmark::State &state)
{
    double readyMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto math = std::make_unique<MathTypesetter>();
        if (!math->isAvailable()) {
            state.SkipWithError("MathJax is missing: run scripts/setup.sh");
            return;
        }
        bool ready = false;
        QEventLoop loop;
        QObject::connect(math.get(), &MathTypesetter::formulasReady, &loop, [&] {
            ready = true;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        state.ResumeTiming();
        QElapsedTimer since;
        since.start();
        benchmark::DoNotOptimize(math->image(QStringLiteral("x^2"), false, Qt::black, 20, 2.0));
        state.PauseTiming();
        loop.exec();
        if (!ready || !math->image(QStringLiteral("x^2"), false, Qt::black, 20, 2.0)) {
            state.SkipWithError("the formula was not typeset");
            return;
        }
        readyMs += double(since.nsecsElapsed()) / 1e6;
        math.reset();
        state.ResumeTiming();
    }
    state.counters["image_ready_ms"] = benchmark::Counter(readyMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstFormulaRequest)->Iterations(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
