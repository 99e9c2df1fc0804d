/*
 * Decodes a body piece by piece, either copying it through or running it through one zlib stream
 * that lives across calls. The constructor picks the path from the encoding name, decode() is then
 * called for each piece in arrival order, and finish() comes last to tell a complete stream from a
 * cut one. A failure is remembered, so later calls to either return failed.
 */
#include "core/content_decoder.h"

#include <zlib.h>

struct ContentDecoder::Inflater {
    z_stream stream {};
    bool open = false;
    ~Inflater()
    {
        // inflateEnd may only follow a successful inflateInit2, which is when open is set.
        if (open)
            inflateEnd(&stream);
    }
};

ContentDecoder::ContentDecoder(QByteArrayView contentEncoding)
{
    const QByteArray encoding = contentEncoding.toByteArray().trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return;
    m_passThrough = false;
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
        m_inflater = std::make_unique<Inflater>();
        m_raw = encoding == "deflate"; // decided on the first two bytes
        return;
    }
    fail(QStringLiteral("unsupported content encoding %1").arg(QString::fromLatin1(encoding)));
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Result ContentDecoder::fail(QString why)
{
    // The first reason stays; later failures do not overwrite it.
    if (m_error.isEmpty())
        m_error = std::move(why);
    return Result::failed;
}

ContentDecoder::Result ContentDecoder::decode(
    QByteArrayView piece, const std::function<void(QByteArray)> &out, qint64 room)
{
    if (!m_error.isEmpty())
        return Result::failed;
    if (m_passThrough) {
        m_decoded += piece.size();
        if (m_decoded > room)
            return Result::tooLarge;
        out(piece.toByteArray());
        return Result::ok;
    }
    QByteArrayView in = piece;
    if (!m_started) {
        // "deflate" is meant to carry zlib's wrapper, but servers also send
        // the bare stream: the wrapper's first two bytes tell.
        m_pending.append(piece);
        // A single byte cannot be judged, so it waits in m_pending for the next piece.
        if (m_pending.size() < 2)
            return Result::ok;
        int windowBits = 15 + 32; // gzip or zlib, told by the header
        if (m_raw) {
            const uchar a = uchar(m_pending[0]);
            const uchar b = uchar(m_pending[1]);
            // Example: 0x78 0x9C has low nibble 8, and 0x789C is 30876 = 31 * 996, so it counts as
            // wrapped. Negative window bits make zlib expect no header.
            const bool wrapped = (a & 0x0F) == 8 && ((a << 8) | b) % 31 == 0;
            windowBits = wrapped ? 15 : -15;
        }
        if (inflateInit2(&m_inflater->stream, windowBits) != Z_OK)
            return fail(QStringLiteral("the decompressor could not start"));
        m_inflater->open = true;
        m_started = true;
        in = m_pending;
    }
    if (m_ended) {
        // Bytes after the end of the compressed stream: another gzip member.
        if (in.trimmed().isEmpty() || inflateReset(&m_inflater->stream) != Z_OK) {
            m_pending.clear();
            return Result::ok;
        }
        m_ended = false;
    }
    z_stream &zs = m_inflater->stream;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = uInt(in.size());
    Result result = Result::ok;
    QByteArray slice(Slice, Qt::Uninitialized);
    // A full slice (avail_out 0) may leave output inside zlib even when all input is consumed, so
    // another round is needed.
    while (zs.avail_in > 0 || zs.avail_out == 0) {
        zs.next_out = reinterpret_cast<Bytef *>(slice.data());
        zs.avail_out = uInt(Slice);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype produced = Slice - qsizetype(zs.avail_out);
        m_decoded += produced;
        // Checked before handing on: with room 300000, a first full slice of 262144 goes out, a
        // second brings the total to 524288 and is dropped.
        if (m_decoded > room) {
            result = Result::tooLarge;
            break;
        }
        if (produced > 0)
            out(slice.first(produced));
        if (rc == Z_STREAM_END) {
            m_ended = true;
            if (zs.avail_in > 0 && inflateReset(&zs) == Z_OK) {
                m_ended = false;
                continue;
            }
            break;
        }
        // No progress was possible, as after a slice that was filled exactly; this is not damage.
        if (rc == Z_BUF_ERROR && produced == 0)
            break; // needs more input
        if (rc != Z_OK) {
            result = fail(QStringLiteral("the compressed data is damaged (%1)")
                              .arg(QString::fromLatin1(zs.msg ? zs.msg : "zlib error")));
            break;
        }
    }
    // Only now, since in may have been a view of this buffer.
    m_pending.clear();
    return result;
}

ContentDecoder::Result ContentDecoder::finish()
{
    if (!m_error.isEmpty())
        return Result::failed;
    if (m_passThrough)
        return Result::ok;
    if (!m_started && m_pending.isEmpty())
        return Result::ok; // no body at all (a HEAD, a 204)
    // Also reached when just one byte came and inflating never started.
    if (!m_ended)
        return fail(QStringLiteral("the compressed data ends early"));
    return Result::ok;
}
