#pragma once

#include <QList>
#include <QString>

// Formulas in model text: $…$, $$…$$, \(…\) and \[…\]. Money amounts such as
// "costs $5 and $6" stay text: an opening $ must not be followed by a blank,
// a closing one must not follow a blank nor stand before a digit. Code spans
// and fenced code blocks are never searched.
namespace ChatContent {

struct MathSpan {
    qsizetype start = 0; // of the opening delimiter
    qsizetype length = 0; // delimiters included
    QString tex; // between the delimiters, trimmed
    bool display = false;

    bool operator==(const MathSpan &) const = default;
};

QList<MathSpan> findMathSpans(const QString &text);

// Markdown with every formula replaced by an image placeholder whose address
// is MathPlaceholderScheme, ':' and the formula's index in formulas, and
// every tab in the indent of a line of a fenced code block by
// CodeTabPlaceholder: the markdown reader gives a code line's indent as
// spaces, and code copied from the answer must keep its tabs (a Makefile's
// recipe lines, Go source).
struct PreparedMarkdown {
    QString markdown;
    QList<MathSpan> formulas;
    bool codeTabs = false; // some tab was replaced
};
inline constexpr const char *MathPlaceholderScheme = "dovrelai-math";
// A noncharacter, for a program's own use; not one of those the text
// document marks its frames with.
inline constexpr QChar CodeTabPlaceholder = QChar(0xFDEF);
PreparedMarkdown prepareMarkdown(const QString &text);

} // namespace ChatContent
