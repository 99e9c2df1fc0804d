// Masking the credentials a request carried in what came back, at sizes
// growing four times: linear time reads ×4 per step. Ordinary text, and text
// full of bytes that may begin a form of a secret ("%", "\", its first
// character, starts of its base64 forms) and of near misses. The same-run
// reference copies the same bytes and scans them for one byte.
#include "core/secret_mask.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <cstring>

namespace {

const QString kBearer = QStringLiteral("tok-ACCOUNT/7f3a9c2e51");
const QString kApiKey = QStringLiteral("sk-proj-Xq4vB7nR2tL9wK3mZ8pY1cH6dF5gJ0sA");

QByteArray percentEncoded(const QByteArray &text)
{
    QByteArray out;
    for (const char byte : text)
        out += '%' + QByteArray::number(uchar(byte), 16).rightJustified(2, '0').toUpper();
    return out;
}

QByteArray ordinaryText(qsizetype size)
{
    const QByteArray paragraph
        = "The quarterly report lists 1,204 orders from 37 countries; the totals are in the table "
          "below, with the returns (2.4 %) and the \"late\" shipments shown apart. Each row gives the "
          "path of its file, e.g. reports/2024/q3/orders.csv, and a note where a value was estimated.\n";
    QByteArray out;
    out.reserve(size + paragraph.size());
    while (out.size() < size)
        out += paragraph;
    out.truncate(size);
    return out;
}

QByteArray adversarialText(qsizetype size)
{
    const QByteArray bearer = kBearer.toUtf8();
    const QByteArray encoded = bearer.toBase64();
    const QList<QByteArray> pieces { "%", "\\", "t", "%%\\\\", bearer.chopped(1),
        percentEncoded(bearer).chopped(2), "\\u0074\\u006f\\u006b-ACC", encoded.chopped(3),
        ("Bearer " + bearer).toBase64().left(20), "tt%7", "\\u00", "s", "sk-proj-Xq4vB7nR2tL9", "%2" };
    QByteArray out;
    out.reserve(size + 64);
    // A fixed walk over the pieces: the same text every run.
    for (quint32 i = 0; out.size() < size; ++i)
        out += pieces[qsizetype((i * 2654435761u) >> 28) % pieces.size()];
    out.truncate(size);
    return out;
}

QByteArray textOf(int shape, qsizetype size)
{
    return shape == 0 ? ordinaryText(size) : adversarialText(size);
}

void BM_Mask(benchmark::State &state)
{
    const QByteArray text = textOf(int(state.range(0)), state.range(1));
    const SecretMask mask({ kBearer, kApiKey });
    for (auto _ : state) {
        const QByteArray masked = mask.masked(QByteArrayView(text));
        benchmark::DoNotOptimize(masked.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// As a streamed answer arrives: 64-byte pieces through one stream.
void BM_MaskStreamed(benchmark::State &state)
{
    const QByteArray text = textOf(int(state.range(0)), state.range(1));
    const SecretMask mask({ kBearer, kApiKey });
    for (auto _ : state) {
        SecretMask::Stream stream(mask);
        qsizetype out = 0;
        for (qsizetype at = 0; at < text.size(); at += 64)
            out += stream.feed(QByteArrayView(text).sliced(at, std::min<qsizetype>(64, text.size() - at)))
                       .size();
        out += stream.finish().size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// What most callers do: a mask made for one reply and one short error text
// masked with it.
void BM_NewMaskOnShortText(benchmark::State &state)
{
    const QByteArray text = R"({"error":{"message":"Invalid token tok-ACCOUNT/7f3a9c2e51: the session )"
                            R"(has ended; sign in again (request 5f1c2e9a, 2024-03-01T10:22:41Z)."}})";
    for (auto _ : state) {
        const SecretMask mask({ kBearer, kApiKey });
        const QByteArray masked = mask.masked(QByteArrayView(text));
        benchmark::DoNotOptimize(masked.data());
    }
}

// The reference: the same bytes copied into a new array and scanned for "%".
void BM_CopyAndScan(benchmark::State &state)
{
    const QByteArray text = textOf(int(state.range(0)), state.range(1));
    for (auto _ : state) {
        QByteArray copy(text.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), text.constData(), std::size_t(text.size()));
        qsizetype count = 0;
        for (const char *at = copy.constData(), *end = at + copy.size();
             (at = static_cast<const char *>(std::memchr(at, '%', std::size_t(end - at)))) != nullptr; ++at)
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// Shape 0 is ordinary text, 1 adversarial; 250 KB, 1 MB and 4 MB, all below
// the size from which the allocator maps fresh pages for each block.
void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "adversarial", "bytes" });
    for (const int shape : { 0, 1 }) {
        for (const int64_t size : { 250'000, 1'000'000, 4'000'000 })
            b->Args({ shape, size });
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Mask)->Apply(sizes);
BENCHMARK(BM_MaskStreamed)->Args({ 0, 1'000'000 })->Args({ 1, 1'000'000 })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewMaskOnShortText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyAndScan)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
