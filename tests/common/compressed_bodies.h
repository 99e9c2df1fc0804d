#pragma once

#include <QByteArray>

#include <zlib.h>

// Compressed bodies for tests of the HTTP layer's decoding.
namespace CompressedBodies {

// bytes compressed whole; gzip framing, zlib's, or none (raw deflate).
enum class Framing { gzip, zlib, raw };

inline QByteArray compress(const QByteArray &bytes, Framing framing)
{
    const int windowBits = framing == Framing::gzip ? 15 + 16 : framing == Framing::zlib ? 15 : -15;
    z_stream zs {};
    deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&zs, uLong(bytes.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    zs.avail_in = uInt(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// head, then block `count` times, compressed: head and block each compressed
// once and flushed so that they stand alone, the block's bytes repeated, then
// the end. Built in milliseconds where compressing gigabytes takes a minute.
inline QByteArray repeated(const QByteArray &head, const QByteArray &block, qint64 count, Framing framing)
{
    z_stream zs {};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    const auto run = [&](const QByteArray &in, int flush) {
        QByteArray out;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        zs.avail_in = uInt(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buffer.data());
            zs.avail_out = uInt(buffer.size());
            deflate(&zs, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(zs.avail_out));
        } while (zs.avail_out == 0);
        return out;
    };
    const QByteArray packedHead = run(head, Z_FULL_FLUSH);
    const QByteArray packedBlock = run(block, Z_FULL_FLUSH);
    const QByteArray end = run({}, Z_FINISH);
    deflateEnd(&zs);
    QByteArray out;
    out.reserve(qsizetype(packedHead.size() + count * packedBlock.size() + 64));
    const auto *headBytes = reinterpret_cast<const Bytef *>(head.constData());
    const auto *blockBytes = reinterpret_cast<const Bytef *>(block.constData());
    uLong crc = crc32(0, headBytes, uInt(head.size()));
    uLong adler = adler32(1, headBytes, uInt(head.size()));
    const uLong blockCrc = crc32(0, blockBytes, uInt(block.size()));
    const uLong blockAdler = adler32(1, blockBytes, uInt(block.size()));
    if (framing == Framing::gzip)
        out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    else if (framing == Framing::zlib)
        out.append("\x78\xda", 2);
    out.append(packedHead);
    for (qint64 i = 0; i < count; ++i) {
        out.append(packedBlock);
        crc = crc32_combine(crc, blockCrc, block.size());
        adler = adler32_combine(adler, blockAdler, block.size());
    }
    out.append(end);
    const auto put32 = [&out](quint32 v, bool little) {
        for (int i = 0; i < 4; ++i)
            out.append(char(little ? (v >> (8 * i)) & 0xFF : (v >> (8 * (3 - i))) & 0xFF));
    };
    if (framing == Framing::gzip) {
        put32(quint32(crc), true);
        put32(quint32(head.size() + count * block.size()), true);
    } else if (framing == Framing::zlib) {
        put32(quint32(adler), false);
    }
    return out;
}

// `total` zero bytes compressed (rounded up to whole mebibytes).
inline QByteArray bomb(qint64 total, Framing framing)
{
    constexpr qint64 Block = 1024 * 1024;
    return repeated({}, QByteArray(Block, '\0'), (total + Block - 1) / Block, framing);
}

} // namespace CompressedBodies
