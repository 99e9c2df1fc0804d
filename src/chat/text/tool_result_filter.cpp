/*
 * Keeps file contents and binary data out of the text a model gets from a tool result. Each
 * content item is first admitted or dropped, then its text passes through the steps in a fixed
 * order: large JSON documents, file output and base64, and last the data links embedded in prose.
 * filterToolResultForLLM keeps the items apart, while filterDirectFollowUp also shortens long file
 * lists and joins the texts into one. The steps share an ItemText, whose decoded JSON must match
 * its text at all times, since later steps read it instead of decoding again.
 */
#include "chat/text/tool_result_filter.h"

#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <QStringList>

#include <exception>
#include <string_view>

namespace ToolResultFilter {

namespace {

// Selects the wording of log lines and of the replacement summary. Which steps run is decided by
// the two entry functions, not by this value.
enum class Pipeline { ToolLoop, FollowUp };

// The limits on text length count UTF-16 units, as QString does, and the upper limits are
// themselves still allowed: a text of exactly 10000 is not examined as large JSON.
constexpr qsizetype LargeJsonTextLimit = 10000;
constexpr qsizetype LargeJsonContentLimit = 5000;
constexpr qsizetype ShortTextLimit = 500;
constexpr qsizetype Base64FieldLimit = 500;
// Shortest trimmed text that is taken for base64; anything shorter is treated as ordinary text,
// even if it uses only base64 characters.
constexpr qsizetype Base64MinLength = 200;
constexpr int FileListLimit = 500;

QString num(qsizetype n) { return QString::number(n); }

// A text on its way through the steps, with its decoded JSON kept while the
// text stays the same, so one multi-megabyte text is decoded once.
struct ItemText {
    QString text;
    std::optional<Json> decoded; // of `text` as it stands; nullopt until asked

    // The reference points into the cache and is dead after replace(). The result can be of any
    // JSON type, so callers test for an object or array before reading members.
    Json &decode()
    {
        if (!decoded)
            decoded = BoundedJson::parse(QStringView(text));
        return *decoded;
    }

