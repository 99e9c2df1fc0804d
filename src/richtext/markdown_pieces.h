#pragma once

// Cutting markdown into pieces that each read the same parsed on their own,
// and what the reader is given with a piece: pure work on the text.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// A piece of a table that markdownPieceEnds cut between its rows, as
// markdownTablePiece gives it: the lines a later piece is read after (the
// header and delimiter rows, empty for the table's first piece), and the
// table's first rows, whose widths the columns of every piece take so that
// the pieces line up as one table.
// A piece of a table too wide to be read as one is read as text (asText).
struct MarkdownTablePiece {
    QString head;
    QString sample;
    bool asText = false;
};

// Where a long markdown text can be cut into pieces that read the same when
// each is parsed on its own (a streamed answer then parses only its open
// end): the ends of finished pieces of at least `target` characters, each
// just after a blank line outside code fences and display formulas, where
// the next line is complete and starts a block of its own at the margin (not
// indented, not a list item that could continue a list). The text after the
// last end is still open. Empty when the text defines link references, which
// reach across pieces.
// A plain paragraph with a line longer than longestLine is cut inside that
// line too, between two words (or after a comma, semicolon or colon where it
// has no blanks), where no link, code span, formula or angle-bracket
// address is open and what follows starts no block of its own: laying out
// one paragraph of half a million characters holds the window for hundreds
// of milliseconds. Such a piece continues the paragraph of the one before it
// (markdownPieceContinues).
// A table (its header row at the margin after a blank line, "|" first) whose
// text passes kTableCutFrom characters is cut between its rows, every
// `target` characters, from there on; the piece before it ends where it
// starts, and tables lists it (the toolkit's reader takes time growing with
// the square of a table's rows, and laying out thousands of rows at once
// holds the window for seconds). Such a piece goes on with the table of the
// piece before it: markdownTablePiece gives what it is read with.
// A table wider than kMaxTableColumns is shown as text (buildMarkdownDocument):
// it starts a piece, is listed in tables, and its long lines are cut as a
// plain paragraph's are (also before the bars of its delimiter row).
inline constexpr qsizetype kLongestLinePiece = 16 * 1024;
inline constexpr qsizetype kTableCutFrom = 2048;
inline constexpr int kMaxTableColumns = 128;
struct MarkdownCutTable {
    qsizetype head = 0; // the header row's start, a piece end (or 0)
    qsizetype body = 0; // the first row after the delimiter row
    qsizetype firstCut = 0; // the first piece end between its rows
    qsizetype end = -1; // where it ends, -1 while it runs to the text's end
    bool wide = false; // wider than kMaxTableColumns: its pieces are text, not cut between rows
};
QList<qsizetype> markdownPieceEnds(QStringView text, qsizetype target,
    qsizetype longestLine = kLongestLinePiece, QList<MarkdownCutTable> *tables = nullptr);
// Whether the piece starting at end (one of markdownPieceEnds) goes on with
// the paragraph or the table of the piece before it rather than starting a
// block: then the text that stood between the two (a blank, nothing, or the
// line break between two rows).
std::optional<QString> markdownPieceContinues(QStringView text, qsizetype end);
// The piece starting at start (0 or one of markdownPieceEnds) when it holds
// a part of one of the cut tables that markdownPieceEnds listed.
std::optional<MarkdownTablePiece> markdownTablePiece(
    QStringView text, const QList<MarkdownCutTable> &tables, qsizetype start);

// Whether a markdown text is read with the permissive autolinks (bare
// addresses, www. and e-mail): md4c 0.4 finds them in time growing with the
// square of their number in one paragraph, so a paragraph of thousands of
// them would hold the window for seconds. Past kAutolinksPerParagraph
// candidates in one paragraph the text is read without them; the addresses
// the linkifier turned into links stay links.
inline constexpr qsizetype kAutolinksPerParagraph = 1024;
bool readsPermissiveAutolinks(QStringView markdown);

// The cells of a table row: the parts between its bars (not those escaped),
// without the bars at its ends.
QList<QStringView> markdownTableCells(QStringView line);
// Whether the markdown holds a delimiter row of more than kMaxTableColumns
// columns: such a text is read without tables.
bool holdsWideMarkdownTable(QStringView markdown);
