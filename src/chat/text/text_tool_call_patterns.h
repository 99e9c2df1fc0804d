#pragma once

#include "core/json.h"

#include <QChar>
#include <QRegularExpression>
#include <QStringView>

#include <optional>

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
