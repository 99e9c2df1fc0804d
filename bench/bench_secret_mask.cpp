// Masking the credentials a request carried in what came back, at sizes
// growing four times: linear time reads ×4 per step. Ordinary text, text
// full of bytes that may begin a form of a secret ("%", "\", its first
// character, starts of its base64 forms) and of near misses, a walk through
// the starts of every form of the secrets, and a long key's starts one after
// the other. The same-run reference copies the same bytes and scans them for
// one byte. A mask is made once and reused, but in the cases named NewMask,
// which make it as each request does and so make its automaton's states on
// the way (cold).
#include "core/secret_mask.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <cstring>

namespace {

const QString kBearer = QStringLiteral("tok-ACCOUNT/7f3a9c2e51");
const QString kApiKey = QStringLiteral("sk-proj-Xq4vB7nR2tL9wK3mZ8pY1cH6dF5gJ0sA");

// The same numbers every run.
class Walk
{
public:
    explicit Walk(quint32 seed)
        : m_x(seed)
    {
    }
    quint32 next()
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 17;
        m_x ^= m_x << 5;
        return m_x;
    }

private:
    quint32 m_x;
};

// A key of length characters of the base64url alphabet, the same every run.
QString keyOf(int length, quint32 seed)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Walk walk(seed);
    QString key = QStringLiteral("sk-");
    while (key.size() < length)
        key += QLatin1Char(alphabet[walk.next() % 64]);
    return key;
}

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

// One character as a server may echo it: as sent (0), percent-encoded in
// capitals (1) or small letters (2), a JSON \u escape in small letters (3)
// or capitals (4).
QByteArray formOf(QChar c, int style)
{
    if (style == 0)
        return QString(c).toUtf8();
    if (style <= 2) {
        QByteArray out;
        for (const char byte : QString(c).toUtf8()) {
            const QByteArray digits = QByteArray::number(uchar(byte), 16).rightJustified(2, '0');
            out += '%' + (style == 1 ? digits.toUpper() : digits);
        }
        return out;
    }
    const QByteArray digits = QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    return "\\u" + (style == 4 ? digits.toUpper() : digits);
}

// What a mask looks for of each secret: the secret and its base64 and
// base64url forms, alone, after "Bearer " and at the other two alignments.
QStringList searchedTexts(const QStringList &secrets)
{
    QStringList texts;
    for (const QString &secret : secrets) {
        texts << secret;
        const QByteArray utf8 = secret.toUtf8();
        for (const auto alphabet : { QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding }) {
            texts << QString::fromLatin1(utf8.toBase64(alphabet));
            texts << QString::fromLatin1(("Bearer " + utf8).toBase64(alphabet));
            texts << QString::fromLatin1((QByteArray(1, '\0') + utf8).toBase64(alphabet)).mid(2);
            texts << QString::fromLatin1((QByteArray(2, '\0') + utf8).toBase64(alphabet)).mid(3);
        }
    }
    return texts;
}

// A walk through the starts of every form of the secrets: each step one of
// their texts cut after a random number of characters, written in one form
// or each character in a form of its own. Each start may still become a
// secret, in a different place of the automaton each time.
QByteArray walkText(const QStringList &secrets, qsizetype size)
{
    const QStringList texts = searchedTexts(secrets);
    Walk walk(7);
    QByteArray out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        const QString &text = texts[qsizetype(walk.next() % quint32(texts.size()))];
        const qsizetype length = 1 + walk.next() % quint32(text.size());
        const bool mixed = walk.next() % 2 == 0;
        const int style = int(walk.next() % 5);
        for (qsizetype i = 0; i < length; ++i)
            out += formOf(text[i], mixed ? int(walk.next() % 5) : style);
    }
    out.truncate(size);
    return out;
}

const QString &longKey()
{
    static const QString key = keyOf(164, 11);
    return key;
}

// A 164-character key's starts one after the other, each a character longer,
// as sent and percent-encoded in turn: the end of each piece may still begin
// the key, from up to 492 bytes back.
QByteArray prefixText(qsizetype size)
{
    const QString &key = longKey();
    QByteArray out;
    out.reserve(size + 1024);
    for (qsizetype length = 1; out.size() < size; length = length % key.size() + 1) {
        const int style = length % 2 == 0 ? 0 : 1;
        for (qsizetype i = 0; i < length; ++i)
            out += formOf(key[i], style);
    }
    out.truncate(size);
    return out;
}

// The secrets each shape is masked for.
QStringList secretsOf(int shape)
{
    return shape == 3 ? QStringList { longKey() } : QStringList { kBearer, kApiKey };
}

// Shape 0 is ordinary text, 1 adversarial, 2 the walk, 3 the long key's starts.
QByteArray textOf(int shape, qsizetype size)
{
    switch (shape) {
    case 0:
        return ordinaryText(size);
    case 1:
        return adversarialText(size);
    case 2:
        return walkText(secretsOf(shape), size);
    default:
        return prefixText(size);
    }
}

// count keys of length characters each, the same every run.
QStringList keysOf(int count, int length, quint32 seed)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys << keyOf(length, seed + quint32(i));
    return keys;
}

