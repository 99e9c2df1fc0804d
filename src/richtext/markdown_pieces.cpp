#include "richtext/markdown_pieces.h"

#include <algorithm>
#include <limits>

QList<QStringView> markdownTableCells(QStringView line)
{
    line = line.trimmed();
    if (line.startsWith(u'|'))
        line = line.mid(1);
    if (line.endsWith(u'|') && !line.endsWith(u"\\|"))
        line.chop(1);
    QList<QStringView> cells;
    qsizetype from = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\') {
            ++i;
        } else if (line[i] == u'|') {
            cells.append(line.mid(from, i - from));
            from = i + 1;
        }
    }
    cells.append(line.mid(from));
    return cells;
}

namespace {

// The columns of a table's delimiter row ("|---|:--:|"), or 0 when the line
// is none.
int delimiterColumns(QStringView line)
{
    if (!line.contains(u'-') || !line.contains(u'|'))
        return 0;
    for (const QChar c : line) {
        if (c != u'|' && c != u'-' && c != u':' && c != u' ' && c != u'\t')
            return 0;
    }
    const QList<QStringView> cells = markdownTableCells(line);
    for (QStringView cell : cells) {
        cell = cell.trimmed();
        if (cell.startsWith(u':'))
            cell = cell.mid(1);
        if (cell.endsWith(u':'))
            cell.chop(1);
        if (cell.isEmpty() || cell.count(u'-') != cell.size())
            return 0;
    }
    return int(std::min<qsizetype>(cells.size(), std::numeric_limits<int>::max()));
}

} // namespace

bool holdsWideMarkdownTable(QStringView markdown)
{
    for (qsizetype pos = 0; pos < markdown.size();) {
        qsizetype newline = markdown.indexOf(u'\n', pos);
        if (newline < 0)
            newline = markdown.size();
        const QStringView line = markdown.mid(pos, newline - pos);
        // Each column takes at least two characters ("|-").
        if (line.size() > 2 * kMaxTableColumns && delimiterColumns(line) > kMaxTableColumns)
            return true;
        pos = newline + 1;
    }
    return false;
}

namespace {

// A line that may begin a list item ("- ", "* ", "+ ", "12. ", "3) ").
bool mayBeListItem(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar first = line.front();
    if (first == u'-' || first == u'*' || first == u'+')
        return line.size() == 1 || line[1].isSpace();
    qsizetype digits = 0;
    while (digits < line.size() && digits < 10 && line[digits].isDigit())
        ++digits;
    return digits > 0 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')');
}

// The fence a line opens or closes: its character and length, or 0.
int fenceOf(QStringView line, QChar *fenceChar)
{
    qsizetype at = 0;
    while (at < line.size() && at < 3 && line[at] == u' ')
        ++at;
    if (at >= line.size() || (line[at] != u'`' && line[at] != u'~'))
        return 0;
    const QChar c = line[at];
    qsizetype run = 0;
    while (at + run < line.size() && line[at + run] == c)
        ++run;
    if (run < 3)
        return 0;
    *fenceChar = c;
    return int(run);
}

// "[label]: " at the start of a line (up to three spaces in).
bool isLinkReference(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && at < 3 && line[at] == u' ')
        ++at;
    if (at >= line.size() || line[at] != u'[')
        return false;
    const qsizetype close = line.indexOf(u"]:", at + 1);
    return close > at + 1 && !line.mid(at + 1, close - at - 1).contains(u']');
}

} // namespace

namespace {

// A line that may start a paragraph of plain text: no block of its own
// (list item, quote, heading, table row, code, formula) begins there.
bool startsPlainParagraph(QStringView line)
{
    if (line.isEmpty() || line.front().isSpace() || mayBeListItem(line))
        return false;
    const QChar first = line.front();
    if (first == u'>' || first == u'#' || first == u'|' || first == u'<' || first == u'`' || first == u'~'
        || first == u'=' || first == u'-' || first == u'_' || first == u'*')
        return false;
    return !line.startsWith(u"$$") && !line.startsWith(u"\\[");
}

// Cuts inside the long lines of plain paragraphs, where what follows the
// cut starts no block of its own and no inline span (link, code, formula,
// angle-bracket address) is open.
class LineCutter
{
public:
    // A new paragraph starts at this line.
    // A table too wide to be read as one is a paragraph whose rows start
    // with "|" and hold bars.
    void startParagraph(QStringView firstLine, bool wideTable = false)
    {
        m_wideTable = wideTable;
        m_plain = wideTable || startsPlainParagraph(firstLine);
        m_brackets = m_parens = 0;
        m_code = m_math = m_angle = false;
    }
    // A later line of the paragraph: one that could start a block of its own
    // (a list item, a quote) ends the plain paragraph.
    void continueParagraph(QStringView line)
    {
        if (!(m_wideTable && line.startsWith(u'|')) && !startsPlainParagraph(line))
            m_plain = false;
    }
    void stop() { m_plain = false; }