    // Use this for a new text rather than assigning `text`, otherwise `decoded` would still
    // describe the old one. The exception is a text that was just written out from `decoded`
    // itself.
    void replace(QString newText)
    {
        text = std::move(newText);
        decoded.reset();
    }
};

// Line breaks are accepted because base64 is often wrapped, but spaces and tabs are not, so
// ordinary prose fails at its first space. The place of '=' and the total length are not examined.
bool isBase64Char(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
        || c == u'/' || c == u'=' || c == u'\r' || c == u'\n';
}

// A character of the data-URL pattern's body class (its \s is ECMAScript's).
bool isDataUrlBodyChar(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
        || c == u'/' || c == u'=' || TextTrim::isEcmaSpace(c);
}

// The base64 test on a UTF-8 text, without converting it.
bool isBase64Utf8(std::string_view s)
{
    // Bytes can be tested in place of characters because the base64 alphabet is ASCII: every byte
    // of a multi-byte UTF-8 character is 0x80 or higher and matches nothing.
    const std::string_view trimmed = TextTrim::utf8Trimmed(s);
    if (qsizetype(trimmed.size()) < Base64MinLength)
        return false;
    for (char c : trimmed)
        if (!isBase64Char(char16_t(uchar(c))))
            return false;
    return true;
}

// Replaces long base64 texts in the object and its nested objects; lists are
// left alone. Returns whether anything was replaced.
bool stripBase64FieldsInPlace(Json &object)
{
    bool replaced = false;
    // get_ref throws if the value is no object, so each caller tests is_object() first.
    for (auto &member : object.get_ref<Json::object_t &>()) {
        Json &value = member.second;
        if (value.is_string()) {
            const std::string &s = value.get_ref<const std::string &>();
            if (qsizetype(s.size()) <= Base64FieldLimit)
                continue; // UTF-16 length never exceeds the UTF-8 length
            // Counted only for texts that passed the cheap byte test, and then used for the limit,
            // the log line and the placeholder.
            const qsizetype length = BoundedJson::utf16Length(s);
            if (length <= Base64FieldLimit || !isBase64Utf8(s))
                continue;
            appLogger().warning(QStringLiteral("🚫 STRIPPED base64 field \"%1\" from JSON: %2 chars")
                                    .arg(QString::fromStdString(member.first), num(length)));
            // `s` refers to the text stored in `value`, so this assignment ends its life; the
            // length had to be taken before.
            value = "[file content removed - " + std::to_string(length) + " chars]";
            replaced = true;
        } else if (value.is_object()) {
            // The recursive call stands to the left of || on purpose of evaluation order: placed
            // on the right, it would be skipped once `replaced` is true, and later nested objects
            // would keep their base64.
            replaced = stripBase64FieldsInPlace(value) || replaced;
        }
    }
    return replaced;
}

bool outputIsFile(const Json &arguments)
{
    if (!arguments.is_object())
        return false;
    const auto it = arguments.find("output");
    return it != arguments.end() && it->is_string() && it->get_ref<const std::string &>() == "file";
}

// Whether `inner`, a view into `outer`, differs from it only by JSON white
// space, so both decode to the same value.
bool differsOnlyByJsonSpace(const QString &outer, QStringView inner)
{
    const auto isJsonSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    const qsizetype head = inner.data() - outer.constData();
    const qsizetype tail = outer.size() - head - inner.size();
    for (qsizetype i = 0; i < head; ++i)
        if (!isJsonSpace(outer[i]))
            return false;
    for (qsizetype i = outer.size() - tail; i < outer.size(); ++i)
        if (!isJsonSpace(outer[i]))
            return false;
    return true;
}

// Step 1: whether the item may reach the model at all.
bool admitItem(const MCPContent &item, Pipeline pipeline)
{
    const bool loop = pipeline == Pipeline::ToolLoop;
    if (item.data && !item.data->isEmpty()) {
        if (loop)
            appLogger().warning(
                QStringLiteral("🚫 BLOCKED binary DATA field from LLM: %1 chars, mimeType=\"%2\"")
                    .arg(num(item.data->size()), item.mimeType.value_or(QStringLiteral("none"))));
        else
            appLogger().warning(QStringLiteral("🚫 Filtered binary DATA field from direct follow-up: %1 chars")
                                    .arg(num(item.data->size())));
        return false;
    }
    if (item.mimeType) {
        const QString mime = item.mimeType->toLower();
        // Four tests match the start of the type and two match anywhere in it. The first is broad:
        // every "application/vnd." type is dropped, whatever format follows.
        if (mime.startsWith(u"application/vnd.") || mime.startsWith(u"application/octet-stream")
            || mime.startsWith(u"application/zip") || mime.startsWith(u"application/x-")
            || mime.contains(u"spreadsheet") || mime.contains(u"officedocument")) {
            appLogger().warning((loop ? QStringLiteral("🚫 BLOCKED binary MIME from LLM: ")
                                      : QStringLiteral("🚫 Filtered binary MIME from direct follow-up: "))
                + *item.mimeType);
            return false;
        }
    }
    if (item.type == u"image") {
        appLogger().warning(loop ? QStringLiteral("🚫 BLOCKED image type from LLM")
                                 : QStringLiteral("🚫 Filtered image from direct follow-up"));
        return false;
    }
    if (item.text && !item.text->isEmpty()) {
        if (loop)
            appLogger().info(QStringLiteral("✅ ALLOWING text to LLM: %1 chars").arg(num(item.text->size())));
        return true;
    }
    appLogger().warning(loop ? QStringLiteral("🚫 BLOCKED (no text content)")
                             : QStringLiteral("🚫 Filtered content (no text)"));
    return false;
}

// Step 2: a large JSON document carrying a file in data.content.
void stripLargeJson(ItemText &item, Pipeline pipeline)
{
    // The length and the first visible character are checked before decoding, so small texts and
    // plain prose cost no parse here.
    if (item.text.size() <= LargeJsonTextLimit || !TextTrim::leftTrimmedView(item.text).startsWith(u'{'))
        return;
    const Json &decoded = item.decode();
    if (!decoded.is_object())
        return;
    const auto data = decoded.find("data");
    if (data == decoded.end() || !data->is_object())
        return;
    const auto content = data->find("content");
    if (content == data->end() || !content->is_string())
        return;
    // Both limits must be exceeded. A 12000-character document whose data.content holds 3000 is
    // left for the later steps.
    const qsizetype contentLength = BoundedJson::utf16Length(content->get_ref<const std::string &>());
    if (contentLength <= LargeJsonContentLimit)
        return;

    const bool loop = pipeline == Pipeline::ToolLoop;
    if (loop)
        appLogger().warning(
            QStringLiteral("STRIPPING %1 char binary content from tool result").arg(num(contentLength)));
    else
        appLogger().warning(
            QStringLiteral("STRIPPING %1 char binary from direct follow-up").arg(num(contentLength)));
    // The summary is built from copies because `decoded` and `content` refer into the item's
    // cache, which the replace() below discards. "success" is always present in it, as null if the
    // document had none.
    Json summary = Json::object();
    const auto success = decoded.find("success");
    summary["success"] = success != decoded.end() ? *success : Json(nullptr);
    summary["message"] = loop ? "File ready for download. DO NOT generate or provide binary/base64 content. "
                                "Just confirm the file is available."
                              : "File ready. DO NOT generate binary/base64 content. Just confirm file "
                                "availability.";
    item.replace(JsonUtil::dumpString(summary));
    if (loop)
        appLogger().info(QStringLiteral("✅ Replaced with %1 char summary").arg(num(item.text.size())));
}

// Step 3: file output of the call, raw base64, base64 fields of a JSON object.
void stripFileOutput(ItemText &item, const Json &arguments)
{
    // Length as the text stands now, which may already be the summary from the step before. It is
    // taken before any replacement because the messages report it.
    const qsizetype length = item.text.size();
    // When the call asked for file output, the text is replaced whatever its length or content, so
    // this comes before the length check. The name is taken from "filename", then "vqbName", then
    // the word "file".
    if (outputIsFile(arguments)) {
        const QString format = JsonUtil::textOrJson(arguments, "format").value_or(QStringLiteral("data"));
        const QString name
            = JsonUtil::textOrJson(arguments, "filename")
                  .value_or(JsonUtil::textOrJson(arguments, "vqbName").value_or(QStringLiteral("file")));
        appLogger().warning(QStringLiteral("🚫 STRIPPED file output content (%1) from LLM: %2 chars")
                                .arg(format, num(length)));
        // The three-argument arg() fills all places in one pass, so a file name that itself
        // contains %1 is inserted literally. Chained arg() calls would substitute inside it.
        item.replace(
            QStringLiteral("Tool returned a %1 file for \"%2\" (%3 chars). The file is displayed to the "
                           "user. Do NOT reproduce the file content. Just confirm the file is ready.")
                .arg(format, name, num(length)));
        return;
    }
    if (length <= ShortTextLimit)
        return;
    // A view into item.text, invalid once that text is replaced; each replacement below is
    // therefore the last use of it.
    const QStringView trimmed = TextTrim::trimmedView(item.text);
    if (isBase64Text(trimmed)) {
        appLogger().warning(
            QStringLiteral("🚫 STRIPPED raw base64 content from LLM: %1 chars").arg(num(length)));
        item.replace(
            QStringLiteral("Tool returned a file (%1 chars, base64-encoded). The file is displayed to "
                           "the user. Do NOT reproduce the file content.")
                .arg(num(length)));
        return;
    }
    if (!trimmed.startsWith(u'{'))
        return;
    // Decoding through the item keeps the result for later steps, which is right only if the
    // trimmed text and the full text mean the same JSON. If the trim took away anything other than
    // JSON white space, the trimmed part is decoded separately and the cache is left alone.
    if (differsOnlyByJsonSpace(item.text, trimmed)) {
        Json &decoded = item.decode();
        if (decoded.is_object() && stripBase64FieldsInPlace(decoded))
            item.text = JsonUtil::dumpString(decoded); // the stripped value stays its decoded form
        return;
    }
    Json decoded = BoundedJson::parse(trimmed);
    if (decoded.is_object() && stripBase64FieldsInPlace(decoded))
        item.replace(JsonUtil::dumpString(decoded));
}

struct FileListInfo {
    bool isFileList = false;
    int count = 0;
};

// Looks at what follows the last dot and wants two to five letters or digits. "src/main.cpp"
// passes, "main.c" does not, and "v1.2/ab" fails because the slash in "2/ab" does not match the
// pattern.
bool hasFileExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString extension = path.mid(dot + 1).toLower();
    return extension.size() >= 2 && extension.size() <= 5 && _extensionPattern().match(extension).hasMatch();
}

// Returns a pointer into `decoded`: the array itself, or the "results" array of an object. Null
// means neither form applies.
const Json *fileListOf(const Json &decoded)
{
    if (decoded.is_array())
        return &decoded;
    if (decoded.is_object()) {
        const auto results = decoded.find("results");
        if (results != decoded.end() && results->is_array())
            return &*results;
    }
    return nullptr;
}

// Judges the list by its first entry alone, either a text or an object with a text in "path", and
// counts all entries. An empty list is not a file list.
FileListInfo checkFileListValue(const Json &decoded)
{
    const Json *list = fileListOf(decoded);
    if (!list || list->empty())
        return {};
    const Json &first = list->front();
    QString path;
    if (first.is_string()) {
        path = QString::fromStdString(first.get<std::string>());
    } else if (first.is_object()) {
        const auto pathMember = first.find("path");
        if (pathMember != first.end() && pathMember->is_string()) {
            path = QString::fromStdString(pathMember->get<std::string>());
        } else {
            const auto nonNull = [&](const char *key) {
                const auto it = first.find(key);
                return it != first.end() && !it->is_null();
            };
            // Affects the log only: an entry with "file" and a line number is noted as a search
            // hit, but the result is "no file list" either way.
            const auto file = first.find("file");
            if (file != first.end() && file->is_string() && (nonNull("line") || nonNull("line_number")))
                appLogger().info(QStringLiteral(
                    "📄 Detected search results (not a file list), will send full content to LLM"));
            return {};
        }
    } else {
        return {};
    }
    if (!hasFileExtension(path))
        return {};
    const int count = int(list->size());
    appLogger().info(QStringLiteral("📄 Detected file list with %1 files, first: %2").arg(num(count), path));
    return { true, count };
}

// The file-list step; returns whether the text was cut.
bool cutFileList(ItemText &item)
{
    if (item.text.isEmpty())
        return false;
    const Json &decoded = item.decode();
    const FileListInfo info = checkFileListValue(decoded);
    if (!info.isFileList)
        return false;
    // 500 entries are still sent in full. With 1200, the first 500 are kept and the note says
    // "Showing first 500 of 1200 files. 700 files truncated."
    if (info.count > FileListLimit) {
        try {
            // The list lies inside the cached value, so the new text must be complete before
            // replace() drops the cache. As replace() comes after every step that builds the text,
            // an exception on the way leaves the item as it was, and the full list is sent.
            const Json &list = *fileListOf(decoded);
            Json kept(Json::value_t::array);
            kept.get_ref<Json::array_t &>().assign(list.begin(), list.begin() + FileListLimit);
            // For the object form a new object with only "results" is built, so the other members
            // are not carried over.
            Json cut
                = decoded.is_array() ? std::move(kept) : Json::object({ { "results", std::move(kept) } });
            // The .arg() applies to the note alone, not to the joined text, so percent signs in
            // file names stay as they are. With the note behind it the text is no longer pure
            // JSON, which is why the cached value must go.
            const QString text = JsonUtil::dumpString(cut)
                + QStringLiteral("\n\n[Note: Showing first %1 of %2 files. %3 files truncated.]")
                      .arg(num(FileListLimit), num(info.count), num(info.count - FileListLimit));
            appLogger().info(QStringLiteral("📄 Sending truncated file list to LLM: %1 of %2 files")
                                 .arg(num(FileListLimit), num(info.count)));
            item.replace(text);
            return true;
        } catch (const std::exception &e) {
            appLogger().error(
                QStringLiteral("Failed to truncate file list: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    appLogger().info(
        QStringLiteral("📄 Sending full file list to LLM: %1 files for analysis").arg(num(info.count)));
    return false;
}

} // namespace

const QRegularExpression &_embeddedBase64Pattern()
{
    // ECMAScript's \s spelled out: PCRE's \s differs from it (NEL, BOM).
    static const QRegularExpression pattern(
        QStringLiteral("\\[([^\\]]+)\\]\\(data:[^;]+;base64,[A-Za-z0-9+/=\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}"
                       "\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+\\)"));
    return pattern;
}

const QRegularExpression &_extensionPattern()
{
    // \z: PCRE's $ would also match before a final line feed.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9]+\\z"));
    return pattern;
}

// Accepts the same characters and the same minimum of 200 as isBase64Text, but does no trimming of
// its own.
const QRegularExpression &base64TextPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9+/=\\r\\n]{200,}\\z"));
    return pattern;
}

// The minimum applies after trimming, while line breaks inside the text count towards it. A single
// space or other foreign character in the middle makes the answer false.
bool isBase64Text(QStringView text)
{
    const QStringView trimmed = TextTrim::trimmedView(text);
    if (trimmed.size() < Base64MinLength)
        return false;
    for (QChar c : trimmed)
        if (!isBase64Char(c.unicode()))
            return false;
    return true;
}

QString _stripFileOutputContent(const QString &text, const Json &arguments)
{
    ItemText item { text, std::nullopt };
    stripFileOutput(item, arguments);
    return item.text;
}

// Works on a copy, so the given object stays as it was. An empty result means there was nothing to
// replace or the value is no object.
std::optional<Json> _stripBase64FieldsFromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    Json copy = object;
    if (!stripBase64FieldsInPlace(copy))
        return std::nullopt;
    return copy;
}

