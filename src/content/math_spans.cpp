#include "content/math_spans.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace ChatContent {

namespace {

bool isBlank(QChar c) { return c.isSpace(); }

// Length of the run of c starting at i.
qsizetype runLength(const QString &text, qsizetype i, QChar c)
{
    qsizetype n = 0;
    while (i + n < text.size() && text[i + n] == c)
        ++n;
    return n;
}

bool atLineStart(const QString &text, qsizetype i)
{
    qsizetype j = i;
    int spaces = 0;
    while (j > 0 && text[j - 1] == QLatin1Char(' ')) {
        --j;
        ++spaces;
    }
    return spaces <= 3 && (j == 0 || text[j - 1] == QLatin1Char('\n'));
}

qsizetype lineEnd(const QString &text, qsizetype i)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
    return end < 0 ? text.size() : end;
}

// A fenced code block: where its closing fence's line starts (the text's
// size when the fence is never closed) and where the block ends (exclusive).
struct FencedBlock {
    qsizetype closingLine = 0;
    qsizetype end = 0;
};

// The fenced code block that opens at i, if one does.
std::optional<FencedBlock> fencedBlock(const QString &text, qsizetype i)
{
    const QChar fence = text[i];
    if ((fence != QLatin1Char('`') && fence != QLatin1Char('~')) || !atLineStart(text, i))
        return std::nullopt;
    const qsizetype open = runLength(text, i, fence);
    if (open < 3)
        return std::nullopt;
    qsizetype pos = lineEnd(text, i);
    while (pos < text.size()) {
        const qsizetype lineStart = pos + 1;
        qsizetype j = lineStart;
        while (j < text.size() && text[j] == QLatin1Char(' ') && j - lineStart < 3)
            ++j;
        if (j < text.size() && runLength(text, j, fence) >= open)
            return FencedBlock { lineStart, lineEnd(text, j) };
        pos = lineEnd(text, lineStart);
    }
    return FencedBlock { text.size(), text.size() }; // an unclosed fence runs to the end
}

// The end (exclusive) of a fenced code block that opens at i, or -1.
qsizetype fencedBlockEnd(const QString &text, qsizetype i)
{
    const std::optional<FencedBlock> block = fencedBlock(text, i);
    return block ? block->end : -1;
}

// The closing runs of code spans. A span that opens with a run of n
// backticks ends at the next run of exactly n; the runs of each length are
// listed once, on first need, so unclosed runs of many lengths cost no scan
// to the end each.
class CodeSpans
{
public:
    explicit CodeSpans(const QString &text)
        : m_text(text)
    {
    }

    // The end (exclusive) of a code span that opens at i, or -1 when the run
    // of backticks is not closed (then it is literal text).
    qsizetype endOf(qsizetype i)
    {
        if (!m_indexed)
            index();
        const qsizetype open = runLength(m_text, i, QLatin1Char('`'));
        const auto runs = m_runsByLength.constFind(open);
        if (runs == m_runsByLength.cend())
            return -1;
        // Runs that start after the opening one; every one of them is whole.
        const auto next = std::lower_bound(runs->cbegin(), runs->cend(), i + open);
        return next == runs->cend() ? -1 : *next + open;
    }

private:
    void index()
    {
        m_indexed = true;
        const qsizetype n = m_text.size();
        for (qsizetype j = 0; j < n;) {
            if (m_text[j] != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype run = runLength(m_text, j, QLatin1Char('`'));
            m_runsByLength[run].append(j);
            j += run;
        }
    }

    const QString &m_text;
    bool m_indexed = false;
    QHash<qsizetype, QList<qsizetype>> m_runsByLength; // starts, ascending
};

// The first place of a needle at or after a position that only grows over
// one scan of a text. A search starts again only once the scan has passed
// the last place found, so all searches together read the text once.
class NextOccurrence
{
public:
    explicit NextOccurrence(QStringView needle)
        : m_needle(needle)
    {
    }

