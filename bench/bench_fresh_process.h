#pragma once

// The first call of a text processor in a fresh process, as a user meets it
// (a tool result is analysed once, an answer cleaned once): the benchmark
// starts itself once per measurement, the child makes the text, then times
// one call, then the same call again on its now warm heap. Two references run
// the same way in processes of their own, on the same text: a plain copy of
// the text into memory the process never touched (what one whole-text copy
// into new pages costs, page faults included, whatever the heap already
// holds) and a plain scan of it (one read of the text). Each figure is
// given as characters per second and as a ratio to the references measured in
// the same run, with the minimum, median and maximum of the repetitions.
//
// Usage: FreshProcess::add(name, sizes, makeText, call[, prepare]) for each
// case, then FreshProcess::main(argc, argv) at the end of main. prepare runs
// untimed before every call, the first and the warm ones alike, so that both
// sides of the first-to-warm comparison time the same work.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <sys/mman.h>

namespace FreshProcess {

using MakeText = std::function<QString(qsizetype size)>;
using Call = std::function<void(const QString &text)>;

struct Case {
    QString name;
    MakeText makeText;
    Call call;
    Call prepare;
};

inline std::vector<Case> &cases()
{
    static std::vector<Case> list;
    return list;
}

inline const char *flag() { return "--fresh-process="; }

inline double now(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The references, on the text the case makes. The copy goes to pages mapped
// for it: a string from the heap may land on pages that making the text
// already touched, and then costs no page faults at all.
inline void plainCopy(const QString &text)
{
    const std::size_t bytes = std::size_t(text.size()) * sizeof(QChar);
    void *copy = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        std::exit(4);
    std::memcpy(copy, text.constData(), bytes);
    benchmark::DoNotOptimize(copy);
    munmap(copy, bytes);
}

inline void plainScan(const QString &text)
{
    // A character the texts never hold: the search reads every one.
    benchmark::DoNotOptimize(QStringView(text).indexOf(QChar(0xFFFF)));
}

// In the child: "<case>/<size>/<what>" with what = run, copy or scan. Prints
// the first call's wall and CPU seconds and the median wall seconds of the
// warm calls after it.
inline int child(const QString &spec)
{
    const QStringList parts = spec.split(u'/');
    if (parts.size() != 3)
        return 2;
    const Case *c = nullptr;
    for (const Case &each : cases()) {
        if (each.name == parts[0])
            c = &each;
    }
    if (!c)
        return 2;
    const QString text = c->makeText(parts[1].toLongLong());
    const Call call = parts[2] == u"copy" ? Call(plainCopy) : parts[2] == u"scan" ? Call(plainScan) : c->call;
    const Call prepare = parts[2] == u"run" ? c->prepare : Call();
    if (prepare)
        prepare(text);
    const double wall = now(CLOCK_MONOTONIC);
    const double cpu = now(CLOCK_THREAD_CPUTIME_ID);
    call(text);
    const double firstWall = now(CLOCK_MONOTONIC) - wall;
    const double firstCpu = now(CLOCK_THREAD_CPUTIME_ID) - cpu;
    std::vector<double> warm;
    for (int i = 0; i < 5; ++i) {
        if (prepare)
            prepare(text);
        const double start = now(CLOCK_MONOTONIC);
        call(text);
        warm.push_back(now(CLOCK_MONOTONIC) - start);
    }
    std::sort(warm.begin(), warm.end());
    printf("%.9f %.9f %.9f %lld\n", firstWall, firstCpu, warm[warm.size() / 2], qlonglong(text.size()));
    return 0;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return { v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back() };
}

inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

struct Figures {
    std::vector<double> firstWall, firstCpu, warmWall;
    qsizetype chars = 0;
};

inline bool measure(const QString &spec, Figures &into)
{
    QProcess process;
    process.start(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), { QString::fromLatin1(flag()) + spec });
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return false;
    const QList<QByteArray> f = process.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 4)
        return false;
    into.firstWall.push_back(f[0].toDouble());
    into.firstCpu.push_back(f[1].toDouble());
    into.warmWall.push_back(f[2].toDouble());
    into.chars = f[3].toLongLong();
    return true;
}