// A hundred 40-character keys, as a request that carried that many would
// be masked for.
QStringList hundredKeys() { return keysOf(100, 40, 1000); }

// Three keys of 4,000 characters, as long tokens (a signed session, a
// certificate) make a request's secrets a few KB.
QStringList longKeys() { return keysOf(3, 4000, 2000); }

// A mask made once for keys, masking text, warm: it has masked the text once
// before the timing, so the states the text leads to are made.
void maskWarm(benchmark::State &state, const QStringList &keys, const QByteArray &text)
{
    const SecretMask mask(keys);
    benchmark::DoNotOptimize(mask.masked(QByteArrayView(text)).data());
    for (auto _ : state) {
        const QByteArray masked = mask.masked(QByteArrayView(text));
        benchmark::DoNotOptimize(masked.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_Mask(benchmark::State &state)
{
    const QByteArray text = textOf(int(state.range(0)), state.range(1));
    const SecretMask mask(secretsOf(int(state.range(0))));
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

// Text of each shape through one stream in 16-byte pieces: what the stream
// keeps of a possible secret's start is not read again for each piece.
void BM_MaskStreamedSmallPieces(benchmark::State &state)
{
    const int shape = int(state.range(0));
    const QByteArray text = textOf(shape, state.range(1));
    const SecretMask mask(secretsOf(shape));
    for (auto _ : state) {
        SecretMask::Stream stream(mask);
        qsizetype out = 0;
        for (qsizetype at = 0; at < text.size(); at += 16)
            out += stream.feed(QByteArrayView(text).sliced(at, std::min<qsizetype>(16, text.size() - at)))
                       .size();
        out += stream.finish().size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// A mask for a hundred keys (1,500 texts) over 1 MB of ordinary text and of
// the walk through their forms' starts, warm.
void BM_MaskHundredSecrets(benchmark::State &state)
{
    const QStringList keys = hundredKeys();
    const qsizetype size = state.range(1);
    maskWarm(state, keys, state.range(0) == 0 ? ordinaryText(size) : walkText(keys, size));
}

// The three long keys over 1 MB of the walk through their forms' starts, warm.
void BM_MaskLongSecrets(benchmark::State &state)
{
    const QStringList keys = longKeys();
    maskWarm(state, keys, walkText(keys, 1'000'000));
}

// What each request does: a mask made for its secrets, and the first 1 MB
// of what came back masked with it, so that every state of the automaton is
// made on the way. Shape 0 is the hundred keys over ordinary text, 1 the
// hundred keys over the walk through their forms' starts, 2 the three long
// keys over the walk through theirs.
void BM_NewMaskFirstMegabyte(benchmark::State &state)
{
    const int shape = int(state.range(0));
    const QStringList keys = shape == 2 ? longKeys() : hundredKeys();
    const qsizetype size = 1'000'000;
    const QByteArray text = shape == 0 ? ordinaryText(size) : walkText(keys, size);
    for (auto _ : state) {
        const SecretMask mask(keys);
        const QByteArray masked = mask.masked(QByteArrayView(text));
        benchmark::DoNotOptimize(masked.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// Making the mask for a hundred keys and masking a short error text with it.
void BM_NewMaskHundredSecrets(benchmark::State &state)
{
    const QStringList keys = hundredKeys();
    const QByteArray text = "{\"error\":{\"message\":\"Invalid key " + keys[42].toUtf8() + ": revoked\"}}";
    for (auto _ : state) {
        const SecretMask mask(keys);
        const QByteArray masked = mask.masked(QByteArrayView(text));
        benchmark::DoNotOptimize(masked.data());
    }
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
    b->ArgNames({ "shape", "bytes" });
    for (const int shape : { 0, 1 }) {
        for (const int64_t size : { 250'000, 1'000'000, 4'000'000 })
            b->Args({ shape, size });
    }
    b->Unit(benchmark::kMillisecond);
}

// The walk and the long key's starts at two sizes.
void hostileSizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "shape", "bytes" });
    for (const int shape : { 2, 3 }) {
        for (const int64_t size : { 1'000'000, 4'000'000 })
            b->Args({ shape, size });
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Mask)->Apply(sizes);
BENCHMARK(BM_Mask)
    ->ArgNames({ "shape", "bytes" })
    ->Args({ 2, 1'000'000 })
    ->Args({ 2, 4'000'000 })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskStreamed)->Args({ 0, 1'000'000 })->Args({ 1, 1'000'000 })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskStreamedSmallPieces)->Apply(hostileSizes);
BENCHMARK(BM_MaskHundredSecrets)
    ->ArgNames({ "walk", "bytes" })
    ->Args({ 0, 1'000'000 })
    ->Args({ 1, 1'000'000 })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskLongSecrets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewMaskFirstMegabyte)
    ->ArgNames({ "shape" })
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewMaskOnShortText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewMaskHundredSecrets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndScan)->Apply(sizes);
BENCHMARK(BM_CopyAndScan)->Apply(hostileSizes);

} // namespace

BENCHMARK_MAIN();