    qsizetype from(const QString &text, qsizetype pos)
    {
        if (m_found == Unknown || (m_found >= 0 && m_found < pos))
            m_found = text.indexOf(m_needle, pos);
        return m_found;
    }

private:
    static constexpr qsizetype Unknown = -2;
    QStringView m_needle;
    qsizetype m_found = Unknown;
};

// The closing delimiters and blank lines of one text, searched as the scan
// moves forward: a formula that never closes costs no search to the end
// for each of its openings.
struct Closers {
    NextOccurrence blankLine { u"\n\n" };
    NextOccurrence display { u"$$" };
    NextOccurrence bracket { u"\\]" };
    NextOccurrence paren { u"\\)" };
};

// Closing delimiter search that stops at a blank line.
qsizetype findClose(const QString &text, qsizetype from, NextOccurrence &close, NextOccurrence &blank)
{
    const qsizetype found = close.from(text, from);
    if (found < 0)
        return -1;
    const qsizetype blankLine = blank.from(text, from);
    return (blankLine >= 0 && blankLine < found) ? -1 : found;
}

std::optional<MathSpan> dollarSpan(const QString &text, qsizetype i, Closers &closers)
{
    if (runLength(text, i, QLatin1Char('$')) >= 2) {
        const qsizetype close = findClose(text, i + 2, closers.display, closers.blankLine);
        if (close < 0)
            return std::nullopt;
        const QString tex = text.mid(i + 2, close - i - 2).trimmed();
        if (tex.isEmpty())
            return std::nullopt;
        return MathSpan { i, close + 2 - i, tex, true };
    }
    if (i + 1 >= text.size() || isBlank(text[i + 1]))
        return std::nullopt;
    for (qsizetype j = i + 1; j < text.size(); ++j) {
        const QChar c = text[j];
        if (c == QLatin1Char('\\')) {
            ++j;
            continue;
        }
        if (c == QLatin1Char('\n') && j + 1 < text.size() && text[j + 1] == QLatin1Char('\n'))
            return std::nullopt;
        // Code never sits inside a formula.
        if (c == QLatin1Char('`'))
            return std::nullopt;
        if (c != QLatin1Char('$'))
            continue;
        // A dollar that cannot close ends the attempt: "$5 and $6" is money.
        if (isBlank(text[j - 1]) || (j + 1 < text.size() && text[j + 1].isDigit()))
            return std::nullopt;
        return MathSpan { i, j + 1 - i, text.mid(i + 1, j - i - 1), false };
    }
    return std::nullopt;
}

std::optional<MathSpan> bracketSpan(const QString &text, qsizetype i, Closers &closers)
{
    const QChar kind = text[i + 1];
    const bool display = kind == QLatin1Char('[');
    const qsizetype close
        = findClose(text, i + 2, display ? closers.bracket : closers.paren, closers.blankLine);
    if (close < 0)
        return std::nullopt;
    const QString tex = text.mid(i + 2, close - i - 2).trimmed();
    if (tex.isEmpty())
        return std::nullopt;
    return MathSpan { i, close + 2 - i, tex, display };
}

// The tabs in the indent of the lines of top-level fenced code blocks,
// replaced by CodeTabPlaceholder (one character for one: positions hold).
bool protectCodeTabs(QString &text)
{
    // Read through a constant: a text without such tabs is not copied.
    const QString &read = text;
    bool replaced = false;
    for (qsizetype i = 0; i < read.size(); i = lineEnd(read, i) + 1) {
        qsizetype start = i;
        while (start < read.size() && read[start] == QLatin1Char(' ') && start - i < 3)
            ++start;
        if (start >= read.size())
            break;
        const std::optional<FencedBlock> block = fencedBlock(read, start);
        if (!block)
            continue;
        for (qsizetype line = lineEnd(read, start) + 1; line < block->closingLine;
             line = lineEnd(read, line) + 1) {
            for (qsizetype j = line;
                 j < read.size() && (read[j] == QLatin1Char(' ') || read[j] == QLatin1Char('\t')); ++j) {
                if (read[j] == QLatin1Char('\t')) {
                    text[j] = CodeTabPlaceholder;
                    replaced = true;
                }
            }
        }
        i = block->end;
    }
    return replaced;
}

} // namespace

QList<MathSpan> findMathSpans(const QString &text)
{
    QList<MathSpan> spans;
    Closers closers;
    CodeSpans codeSpans(text);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == QLatin1Char('`') || c == QLatin1Char('~')) {
            const qsizetype blockEnd = fencedBlockEnd(text, i);
            if (blockEnd >= 0) {
                i = blockEnd;
                continue;
            }
            if (c == QLatin1Char('`')) {
                const qsizetype spanEnd = codeSpans.endOf(i);
                i = spanEnd >= 0 ? spanEnd : i + runLength(text, i, c);
                continue;
            }
        }
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char('(') || next == QLatin1Char('[')) {
                if (const auto span = bracketSpan(text, i, closers)) {
                    spans.append(*span);
                    i += span->length;
                    continue;
                }
            }
            i += 2; // an escaped character, "\$" among them
            continue;
        }
        if (c == QLatin1Char('$')) {
            if (const auto span = dollarSpan(text, i, closers)) {
                spans.append(*span);
                i += span->length;
                continue;
            }
            i += runLength(text, i, c);
            continue;
        }
        ++i;
    }
    return spans;
}

PreparedMarkdown prepareMarkdown(const QString &text)
{
    PreparedMarkdown prepared;
    prepared.formulas = findMathSpans(text);
    // Formulas are never searched in fenced code: their places hold.
    QString source = text;
    prepared.codeTabs = protectCodeTabs(source);
    if (prepared.formulas.isEmpty()) {
        prepared.markdown = std::move(source);
        return prepared;
    }
    const QString scheme = QLatin1String(MathPlaceholderScheme);
    qsizetype last = 0;
    for (qsizetype n = 0; n < prepared.formulas.size(); ++n) {
        const MathSpan &span = prepared.formulas[n];
        prepared.markdown += QStringView(source).mid(last, span.start - last);
        prepared.markdown
            += QStringLiteral("![f](") + scheme + QLatin1Char(':') + QString::number(n) + QLatin1Char(')');
        last = span.start + span.length;
    }
    prepared.markdown += QStringView(source).mid(last);
    return prepared;
}

} // namespace ChatContent
