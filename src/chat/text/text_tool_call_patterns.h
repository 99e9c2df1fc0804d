#pragma once

#include "chat/text/reply_cleaning.h"
#include "core/json.h"

#include <QChar>
#include <QList>
#include <QRegularExpression>
#include <QStringView>

#include <optional>

namespace ChatText {

// How the eight forms are found: the pattern as the system states it and the
// form compiled, which matches the same text without backtracking over it.
struct ToolCallPattern {
    const char *name;
    const char *source;
    unsigned flags; // EcmaRegex::Flag
    const char *head; // where the pattern is tried, when it is not searched plainly
    const char *linear;
};
const QList<ToolCallPattern> &toolCallPatterns();
// Every compiled pattern of the parser.
QList<NamedPattern> toolCallCompiledPatterns();

} // namespace ChatText

// Internal to the text tool-call parser and its argument readers.
namespace ChatText::Detail {

struct CompiledPattern {
    QRegularExpression head;
    QRegularExpression linear;
};

// The compiled pattern of one written form, by its name in the table.
const CompiledPattern &pattern(const char *name);

std::optional<Json> decodeJson(QStringView text, QString *error = nullptr);

inline bool isLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

} // namespace ChatText::Detail
