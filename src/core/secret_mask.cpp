#include "core/secret_mask.h"

#include <algorithm>

namespace {

constexpr qsizetype NoMatch = -1;
// The bytes ended in the middle of a possible match.
constexpr qsizetype CutShort = -2;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Literal text at pos: its end, NoMatch, or CutShort when the bytes end first.
qsizetype literal(QByteArrayView bytes, qsizetype pos, QByteArrayView text, bool more)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (pos + i >= bytes.size())
            return more ? CutShort : NoMatch;
        if (bytes[pos + i] != text[i])
            return NoMatch;
    }
    return pos + text.size();
}

// `digits` hex digits (either case) at pos that spell value.
qsizetype hexDigits(QByteArrayView bytes, qsizetype pos, unsigned value, int digits, bool more)
{
    for (int i = 0; i < digits; ++i) {
        if (pos + i >= bytes.size())
            return more ? CutShort : NoMatch;
        const unsigned nibble = (value >> (4 * (digits - 1 - i))) & 0xF;
        if (hexValue(bytes[pos + i]) != int(nibble))
            return NoMatch;
    }
    return pos + digits;
}

QByteArray utf8Of(char32_t point)
{
    const char32_t one[] = { point };
    return QString::fromUcs4(one, 1).toUtf8();
}

// "\u" and four hex digits.
qsizetype jsonUnit(QByteArrayView bytes, qsizetype pos, unsigned unit, bool more)
{
    const qsizetype at = literal(bytes, pos, "\\u", more);
    return at < 0 ? at : hexDigits(bytes, at, unit, 4, more);
}

// One form of a code point at pos. The forms, in order: as UTF-8, each byte
// percent-encoded, "+" for a space, "\uXXXX" (a surrogate pair above the
// basic plane), a short JSON escape.
qsizetype form(int which, const SecretPoint &p, QByteArrayView bytes, qsizetype pos, bool more)
{
    const char32_t point = p.point;
    switch (which) {
    case 0:
        return literal(bytes, pos, p.utf8, more);
    case 1: {
        qsizetype at = pos;
        for (const char byte : p.utf8) {
            at = literal(bytes, at, "%", more);
            if (at < 0)
                return at;
            at = hexDigits(bytes, at, uchar(byte), 2, more);
            if (at < 0)
                return at;
        }
        return at;
    }
    case 2:
        return point == U' ' ? literal(bytes, pos, "+", more) : NoMatch;
    case 3: {
        if (point < 0x10000)
            return jsonUnit(bytes, pos, unsigned(point), more);
        const unsigned v = unsigned(point) - 0x10000;
        const qsizetype at = jsonUnit(bytes, pos, 0xD800 + (v >> 10), more);
        return at < 0 ? at : jsonUnit(bytes, at, 0xDC00 + (v & 0x3FF), more);
    }
    case 4: {
        static const std::pair<char32_t, const char *> escapes[]
            = { { U'/', "\\/" }, { U'"', "\\\"" }, { U'\\', "\\\\" }, { U'\n', "\\n" }, { U'\r', "\\r" },
                  { U'\t', "\\t" }, { U'\b', "\\b" }, { U'\f', "\\f" } };
        for (const auto &[escaped, text] : escapes) {
            if (escaped == point)
                return literal(bytes, pos, text, more);
        }
        return NoMatch;
    }
    default:
        return NoMatch;
    }
}

constexpr int FormCount = 5;