QString _stripEmbeddedBase64(const QString &text)
{
    // Besides saving the scan, this returns the same shared string data, which
    // filterDirectFollowUp recognises by its pointer as "unchanged".
    if (!text.contains(u"base64,"))
        return text;

    // Linear scan for \[([^\]]+)\]\(data:[^;]+;base64,[body]+\): every '[' that
    // precedes the same ']' shares that ']' and everything after it, so each
    // ']' is examined once, and the searches for ';' and the body's end are
    // remembered across candidates.
    const QStringView view(text);
    const qsizetype n = view.size();
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    qsizetype nextOpen = -1;
    qsizetype nextSemicolon = -1;
    qsizetype bodyStart = -1;
    qsizetype bodyEnd = -1;
    // In [a.pdf](data:application/pdf;base64,AAAA) the '[' is at 0, ']' at 6, the type starts at
    // 13, ';' is at 28, the body runs from 36 to 40 and the link ends at 41. The output is
    // "[a.pdf] (file available for download)".
    while (from < n) {
        const qsizetype close = view.indexOf(u']', from);
        if (close < 0)
            break;
        // Searched again only when the remembered '[' lies behind the scan position. The value n
        // stands for "none left", so a failed search is not repeated.
        if (nextOpen < from) {
            nextOpen = view.indexOf(u'[', from);
            if (nextOpen < 0)
                nextOpen = n;
        }
        const qsizetype open = nextOpen;
        if (open >= n)
            break;
        // At least one character must stand between the brackets, so "[]" is skipped, as is a ']'
        // that comes before the next '['.
        if (open > close - 2 || !view.mid(close).startsWith(u"](data:")) {
            from = close + 1;
            continue;
        }
        // 7 is the length of "](data:".
        const qsizetype mimeStart = close + 7;
        if (nextSemicolon < mimeStart) {
            nextSemicolon = view.indexOf(u';', mimeStart);
            if (nextSemicolon < 0)
                nextSemicolon = n;
        }
        const qsizetype semicolon = nextSemicolon;
        // The first ';' after the type must itself begin ";base64,", and the type must not be
        // empty, just as [^;]+ demands in the pattern.
        if (semicolon >= n || semicolon == mimeStart || !view.mid(semicolon).startsWith(u";base64,")) {
            from = close + 1;
            continue;
        }
        // 8 is the length of ";base64,". Several ']' can lead to the same ';', and then the body
        // found before is used again, not rescanned.
        if (bodyStart != semicolon + 8) {
            bodyStart = semicolon + 8;
            bodyEnd = bodyStart;
            while (bodyEnd < n && isDataUrlBodyChar(view[bodyEnd].unicode()))
                ++bodyEnd;
        }
        // Rejects an empty body, one that runs to the end of the text, and one that stops at
        // anything but ')'. The scan then goes on after this ']' only, since a valid link may
        // begin inside the part just examined.
        if (bodyEnd == bodyStart || bodyEnd >= n || view[bodyEnd] != u')') {
            from = close + 1;
            continue;
        }
        const qsizetype end = bodyEnd + 1;
        QString linkText = view.mid(open + 1, close - open - 1).toString();
        if (linkText.isEmpty())
            linkText = QStringLiteral("file");
        if (out.isEmpty())
            out.reserve(n);
        out.append(view.mid(copied, open - copied));
        out.append(u'[').append(linkText).append(u"] (file available for download)");
        appLogger().warning(QStringLiteral("🚫 STRIPPED embedded base64 file from LLM text: %1 (%2 chars)")
                                .arg(linkText, num(end - open)));
        copied = end;
        from = end;
    }
    // `copied` is set only after a replacement and is then greater than 0, so 0 means no link was
    // found and the shared original can be returned.
    if (copied == 0)
        return text;
    out.append(view.mid(copied));
    // Replacing a very short link can make the text longer, so the reduction is logged only if
    // there was one.
    if (out.size() < text.size())
        appLogger().info(QStringLiteral("✅ Reduced text from %1 to %2 chars by stripping embedded base64")
                             .arg(num(text.size()), num(out.size())));
    return out;
}

