#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

// Undoes a reply's Content-Encoding as the body arrives, with a bound on what
// it gives: a few compressed megabytes may inflate to gigabytes, so decoding
// stops the moment the output passes the room it was given.
class ContentDecoder
{
public:
    enum class Result { ok, tooLarge, failed };

    // The Content-Encoding header's value; empty or "identity" passes bytes
    // through, "gzip" and "deflate" are inflated, anything else fails.
    explicit ContentDecoder(QByteArrayView contentEncoding = {});
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Hands what the piece decodes to `out` in slices of at most Slice bytes,
    // so a piece that inflates far never sits whole in memory; tooLarge once
    // more than room bytes came out of this call and the ones before it.
    static constexpr qsizetype Slice = 256 * 1024;
    Result decode(QByteArrayView piece, const std::function<void(QByteArray)> &out, qint64 room);
    // The body ended: fails when the compressed data had not come to its end.
    Result finish();
    // Why decoding failed ("unsupported content encoding br").
    QString error() const { return m_error; }

private:
    struct Inflater;
    Result fail(QString why);

    std::unique_ptr<Inflater> m_inflater;
    bool m_passThrough = true;
    bool m_raw = false; // "deflate" without the zlib wrapper
    bool m_started = false;
    bool m_ended = false;
    QByteArray m_pending; // the first bytes, until deflate's wrapper can be told
    qint64 m_decoded = 0;
    QString m_error;
};
