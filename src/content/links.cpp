#include "content/links.h"

#include <QList>
#include <QMultiHash>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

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
// answered for all the addresses found in it with a bounded number of
// readings of the text. An address holds no blank and no ")" and starts with
// "http": after "(" it can only be the whole run of such characters up to a
// ")"; after "[" it is a start of the run, followed by "]". Places are
// compared through prefix hashes, and a hash match is checked character by
// character.
class EnclosedAddresses
{
public:
    // `addresses`: start and length of every address that will be asked about.
    EnclosedAddresses(const QString &text, const std::vector<std::pair<qsizetype, qsizetype>> &addresses)
        : m_text(text)
    {
        const qsizetype n = text.size();
        m_prefix.resize(n + 1);
        m_power.resize(n + 1);
        m_runEnd.resize(n + 1);
        m_prefix[0] = 0;
        m_power[0] = 1;
        for (qsizetype i = 0; i < n; ++i) {
            m_prefix[i + 1] = addMod(mulMod(m_prefix[i], Base), quint64(text[i].unicode()) + 1);
            m_power[i + 1] = mulMod(m_power[i], Base);
        }
        m_runEnd[n] = int(n);
        for (qsizetype i = n - 1; i >= 0; --i)
            m_runEnd[i] = stopsUrl(text[i]) ? int(i) : m_runEnd[i + 1];
        for (qsizetype p = 0; p + 1 < n; ++p) {
            if (!startsAddress(p + 1))
                continue;
            if (text[p] == QLatin1Char('[')) {
                m_inBrackets.append(int(p + 1));
                continue;
            }
            if (text[p] != QLatin1Char('('))
                continue;
            const qsizetype end = m_runEnd[p + 1];
            if (end < n && text[end] == QLatin1Char(')'))
                m_inParens.insert(hashOf(p + 1, end - p - 1), p + 1);
        }
        indexBracketed(addresses);
    }

    bool contains(qsizetype start, qsizetype length)
    {
        if (found(m_inParens, hashOf(start, length), start, length))
            return true;
        if (m_inBrackets.isEmpty())
            return false;
        if (!m_sortedSearch)
            return found(m_bracketed, hashOf(start, length), start, length);
        if (!m_bracketsSorted) {
            // Sorted by the run behind each "[": the runs that begin with
            // the address and "]" then sit side by side, found by one binary
            // search per address.
            std::sort(m_inBrackets.begin(), m_inBrackets.end(),
                [this](int a, int b) { return compareRuns(a, b) < 0; });
            m_bracketsSorted = true;
        }
        const auto at = std::lower_bound(m_inBrackets.cbegin(), m_inBrackets.cend(), start,
            [this, length](int q, qsizetype s) { return compareToAddress(q, s, length) < 0; });
        return at != m_inBrackets.cend() && compareToAddress(*at, start, length) == 0;
    }

private:
    using Places = QMultiHash<quint64, qsizetype>;
    static constexpr quint64 Mod = (quint64(1) << 61) - 1;
    static constexpr quint64 Base = 1000003;