// The secret from its i-th code point on at pos: its end, NoMatch or CutShort.
// A literal "%" or "\" in a secret can also begin an encoded form, so each
// form is tried in turn; budget keeps a pathological secret from taking long.
qsizetype matchFrom(const std::vector<SecretPoint> &secret, std::size_t i, QByteArrayView bytes,
    qsizetype pos, bool more, int &budget)
{
    if (i == secret.size())
        return pos;
    if (--budget < 0)
        return NoMatch;
    bool cutShort = false;
    for (int which = 0; which < FormCount; ++which) {
        const qsizetype at = form(which, secret[i], bytes, pos, more);
        if (at == CutShort)
            cutShort = true;
        if (at < 0)
            continue;
        const qsizetype end = matchFrom(secret, i + 1, bytes, at, more, budget);
        if (end >= 0)
            return end;
        cutShort = cutShort || end == CutShort;
    }
    return cutShort ? CutShort : NoMatch;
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
    for (const QString &secret : secrets) {
        if (secret.size() < 4)
            continue;
        add(secret);
        for (const QString &form : encodedForms(secret))
            add(form);
    }
    // Longest first: a secret that holds another is masked whole.
    std::stable_sort(
        m_secrets.begin(), m_secrets.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    for (const std::vector<SecretPoint> &secret : m_secrets) {
        m_mayStart[uchar(secret.front().utf8.front())] = true;
        if (secret.front().point == U' ')
            m_mayStart[uchar('+')] = true;
    }
    if (!m_secrets.empty()) {
        m_mayStart[uchar('%')] = true;
        m_mayStart[uchar('\\')] = true;
    }
}

void SecretMask::add(const QString &secret)
{
    std::vector<SecretPoint> points;
    for (const char32_t point : secret.toStdU32String())
        points.push_back({ point, utf8Of(point) });
    const auto same = [&points](const std::vector<SecretPoint> &other) {
        return std::equal(points.begin(), points.end(), other.begin(), other.end(),
            [](const SecretPoint &a, const SecretPoint &b) { return a.point == b.point; });
    };
    if (std::none_of(m_secrets.begin(), m_secrets.end(), same))
        m_secrets.push_back(std::move(points));
}

QByteArray SecretMask::run(QByteArrayView bytes, bool more, qsizetype *consumed) const
{
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    while (pos < size) {
        qsizetype next = pos;
        while (next < size && !m_mayStart[uchar(bytes[next])])
            ++next;
        out.append(bytes.sliced(pos, next - pos));
        pos = next;
        if (pos == size)
            break;
        qsizetype end = NoMatch;
        bool cutShort = false;
        for (const std::vector<SecretPoint> &secret : m_secrets) {
            int budget = 64 * int(secret.size());
            const qsizetype at = matchFrom(secret, 0, bytes, pos, more, budget);
            if (at == CutShort) {
                // A longer secret may still begin here: wait before masking a shorter one.
                cutShort = true;
                break;
            }
            if (at >= 0) {
                end = at;
                break;
            }
        }
        if (cutShort) {
            *consumed = pos;
            return out;
        }
        if (end > pos) {
            out.append("***");
            pos = end;
        } else {
            out.append(bytes[pos]);
            ++pos;
        }
    }
    *consumed = size;
    return out;
}

QByteArray SecretMask::masked(QByteArrayView bytes) const
{
    if (m_secrets.empty())
        return bytes.toByteArray();
    qsizetype consumed = 0;
    return run(bytes, false, &consumed);
}

QString SecretMask::masked(const QString &text) const
{
    if (m_secrets.empty())
        return text;
    return QString::fromUtf8(masked(QByteArrayView(text.toUtf8())));
}

QByteArray SecretMask::Stream::feed(QByteArrayView piece)
{
    if (m_mask->isEmpty())
        return piece.toByteArray();
    m_held.append(piece);
    qsizetype consumed = 0;
    QByteArray out = m_mask->run(m_held, true, &consumed);
    m_held.remove(0, consumed);
    return out;
}

QByteArray SecretMask::Stream::finish()
{
    QByteArray out = m_mask->masked(QByteArrayView(m_held));
    m_held.clear();
    return out;
}

MaskedJoin::MaskedJoin(const SecretMask &mask)
    : m_mask(std::make_shared<const SecretMask>(mask))
    , m_stream(*m_mask)
{
}

MaskedJoin::MaskedJoin(const MaskedJoin &other)
    : m_mask(other.m_mask)
    , m_stream(other.m_stream)
{
}

MaskedJoin &MaskedJoin::operator=(const MaskedJoin &other)
{
    m_mask = other.m_mask;
    m_stream = other.m_stream;
    return *this;
}

// A piece of text ends on a whole character, and what the stream holds back
// starts on one (the first byte of a secret, "%", "\\" or "+"): what comes
// out is whole characters.
QString MaskedJoin::feed(const QString &piece)
{
    if (m_mask->isEmpty())
        return piece;
    return QString::fromUtf8(m_stream.feed(QByteArrayView(piece.toUtf8())));
}

QString MaskedJoin::finish()
{
    if (m_mask->isEmpty())
        return {};
    return QString::fromUtf8(m_stream.finish());
}

QStringList MaskedJoin::masked(const SecretMask &mask, const QStringList &pieces)
{
    if (mask.isEmpty())
        return pieces;
    MaskedJoin join(mask);
    QStringList out;
    out.reserve(pieces.size());
    for (const QString &piece : pieces)
        out << join.feed(piece);
    if (!out.isEmpty())
        out.last() += join.finish();
    return out;
}