    // Reads the line between lineStart and lineEnd, appending a cut to ends
    // wherever the piece since *pieceStart has reached `longest`. False when
    // the line is still growing and a "[" whose "]" and what follows it have
    // not arrived stops the reading: the rest is read once the text has grown.
    bool read(QStringView text, qsizetype lineStart, qsizetype lineEnd, qsizetype longest,
        qsizetype *pieceStart, QList<qsizetype> &ends)
    {
        if (!m_plain)
            return true;
        for (qsizetype i = lineStart; i < lineEnd; ++i) {
            const QChar c = text[i];
            if (i > lineStart && i - *pieceStart >= longest && m_brackets == 0 && m_parens == 0 && !m_code
                && !m_math && !m_angle) {
                const QChar before = text[i - 1];
                const bool afterBreak
                    = before == u' ' || before == u'\t' || before == u',' || before == u';' || before == u':';
                // In a table read as text also before a bar, the delimiter row's too.
                const bool bar = m_wideTable && c == u'|' && (afterBreak || before == u'-');
                if (bar || (afterBreak && (c.isLetter() || c == u'{' || c == u'"' || c == u'('))) {
                    ends.append(i);
                    *pieceStart = i;
                } else if (afterBreak && c == u'[') {
                    // Not before "[label]:", which would define a link.
                    const qsizetype close = text.mid(i, lineEnd - i).indexOf(u']');
                    const qsizetype after = close < 0 ? lineEnd : i + close + 1;
                    if (after >= lineEnd && lineEnd == text.size())
                        return false; // the rest has not arrived yet
                    if (close >= 0 && (after >= lineEnd || text[after] != u':')) {
                        ends.append(i);
                        *pieceStart = i;
                    }
                }
            }
            const QChar next = i + 1 < lineEnd ? text[i + 1] : QChar();
            switch (c.unicode()) {
            case u'|': // a table row, or a display formula: no cut from here on
                if (m_wideTable)
                    break;
                m_plain = false;
                return true;
            case u'\\':
                if (next == u'[') {
                    m_plain = false;
                    return true;
                }
                ++i; // the escaped character has no meaning
                break;
            case u'[':
                ++m_brackets;
                break;
            case u']':
                m_brackets = std::max(0, m_brackets - 1);
                break;
            case u'(':
                ++m_parens;
                break;
            case u')':
                m_parens = std::max(0, m_parens - 1);
                break;
            case u'`':
                m_code = !m_code;
                break;
            case u'$':
                if (next == u'$') {
                    m_plain = false;
                    return true;
                }
                m_math = !m_math;
                break;
            case u'<':
                m_angle = true;
                break;
            case u'>':
                m_angle = false;
                break;
            default:
                break;
            }
        }
        return true;
    }

private:
    bool m_plain = false;
    bool m_wideTable = false;
    int m_brackets = 0;
    int m_parens = 0;
    bool m_code = false;
    bool m_math = false;
    bool m_angle = false;
};

} // namespace

