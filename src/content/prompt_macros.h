#pragma once

#include "records/macro_field.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Prompt macros: "$(name:default!type)" placeholders that the user fills in
// before a prompt is sent, and the texts the macro dialog derives from them.
namespace PromptMacros {

// The whole macro: name, optional default after ":", optional type after "!".
const QRegularExpression &macroPattern();

// The macros of a text in the order of their first appearance; the first
// occurrence of a name decides its default and type.
QList<MacroField> extractMacros(const QString &text);

// Every occurrence of each named macro (whatever its default and type) becomes
// the value, taken literally. Entries apply in order, so a later entry also
// replaces macro text that an earlier value brought in.
QString replaceMacros(const QString &text, const MacroValues &values);

// The dialog's title from the prompt's first line.
QString dialogTitle(const QString &prompt);
// "Syntax: $(...)" line shown above a macro's input.
QString syntaxExample(const MacroField &field);
// "due_DATE" -> "Due Date".
QString formatLabel(const QString &name);
// Keeps only the characters a number input accepts: digits, "." and "-".
QString numberInputFilter(const QString &typed);
// Choices offered for typed text: all while empty, else those containing it
// regardless of case, in their order.
QStringList listSuggestions(const QStringList &choices, const QString &typed);

} // namespace PromptMacros