    // Every "[address]" whose address has the length of one asked about,
    // found from the two sides of each "[": the "]" in its run, or the
    // lengths asked about, whichever are fewer. Runs that hold many "[" and
    // many "]" and addresses of many lengths (no text a model writes) could
    // make that more than a few readings of the text: then the runs are
    // searched sorted instead.
    void indexBracketed(const std::vector<std::pair<qsizetype, qsizetype>> &addresses)
    {
        if (m_inBrackets.isEmpty() || addresses.empty())
            return;
        const qsizetype n = m_text.size();
        std::vector<int> lengths;
        std::vector<char> isLength(std::size_t(n) + 1, 0);
        for (const auto &[start, length] : addresses) {
            if (!isLength[std::size_t(length)]) {
                isLength[std::size_t(length)] = 1;
                lengths.push_back(int(length));
            }
        }
        std::sort(lengths.begin(), lengths.end());
        std::vector<int> closers;
        for (qsizetype i = 0; i < n; ++i) {
            if (m_text[i] == QLatin1Char(']'))
                closers.push_back(int(i));
        }
        qsizetype budget = 8 * n + 1024;
        for (const int q : std::as_const(m_inBrackets)) {
            const int runEnd = m_runEnd[q];
            const auto firstCloser = std::lower_bound(closers.cbegin(), closers.cend(), q);
            const auto pastCloser = std::lower_bound(firstCloser, closers.cend(), runEnd);
            const auto pastLength = std::lower_bound(lengths.cbegin(), lengths.cend(), runEnd - q);
            const qsizetype byClosers = pastCloser - firstCloser;
            const qsizetype byLengths = pastLength - lengths.cbegin();
            budget -= std::min(byClosers, byLengths);
            if (budget < 0) {
                m_sortedSearch = true;
                m_bracketed.clear();
                return;
            }
            if (byClosers <= byLengths) {
                for (auto j = firstCloser; j != pastCloser; ++j) {
                    const qsizetype length = *j - q;
                    if (isLength[std::size_t(length)])
                        m_bracketed.insert(hashOf(q, length), q);
                }
            } else {
                for (auto l = lengths.cbegin(); l != pastLength; ++l) {
                    if (m_text[q + *l] == QLatin1Char(']'))
                        m_bracketed.insert(hashOf(q, *l), q);
                }
            }
        }
    }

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

    quint64 hashOf(qsizetype start, qsizetype length) const
    {
        const quint64 whole = m_prefix[start + length];
        const quint64 head = mulMod(m_prefix[start], m_power[length]);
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

    // The length of the common start of the texts at a and b, up to limit,
    // by binary search over prefix hashes.
    qsizetype commonLength(qsizetype a, qsizetype b, qsizetype limit) const
    {
        qsizetype low = 0;
        qsizetype high = limit;
        while (low < high) {
            const qsizetype mid = low + (high - low + 1) / 2;
            if (hashOf(a, mid) == hashOf(b, mid))
                low = mid;
            else
                high = mid - 1;
        }
        return low;
    }

    qsizetype runLength(qsizetype i) const { return m_runEnd[i] - i; }

    // The runs behind two "[" compared as texts.
    int compareRuns(qsizetype a, qsizetype b) const
    {
        const qsizetype la = runLength(a);
        const qsizetype lb = runLength(b);
        const qsizetype common = commonLength(a, b, std::min(la, lb));
        if (common < std::min(la, lb))
            return m_text[a + common] < m_text[b + common] ? -1 : 1;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }

    // The run behind a "[" at q against the address at start and its "]":
    // 0 when the run begins with both, otherwise the run's order against them.
    int compareToAddress(qsizetype q, qsizetype start, qsizetype length) const
    {
        const qsizetype run = runLength(q);
        const qsizetype shared = std::min(run, length);
        const qsizetype common = commonLength(q, start, shared);
        if (common < shared)
            return m_text[q + common] < m_text[start + common] ? -1 : 1;
        if (run <= length)
            return -1; // the run ends within the address: a shorter text
        const QChar next = m_text[q + length];
        if (next == QLatin1Char(']'))
            return 0;
        return next < QLatin1Char(']') ? -1 : 1;
    }

    const QString &m_text;
    QList<quint64> m_prefix;
    QList<quint64> m_power;
    // Positions as int: a text past 2^31 characters is not shown anyway.
    QList<int> m_runEnd;
    Places m_inParens;
    QList<int> m_inBrackets; // the address starts behind a "["
    Places m_bracketed; // "[" + text + "]" by the hash of the text
    bool m_sortedSearch = false;
    bool m_bracketsSorted = false;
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

    std::vector<std::pair<qsizetype, qsizetype>> urls;
    for (auto it = bare.globalMatch(step1); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        urls.emplace_back(m.capturedStart(), m.capturedLength());
    }
    if (urls.empty())
        return step1;
    EnclosedAddresses enclosed(step1, urls);
    QString result;
    last = 0;
    for (const auto &[start, length] : urls) {
        const QStringView url = QStringView(step1).mid(start, length);
        result += QStringView(step1).mid(last, start - last);
        if (enclosed.contains(start, length)) {
            result += url;
        } else {
            result += kLinkLabel;
            result += url;
            result += QLatin1Char(')');
        }
        last = start + length;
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
