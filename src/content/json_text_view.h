#pragma once

#include "content/tool_result_content.h"

#include <QString>

#include <variant>

// What the JSON text view of one tool-result text shows: the cleaned text
// (pretty-printed where it holds JSON), or a card for an image or a file that
// the JSON embeds.
struct JsonTextView {
    QString displayText;
    bool isJson = false; // shows the "JSON Format" header with its full-screen button
    bool operator==(const JsonTextView &) const = default;
};

using JsonViewResult = std::variant<JsonTextView, EmbeddedImage, EmbeddedFile>;

namespace JsonTextCleaning {

// Drops terminal colour and cursor sequences (ESC "[" digits/semicolons and
// one of m G K H f).
QString stripTerminalEscapes(const QString &text);
// Drops pictographs, dingbats, variation selectors, game symbols and box
// drawing (by code point, so pictographs beyond the BMP go whole), control
// characters other than tab, line feed and carriage return, and U+FFFD.
QString stripSymbolsAndControls(QString text);
// Both of the above, in that order.
QString clean(const QString &text);
// Backslash-n, -t, -r and -quote written out as the characters they stand for.
QString unescape(QString text);
// "text":"..." values holding raw line breaks or tabs get them escaped again,
// so JSON broken by unescaping decodes.
QString repairTextValues(const QString &text);
// The text with every decodable brace span (one level of nesting at most)
// pretty-printed; sets *anyJson when one decoded.
QString prettyPrintBraceSpans(const QString &text, bool *anyJson);
// A value written as JSON with a two-space indent.
QString pretty(const Json &value);

} // namespace JsonTextCleaning

// The JSON text view of a tool-result text: clean, unescape, decode (or
// repair and decode), then embedded image, embedded file, or display text.
JsonViewResult buildJsonContent(const QString &text);

// An item of kind embedded_file: its text decoded unchanged; a file record
// gives the card, anything else the JSON text view.
JsonViewResult buildEmbeddedFileFromText(const QString &text);