QList<qsizetype> markdownPieceEnds(
    QStringView text, qsizetype target, qsizetype longestLine, QList<MarkdownCutTable> *tables)
{
    QList<qsizetype> ends;
    qsizetype pieceStart = 0;
    QChar fenceChar;
    int fenceLength = 0; // inside a fence when > 0
    int displayDollars = 0;
    int openBrackets = 0; // \[ without its \]
    bool previousBlank = true;
    LineCutter cutter;
    // The table whose rows are read: its header row's start (-1 when none),
    // its first row's, and whether it is cut.
    qsizetype tableHead = -1;
    qsizetype tableBody = 0;
    bool tableCut = false;
    bool wideOpen = false; // a table read as text is listed and not ended yet
    for (qsizetype pos = 0; pos < text.size();) {
        const qsizetype newline = text.indexOf(u'\n', pos);
        if (newline < 0) {
            // The last line is still growing: only cut inside it.
            const QStringView last = text.mid(pos);
            QChar c;
            if (fenceLength == 0 && displayDollars % 2 == 0 && openBrackets <= 0 && fenceOf(last, &c) == 0) {
                if (previousBlank)
                    cutter.startParagraph(last);
                else
                    cutter.continueParagraph(last);
                cutter.read(text, pos, text.size(), longestLine, &pieceStart, ends);
            }
            break;
        }
        const QStringView line = text.mid(pos, newline - pos);
        if (isLinkReference(line) && fenceLength == 0)
            return {};
        const bool blank = line.trimmed().isEmpty();
        // A blank line or a line that is no row ends the table's cuts (the
        // reader may take the latter as a row still: no cut before it).
        if (wideOpen && blank) {
            if (tables)
                tables->last().end = pos;
            wideOpen = false;
        }
        if (tableHead >= 0 && (blank || !line.startsWith(u'|'))) {
            if (tableCut && tables)
                tables->last().end = pos;
            tableHead = -1;
            tableCut = false;
        }
        if (tableHead >= 0 && pos >= tableBody) {
            if (!tableCut && pos - tableHead >= kTableCutFrom) {
                // The table's own pieces from its header on.
                tableCut = true;
                if (tableHead > pieceStart)
                    ends.append(tableHead);
                if (tables)
                    tables->append(MarkdownCutTable { tableHead, tableBody, pos, -1 });
                ends.append(pos);
                pieceStart = pos;
            } else if (tableCut && pos - pieceStart >= target) {
                ends.append(pos);
                pieceStart = pos;
            }
        }
        const bool outsideBlocks = fenceLength == 0 && displayDollars % 2 == 0 && openBrackets <= 0;
        if (previousBlank && !blank && outsideBlocks && pos - pieceStart >= target && !line.front().isSpace()
            && !mayBeListItem(line) && pos > 0) {
            ends.append(pos);
            pieceStart = pos;
        }
        QChar c;
        const int fence = fenceOf(line, &c);
        // A table starts at a line of bars after a blank line, followed by
        // its delimiter row with as many columns.
        bool wideTable = false;
        if (tableHead < 0 && previousBlank && outsideBlocks && line.startsWith(u'|')) {
            const qsizetype next = text.indexOf(u'\n', newline + 1);
            const int columns = next < 0 ? 0 : delimiterColumns(text.mid(newline + 1, next - newline - 1));
            if (columns > 0 && columns == markdownTableCells(line).size()) {
                if (columns > kMaxTableColumns) {
                    // Its pieces, from its header on, are read without tables.
                    wideTable = true;
                    if (pos > pieceStart) {
                        ends.append(pos);
                        pieceStart = pos;
                    }
                    if (tables)
                        tables->append(MarkdownCutTable { pos, next + 1, pos, -1, true });
                    wideOpen = true;
                } else {
                    tableHead = pos;
                    tableBody = next + 1;
                }
            }
        }
        if (!blank) {
            if (fenceLength > 0 || fence > 0 || displayDollars % 2 != 0 || openBrackets > 0)
                cutter.stop();
            else if (previousBlank)
                cutter.startParagraph(line, wideTable);
            else
                cutter.continueParagraph(line);
            if (!cutter.read(text, pos, newline, longestLine, &pieceStart, ends))
                break;
        }
        if (fenceLength == 0 && fence > 0) {
            fenceChar = c;
            fenceLength = fence;
        } else if (fenceLength > 0 && fence >= fenceLength && c == fenceChar
            && line.trimmed().size() == fence) {
            fenceLength = 0;
        } else if (fenceLength == 0) {
            displayDollars += int(line.count(u"$$"));
            openBrackets += int(line.count(u"\\[")) - int(line.count(u"\\]"));
        }
        previousBlank = blank;
        pos = newline + 1;
    }
    return ends;
}

std::optional<QString> markdownPieceContinues(QStringView text, qsizetype end)
{
    if (end <= 0 || end > text.size())
        return std::nullopt;
    if (text[end - 1] == u'\n') {
        // Cut after a line that is not blank: between two rows of a table.
        const qsizetype lineStart = text.lastIndexOf(u'\n', end - 2) + 1;
        if (end < text.size() && text[end] == u'|'
            && !text.mid(lineStart, end - 1 - lineStart).trimmed().isEmpty())
            return QStringLiteral("\n");
        return std::nullopt;
    }
    // The blank before the cut ends the piece before, where markdown drops it.
    return text[end - 1].isSpace() ? QString(text[end - 1]) : QString();
}

std::optional<MarkdownTablePiece> markdownTablePiece(
    QStringView text, const QList<MarkdownCutTable> &tables, qsizetype start)
{
    // The last table whose header row starts at or before start.
    const auto after = std::upper_bound(tables.begin(), tables.end(), start,
        [](qsizetype at, const MarkdownCutTable &table) { return at < table.head; });
    if (after == tables.begin())
        return std::nullopt;
    const MarkdownCutTable &table = *(after - 1);
    if (table.end >= 0 && start >= table.end)
        return std::nullopt;
    MarkdownTablePiece piece;
    if (table.wide) {
        piece.asText = true;
        return piece;
    }
    if (start > table.head)
        piece.head = text.mid(table.head, table.body - table.head).toString();
    // The rows of the table's first piece, up to a bounded length in whole lines.
    qsizetype sampleEnd = std::min(table.firstCut, table.head + kTableCutFrom);
    if (sampleEnd < table.firstCut)
        sampleEnd = std::max(table.body, text.lastIndexOf(u'\n', sampleEnd - 1) + 1);
    piece.sample = text.mid(table.head, sampleEnd - table.head).toString();
    return piece;
}

bool readsPermissiveAutolinks(QStringView markdown)
{
    qsizetype candidates = 0;
    bool lineHasText = false;
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        const QChar c = markdown[i];
        if (c == u'\n') {
            if (!lineHasText)
                candidates = 0; // a blank line ends the paragraph
            lineHasText = false;
            continue;
        }
        if (!c.isSpace())
            lineHasText = true;
        if (c == u'@' || (c == u':' && markdown.mid(i + 1, 2) == u"//")
            || (c == u'w' && markdown.mid(i, 4) == u"www.")) {
            if (++candidates > kAutolinksPerParagraph)
                return false;
        }
    }
    return true;
}
