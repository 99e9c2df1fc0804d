#include "core/secret_mask.h"

#include <algorithm>
#include <string>

namespace {

// Bytes masked as the found ranges say, up to end; a range at the first
// byte that goes on one already masked (goesOn) adds nothing.
QByteArray maskedRanges(
    QByteArrayView bytes, const std::vector<SecretFinder::Range> &ranges, qsizetype end, bool goesOn = false)
{
    QByteArray out;
    out.reserve(end);
    qsizetype at = 0;
    for (const SecretFinder::Range &range : ranges) {
        out.append(bytes.sliced(at, range.start - at));
        if (!(goesOn && range.start == 0))
            out.append("***");
        at = range.end;
    }
    out.append(bytes.sliced(at, end - at));
    return out;
}

// The base64 and base64url forms of a secret that a server may echo: the
// secret encoded alone and after "Bearer " (an Authorization header quoted
// whole), with and without its padding, and, for a secret inside a longer
// encoded text, the characters that the secret's own bits decide at each of
// the three byte alignments. Forms shorter than eight characters are left
// out: they would match unrelated encoded data (a picture) by chance.
QStringList encodedForms(const QString &secret)
{
    constexpr qsizetype Shortest = 8;
    const QByteArray utf8 = secret.toUtf8();
    QStringList forms;
    const auto keep = [&forms](const QByteArray &form) {
        if (form.size() >= Shortest)
            forms << QString::fromLatin1(form);
    };
    for (const QByteArray::Base64Options alphabet :
        { QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding }) {
        for (const QByteArray &prefix : { QByteArray(), QByteArray("Bearer ") }) {
            const QByteArray whole = prefix + utf8;
            keep(whole.toBase64(alphabet));
            keep(whole.toBase64(alphabet | QByteArray::OmitTrailingEquals));
        }
        for (qsizetype shift = 0; shift < 3; ++shift) {
            const QByteArray encoded
                = (QByteArray(shift, '\0') + utf8).toBase64(alphabet | QByteArray::OmitTrailingEquals);
            // Each character holds six bits: the first ones hold bits of the
            // bytes before the secret, the last one may hold bits of the byte after it.
            const qsizetype first = shift == 0 ? 0 : shift + 1;
            const qsizetype end = 8 * (shift + utf8.size()) / 6;
            keep(encoded.mid(first, end - first));
        }
    }
    forms.removeDuplicates();
    return forms;
}

} // namespace

SecretMask::SecretMask(const QStringList &secrets)
{
    std::vector<std::u32string> texts;
    const auto add = [&texts](const QString &text) {
        std::u32string points = text.toStdU32String();
        if (std::find(texts.begin(), texts.end(), points) == texts.end())
            texts.push_back(std::move(points));
    };
    for (const QString &secret : secrets) {
        if (secret.size() < 4)
            continue;
        add(secret);
        for (const QString &form : encodedForms(secret))
            add(form);
    }
    if (texts.empty())
        return;
    QStringList ordered;
    for (const std::u32string &text : texts)
        ordered << QString::fromStdU32String(text);
    m_finder = std::make_shared<const SecretFinder>(ordered);
}

std::vector<SecretFinder::Range> SecretMask::find(QByteArrayView bytes) const
{
    return m_finder ? m_finder->find(bytes) : std::vector<SecretFinder::Range>();
}

QByteArray SecretMask::masked(QByteArrayView bytes) const
{
    if (!m_finder)
        return bytes.toByteArray();
    return maskedRanges(bytes, m_finder->find(bytes), bytes.size());
}

QString SecretMask::masked(const QString &text) const
{
    if (!m_finder)
        return text;
    const QByteArray utf8 = text.toUtf8();
    const std::vector<SecretFinder::Range> ranges = m_finder->find(utf8);
    if (ranges.empty())
        return text;
    return QString::fromUtf8(maskedRanges(utf8, ranges, utf8.size()));
}

QByteArray SecretMask::Stream::take(bool more)
{
    const QByteArrayView held = QByteArrayView(m_held).sliced(m_at);
    qsizetype settled = 0;
    const std::vector<SecretFinder::Range> ranges = m_finder->find(held, more, &settled, m_progress);
    QByteArray out = maskedRanges(held, ranges, settled, m_inRun);
    // A run of covered bytes held back in part is given on without a mask of its own.
    if (settled > 0)
        m_inRun = !ranges.empty() && ranges.back().end == settled;
    m_progress.drop(settled);
    m_at += settled;
    // What was given out goes once it is at least half of what is kept, so
    // that a long start of a secret is not moved for every piece; at the
    // end, with its room.
    if (!more) {
        m_held = QByteArray();
        m_at = 0;
    } else if (m_at == m_held.size()) {
        m_held.resize(0);
        m_at = 0;
    } else if (2 * m_at >= m_held.size()) {
        m_held.remove(0, m_at);
        m_at = 0;
    }
    return out;
}

QByteArray SecretMask::Stream::feed(QByteArrayView piece)
{
    if (!m_finder)
        return piece.toByteArray();
    m_held.append(piece);
    return take(true);
}

QByteArray SecretMask::Stream::finish()
{
    if (!m_finder)
        return {};
    return take(false);
}

MaskedJoin::MaskedJoin(const SecretMask &mask)
    : m_masks(!mask.isEmpty())
    , m_stream(mask)
{
}

// A piece of text ends on a whole character, and what the stream holds back
// starts on one (where a form of a secret may begin): what comes out is
// whole characters.
QString MaskedJoin::feed(const QString &piece)
{
    if (!m_masks)
        return piece;
    return QString::fromUtf8(m_stream.feed(QByteArrayView(piece.toUtf8())));
}

QString MaskedJoin::finish()
{
    if (!m_masks)
        return {};
    return QString::fromUtf8(m_stream.finish());
}

QStringList MaskedJoin::masked(const SecretMask &mask, const QStringList &pieces)
{
    if (mask.isEmpty() || pieces.isEmpty())
        return pieces;
    QByteArray joined;
    std::vector<qsizetype> starts; // each piece's first byte in joined
    starts.reserve(std::size_t(pieces.size()) + 1);
    for (const QString &piece : pieces) {
        starts.push_back(joined.size());
        joined += piece.toUtf8();
    }
    starts.push_back(joined.size());
    const std::vector<SecretFinder::Range> ranges = mask.find(joined);
    if (ranges.empty())
        return pieces;
    QStringList out = pieces;
    auto range = ranges.begin();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const qsizetype begin = starts[std::size_t(i)];
        const qsizetype end = starts[std::size_t(i) + 1];
        // Ranges that ended before this piece are done with.
        while (range != ranges.end() && range->end <= begin)
            ++range;
        if (range == ranges.end() || range->start >= end)
            continue; // nothing masked here: the piece stays as it came
        QByteArray text;
        qsizetype at = begin;
        for (auto r = range; r != ranges.end() && r->start < end; ++r) {
            if (r->start >= at) {
                text.append(QByteArrayView(joined).sliced(at, r->start - at));
                text.append("***");
            }
            at = std::min(r->end, end);
        }
        text.append(QByteArrayView(joined).sliced(at, end - at));
        out[i] = QString::fromUtf8(text);
    }
    return out;
}