// One benchmark per case and size; each iteration is one round of the three
// fresh processes (the case, the copy, the scan), in turn.
inline void bench(benchmark::State &state, const QString &name, qsizetype size)
{
    Figures run, copy, scan;
    const QString load = loadAverage();
    const QString spec = name + u'/' + QString::number(size) + u'/';
    for (auto _ : state) {
        if (!measure(spec + QStringLiteral("run"), run) || !measure(spec + QStringLiteral("copy"), copy)
            || !measure(spec + QStringLiteral("scan"), scan)) {
            state.SkipWithError("a child process failed");
            return;
        }
        state.SetIterationTime(run.firstWall.back());
    }
    const double chars = double(run.chars);
    const auto rate = [chars](const std::vector<double> &seconds) {
        std::vector<double> r;
        for (double s : seconds)
            r.push_back(chars / s / 1e6);
        return spread(r);
    };
    const Spread first = rate(run.firstWall), firstCpu = rate(run.firstCpu), warm = rate(run.warmWall);
    const Spread copyFirst = rate(copy.firstWall), scanFirst = rate(scan.firstWall);
    const Spread copyWarm = rate(copy.warmWall), scanWarm = rate(scan.warmWall);
    const double firstTime = spread(run.firstWall).median, warmTime = spread(run.warmWall).median;
    state.counters["first_Mchars_s"] = first.median;
    state.counters["warm_Mchars_s"] = warm.median;
    state.counters["first_per_copy"] = firstTime / spread(copy.firstWall).median;
    state.counters["first_per_scan"] = firstTime / spread(scan.firstWall).median;
    state.counters["warm_per_copy"] = warmTime / spread(copy.warmWall).median;
    fprintf(stderr,
        "%s/%lld: first call %.1f / %.1f / %.1f M chars/s (CPU %.1f), warm %.1f / %.1f / %.1f; "
        "plain copy first %.1f, warm %.1f; plain scan first %.1f, warm %.1f; "
        "first call = %.2f copies = %.2f scans, warm = %.2f copies; load %s -> %s\n",
        qPrintable(name), qlonglong(size), first.min, first.median, first.max, firstCpu.median, warm.min,
        warm.median, warm.max, copyFirst.median, copyWarm.median, scanFirst.median, scanWarm.median,
        firstTime / spread(copy.firstWall).median, firstTime / spread(scan.firstWall).median,
        warmTime / spread(copy.warmWall).median, qPrintable(load), qPrintable(loadAverage()));
}

// DOVRELAI_BENCH_REPS sets the rounds (5).
inline int repetitions()
{
    const int n = qEnvironmentVariableIntValue("DOVRELAI_BENCH_REPS");
    return n > 0 ? n : 5;
}

inline void add(const QString &name, std::initializer_list<qsizetype> sizes, MakeText makeText, Call call,
    Call prepare = {})
{
    cases().push_back({ name, std::move(makeText), std::move(call), std::move(prepare) });
    for (qsizetype size : sizes) {
        benchmark::RegisterBenchmark(
            qPrintable(QStringLiteral("BM_FirstCall/") + name + u'/' + QString::number(size)),
            [name, size](benchmark::State &state) { bench(state, name, size); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(repetitions());
    }
}

// Runs the child's measurement when asked to; returns -1 otherwise.
inline int runChild(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag(), std::strlen(flag())) == 0)
            return child(QString::fromLocal8Bit(argv[i] + std::strlen(flag())));
    }
    return -1;
}

// The end of a main with fresh-process cases: a child runs its call, the
// parent runs the benchmarks.
inline int main(int argc, char **argv)
{
    if (const int code = runChild(argc, argv); code >= 0)
        return code;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace FreshProcess
