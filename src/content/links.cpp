#include "content/links.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QRegularExpression>

namespace ChatContent {

namespace {

const QString kLinkLabel = QStringLiteral("[\U0001F517 Link](");

// What ends an address in the patterns below: ")" and the blanks of "\s".
bool stopsUrl(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ')':
        return true;
    default:
        return false;
    }
}

// Whether a text holds an address written as "(address)" or "[address]",
// answered for many addresses with one reading of the text. An address holds
// no blank and no ")" and starts with "http": after "(" it can only be the
// whole run of such characters up to a ")"; after "[" it ends at the first,
// second, ... "]" of that run, the count told by the "]"s inside the address
// itself. Places are compared through prefix hashes; a hash match is checked
// character by character.
class EnclosedAddresses
{
public:
    explicit EnclosedAddresses(const QString &text)
        : m_text(text)
    {
        const qsizetype n = text.size();
        m_prefix.resize(n + 1);
        m_runEnd.resize(n + 1);
        m_bracketsBefore.resize(n + 1);
        m_prefix[0] = 0;
        m_bracketsBefore[0] = 0;
        for (qsizetype i = 0; i < n; ++i) {
            m_prefix[i + 1] = addMod(mulMod(m_prefix[i], Base), quint64(text[i].unicode()) + 1);
            const bool bracket = text[i] == QLatin1Char(']');
            m_bracketsBefore[i + 1] = m_bracketsBefore[i] + (bracket ? 1 : 0);
            if (bracket)
                m_brackets.append(i);
        }
        m_runEnd[n] = int(n);
        for (qsizetype i = n - 1; i >= 0; --i)
            m_runEnd[i] = stopsUrl(text[i]) ? int(i) : m_runEnd[i + 1];
        for (qsizetype p = 0; p + 1 < n; ++p) {
            if (text[p] != QLatin1Char('(') || !startsAddress(p + 1))
                continue;
            const qsizetype end = m_runEnd[p + 1];
            if (end < n && text[end] == QLatin1Char(')'))
                m_inParens.insert(hashOf(p + 1, end - p - 1), p + 1);
        }
    }

    bool contains(qsizetype start, qsizetype length)
    {
        const quint64 hash = hashOf(start, length);
        if (found(m_inParens, hash, start, length))
            return true;
        const qsizetype closing = m_bracketsBefore[start + length] - m_bracketsBefore[start] + 1;
        auto known = m_inBrackets.find(closing);
        if (known == m_inBrackets.end())
            known = m_inBrackets.insert(closing, bracketed(closing));
        return found(*known, hash, start, length);
    }

private:
    using Places = QMultiHash<quint64, qsizetype>;
    static constexpr quint64 Mod = (quint64(1) << 61) - 1;
    static constexpr quint64 Base = 1000003;

    static quint64 addMod(quint64 a, quint64 b)
    {
        const quint64 sum = a + b;
        return sum >= Mod ? sum - Mod : sum;
    }

    static quint64 mulMod(quint64 a, quint64 b)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return addMod(quint64(product & Mod), quint64(product >> 61));
    }

    static quint64 power(qsizetype exponent)
    {
        quint64 result = 1;
        quint64 base = Base;
        for (; exponent > 0; exponent >>= 1) {
            if (exponent & 1)
                result = mulMod(result, base);
            base = mulMod(base, base);
        }
        return result;
    }

    quint64 hashOf(qsizetype start, qsizetype length) const
    {
        const quint64 whole = m_prefix[start + length];
        const quint64 head = mulMod(m_prefix[start], power(length));
        return whole >= head ? whole - head : whole + Mod - head;
    }

    bool startsAddress(qsizetype i) const { return QStringView(m_text).mid(i, 4) == QLatin1String("http"); }

    bool found(const Places &places, quint64 hash, qsizetype start, qsizetype length) const
    {
        const QStringView wanted = QStringView(m_text).mid(start, length);
        for (auto it = places.constFind(hash); it != places.cend() && it.key() == hash; ++it) {
            if (QStringView(m_text).mid(*it, length) == wanted)
                return true;
        }
        return false;
    }

    // Every "[" and the run behind it up to its closing-th "]" within the run.
    Places bracketed(qsizetype closing) const
    {
        Places places;
        const qsizetype n = m_text.size();
        for (qsizetype p = 0; p + 1 < n; ++p) {
            if (m_text[p] != QLatin1Char('[') || !startsAddress(p + 1))
                continue;
            const qsizetype index = m_bracketsBefore[p + 1] + closing - 1;
            if (index >= m_brackets.size() || m_brackets[index] >= m_runEnd[p + 1])
                continue;
            places.insert(hashOf(p + 1, m_brackets[index] - p - 1), p + 1);
        }
        return places;
    }

    const QString &m_text;
    QList<quint64> m_prefix;
    // Positions as int: a text past 2^31 characters is not shown anyway.
    QList<int> m_runEnd;
    QList<int> m_bracketsBefore;
    QList<qsizetype> m_brackets;
    Places m_inParens;
    QHash<qsizetype, Places> m_inBrackets;
};

} // namespace

QString _autoLinkifyUrls(const QString &text)
{
    static const QRegularExpression labelled(
        QStringLiteral(R"((?:URL|Link|url|link)\s*:\s*(https?://[^\s\)\n]+))"));
    static const QRegularExpression bare(QStringLiteral(R"((?<!\]\()(?<!\[)https?://[^\s\)\n]+)"));

    QString step1;
    qsizetype last = 0;
    for (auto it = labelled.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        step1 += QStringView(text).mid(last, m.capturedStart() - last);
        step1 += kLinkLabel + m.captured(1) + QLatin1Char(')');
        last = m.capturedEnd();
    }
    step1 += QStringView(text).mid(last);

    auto it = bare.globalMatch(step1);
    if (!it.hasNext())
        return step1;
    EnclosedAddresses enclosed(step1);
    QString result;
    last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView url = m.capturedView(0);
        result += QStringView(step1).mid(last, m.capturedStart() - last);
        if (enclosed.contains(m.capturedStart(), m.capturedLength())) {
            result += url;
        } else {
            result += kLinkLabel;
            result += url;
            result += QLatin1Char(')');
        }
        last = m.capturedEnd();
    }
    result += QStringView(step1).mid(last);
    return result;
}

bool isLaunchableUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace ChatContent
