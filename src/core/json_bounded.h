#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string_view>

// Decoding of untrusted JSON text (tool results can be megabytes long).
//
// Bytes that are no UTF-8 (stray, overlong or surrogate bytes, a cut
// sequence) and \u escapes of a surrogate without its other half are read as
// U+FFFD, one for each maximal ill-formed part: one bad byte in a server's
// stream must not lose the rest of it.
//
// nlohmann's own ordered_json parser looks up every new key with a linear scan,
// which is quadratic for objects with many members, and the library's writers
// recurse once per nesting level. This reader stays linear in the text and
// refuses documents nested deeper than MaxNesting, so whatever it returns can
// be walked and written again without exhausting the stack.
namespace BoundedJson {

constexpr int MaxNesting = 512;

// The decoded value, or a discarded value (is_discarded()) when the text is not
// one JSON value or nests too deep. Duplicate keys keep their first position
// and take the last value.
Json parse(QByteArrayView utf8);
Json parse(QStringView text);
// As parse; on failure `error` gets the reason: the parser's own message, or
// that the text nests deeper than MaxNesting.
Json parse(QByteArrayView utf8, QString *error);
Json parse(QStringView text, QString *error);

// The text with every ill-formed UTF-8 part and every lone surrogate escape
// replaced by U+FFFD (the escape by "\uFFFD"), as parse reads it; none when
// there is nothing to replace. The library's lexer refuses both.
std::optional<QByteArray> repairedText(QByteArrayView utf8);

// The same through the library's own lexer, which the fast reader defers to
// for everything it does not read itself; public for tests that compare both.
Json parseLibrary(QByteArrayView utf8, QString *error = nullptr);

// Compact text of a value, exactly as value.dump(-1, ' ', false, replace)
// writes it but several times faster; `sizeHint` bytes are reserved up front.
std::string compactText(const Json &value, std::size_t sizeHint = 0);

// Appends a number as the library writes it (a non-finite one as null).
void appendNumber(std::string &out, const Json &value);

// Length in UTF-16 code units of a UTF-8 text (the length QString would report).
qsizetype utf16Length(std::string_view utf8);

} // namespace BoundedJson
