#pragma once

#include "core/balanced_json_index.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// Scanners behind the text tool-call parser. Each answers many queries on one
// text in linear time overall, where calling the plain operation once per
// query would rescan the rest of the text each time.
namespace ChatText::Scan {

// Lives in core so that the extraction of calls from answer text shares it.
using BalancedJsonIndex = ::BalancedJsonIndex;

// _extractBalancedParens with memory: one scan records the closing
// parenthesis of every '(' it passes outside strings, so later starts that
// scan would pass are answered without scanning again.
class BalancedParensMemo
{
public:
    explicit BalancedParensMemo(QStringView text)
        : m_text(text)
    {
    }
    // Index of the matching ')' for the '(' at `open`, or -1.
    qsizetype closeOf(qsizetype open);

private:
    QStringView m_text;
    QHash<qsizetype, qsizetype> m_known;
};

// Inline key-value pairs anywhere in a text (the last step of loose
// parameters): a key of letters, digits and underscores, optional white space,
// ':' or '=', optional white space and a value: a double- or single-quoted text
// with backslash escapes, a bracketed text without an inner ']', a braced text
// without an inner '}', a number, or a word. Returns each key with the
// untrimmed value text, in order.
QList<std::pair<QStringView, QStringView>> inlinePairs(QStringView text);

// The same search as a pattern, to check the scanner against.
QStringView inlinePairsPattern();

} // namespace ChatText::Scan