std::pair<bool, int> _checkFileList(const MCPContent &item)
{
    if (!item.text)
        return { false, 0 };
    const FileListInfo info = checkFileListValue(BoundedJson::parse(QStringView(*item.text)));
    return { info.isFileList, info.count };
}

// Returns the item itself if it has no text or was not cut; otherwise only the text differs and
// the other fields are carried over.
MCPContent _filterFileListForLLM(const MCPContent &item)
{
    if (!item.text)
        return item;
    ItemText text { *item.text, std::nullopt };
    if (!cutFileList(text))
        return item;
    return MCPContent { item.type, text.text, item.data, item.mimeType };
}

// Blocked items vanish without a trace in the result, so its content can be empty while the error
// flag is still passed on. File lists are not shortened on this path.
MCPToolResult filterToolResultForLLM(const MCPToolResult &result, const Json &arguments)
{
    MCPToolResult filtered;
    filtered.isError = result.isError;
    for (const MCPContent &given : result.content) {
        const MCPContent content = given.forModel();
        if (!admitItem(content, Pipeline::ToolLoop))
            continue;
        ItemText item { *content.text, std::nullopt };
        // Goes first so that a large document shrinks to its summary before the base64 checks have
        // to look through it.
        stripLargeJson(item, Pipeline::ToolLoop);
        stripFileOutput(item, arguments);
        filtered.content.append(
            MCPContent { content.type, _stripEmbeddedBase64(item.text), std::nullopt, content.mimeType });
    }
    return filtered;
}

