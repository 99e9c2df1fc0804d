/*
 * Finds matching parentheses and inline "key: value" pairs in text by hand-written scans that
 * remember what they have seen. The parenthesis scan records the partner of each '(' it passes, so
 * later questions about the same text are lookups. The pair scan walks forward key by key and asks
 * a value scanner where each value ends. That scanner lists the closing characters once per kind,
 * on first need, and then searches the list. Both depend on the text staying unchanged while they
 * are in use.
 */
#include "chat/text/text_scan.h"

#include "chat/text/ecma_regex.h"

#include <algorithm>

namespace ChatText::Scan {

qsizetype BalancedParensMemo::closeOf(qsizetype open)
{
    if (open < 0 || open >= m_text.size() || m_text[open] != QLatin1Char('('))
        return -1;
    if (const auto it = m_known.constFind(open); it != m_known.constEnd())
        return *it;
    // Holds the positions of the '(' still open, outermost first. The character at open is the
    // first one pushed, so the stack cannot be empty when a ')' is met.
    std::vector<qsizetype> stack;
    bool inDouble = false;
    bool inSingle = false;
    for (qsizetype i = open; i < m_text.size(); ++i) {
        const char16_t c = m_text[i].unicode();
        if (inDouble || inSingle) {
            // Inside quotes a backslash hides the next character, and parentheses there do not
            // count.
            if (c == u'\\')
                ++i;
            else if (c == u'"' && inDouble)
                inDouble = false;
            else if (c == u'\'' && inSingle)
                inSingle = false;
            continue;
        }
        if (c == u'"') {
            inDouble = true;
        } else if (c == u'\'') {
            inSingle = true;
        } else if (c == u'(') {
            stack.push_back(i);
        } else if (c == u')') {
            // Inner pairs are recorded on the way. In "(a(b)c" the scan from 0 stores 4 for the
            // '(' at 2, then -1 for the one at 0.
            m_known.insert(stack.back(), i);
            stack.pop_back();
            if (stack.empty())
                return i;
        }
    }
    // Every '(' still open never closes, also when scanned from itself: it
    // would see the same characters in the same state.
    for (qsizetype p : stack)
        m_known.insert(p, -1);
    return -1;
}

namespace {

bool isKeyChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Positions of unescaped quotes of one kind (a backslash run of odd length
// escapes the next character), and of plain closing characters.
std::vector<qsizetype> unescaped(QStringView text, char16_t quote)
{
    // The count starts again after any other character, the opening quote included. One pass over
    // the whole text thus gives the same closing quotes as a scan begun at each opening quote.
    std::vector<qsizetype> out;
    qsizetype backslashes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == quote && backslashes % 2 == 0)
            out.push_back(i);
        backslashes = 0;
    }
    return out;
}

std::vector<qsizetype> occurrences(QStringView text, char16_t ch)
{
    std::vector<qsizetype> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() == ch)
            out.push_back(i);
    }
    return out;
}

// First entry greater than `after`, or -1.
qsizetype nextAfter(const std::vector<qsizetype> &sorted, qsizetype after)
{
    // Needs ascending positions, which both list builders produce. The strict comparison keeps an
    // opening quote from being found as its own end.
    const auto it = std::upper_bound(sorted.begin(), sorted.end(), after);
    return it == sorted.end() ? -1 : *it;
}

struct ValueScanner {
    QStringView text;
    std::optional<std::vector<qsizetype>> doubleQuotes, singleQuotes, brackets, braces;

    qsizetype closing(
        std::optional<std::vector<qsizetype>> &cache, char16_t ch, bool escapes, qsizetype after)
    {
        // Filled once per kind of closing character, so many values with no closing character do
        // not each cost a scan to the end of the text.
        if (!cache)
            cache = escapes ? unescaped(text, ch) : occurrences(text, ch);
        return nextAfter(*cache, after);
    }

    // End of the value starting at j, or -1 when none of the forms fits.
    qsizetype valueEnd(qsizetype j)
    {
        // The forms are tried in a fixed order: quoted or bracketed, number, word. The returned
        // end is exclusive.
        const qsizetype n = text.size();
        if (j >= n)
            return -1;
        const char16_t c = text[j].unicode();
        qsizetype close = -1;
        if (c == u'"')
            close = closing(doubleQuotes, u'"', true, j);
        else if (c == u'\'')
            close = closing(singleQuotes, u'\'', true, j);
        else if (c == u'[')
            close = closing(brackets, u']', false, j);
        else if (c == u'{')
            close = closing(braces, u'}', false, j);
        if (close >= 0)
            return close + 1;

        qsizetype k = j;
        if (text[k] == u'-')
            ++k;
        // Digits are tried before words, so "12abc" yields 12 and the scan for keys resumes at
        // "abc".
        if (k < n && isDigit(text[k].unicode())) {
            while (k < n && isDigit(text[k].unicode()))
                ++k;
            if (k < n && text[k] == u'.')
                ++k;
            while (k < n && isDigit(text[k].unicode()))
                ++k;
            return k;
        }
        if (k + 1 < n && text[k] == u'.' && isDigit(text[k + 1].unicode())) {
            k += 1;
            while (k < n && isDigit(text[k].unicode()))
                ++k;
            return k;
        }
        if (isKeyChar(c)) {
            k = j;
            while (k < n && isKeyChar(text[k].unicode()))
                ++k;
            return k;
        }
        return -1;
    }
};

} // namespace

// Collects the pairs from left to right, so "a: 1, b=[2, 3]" gives a with "1" and b with "[2, 3]",
// quotes and brackets kept. The results are views into text, which must outlive them.
QList<std::pair<QStringView, QStringView>> inlinePairs(QStringView text)
{
    QList<std::pair<QStringView, QStringView>> out;
    ValueScanner values { text, {}, {}, {}, {} };
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype start = pos;
        while (start < n && !isKeyChar(text[start].unicode()))
            ++start;
        if (start >= n)
            break;
        qsizetype keyEnd = start;
        while (keyEnd < n && isKeyChar(text[keyEnd].unicode()))
            ++keyEnd;
        qsizetype j = keyEnd;
        while (j < n && EcmaRegex::isSpace(text[j].unicode()))
            ++j;
        if (j < n && (text[j] == u':' || text[j] == u'=')) {
            ++j;
            while (j < n && EcmaRegex::isSpace(text[j].unicode()))
                ++j;
            const qsizetype end = values.valueEnd(j);
            // The comparison also covers -1. After a failure the search resumes right behind the
            // key rather than behind the separator, so in "note: (x=1)" the pair x=1 is still
            // found.
            if (end > j) {
                out.append({ text.mid(start, keyEnd - start), text.mid(j, end - j) });
                pos = end;
                continue;
            }
        }
        // A start later in the same key reaches the same ':' and value.
        pos = keyEnd;
    }
    return out;
}

// States as one regular expression the grammar that inlinePairs walks by hand, with the value
// forms in the order valueEnd tries them. A change to one has to be made in the other.
QStringView inlinePairsPattern()
{
    return u"([a-zA-Z0-9_]+)\\s*[:=]\\s*(\"(?:[^\"\\\\]|\\\\[\\s\\S])*\"|'(?:[^'\\\\]|\\\\[\\s\\S])*'"
           u"|\\[[^\\]]*\\]|\\{[^}]*\\}|-?(?:\\d+\\.?\\d*|\\.\\d+)|\\w+)";
}

} // namespace ChatText::Scan