// Joins the admitted texts with line feeds. The decoded JSON is handed along only if exactly one
// text was admitted and it still stands for that text, which spares the receiver a second parse.
FollowUpText filterDirectFollowUp(const MCPToolResult &result, const Json &arguments)
{
    QStringList texts;
    std::optional<Json> decoded;
    for (const MCPContent &given : result.content) {
        const MCPContent content = given.forModel();
        if (!admitItem(content, Pipeline::FollowUp))
            continue;
        ItemText item { *content.text, std::nullopt };
        stripLargeJson(item, Pipeline::FollowUp);
        stripFileOutput(item, arguments);
        cutFileList(item);
        const QString kept = _stripEmbeddedBase64(item.text);
        // Still the decoded text only when the last step left it as it was.
        decoded.reset();
        // Equal data pointer and size show that the last step returned the same shared string,
        // without comparing characters. The test for an empty `texts` must run before the append
        // below; from the second text on, nothing is kept.
        if (texts.isEmpty() && item.decoded && kept.constData() == item.text.constData()
            && kept.size() == item.text.size())
            decoded = std::move(item.decoded);
        texts.append(kept);
    }
    if (texts.size() != 1)
        decoded.reset();
    return FollowUpText { texts.join(u'\n'), std::move(decoded) };
}

QString filterDirectFollowUpText(const MCPToolResult &result, const Json &arguments)
{
    return filterDirectFollowUp(result, arguments).text;
}

} // namespace ToolResultFilter
