/*
 * Decides what a tool result holds: plain text, HTML, an image, a file, a list of file names, or a
 * file packed as JSON inside a text. _detectContentType sorts a single item by an ordered chain of
 * tests, while downloadableSummary looks at the whole result to give the counts, texts and flag
 * for its chip. The two extract functions unwrap JSON replies and call themselves for JSON nested
 * in text elements. Unparsable JSON is passed over, but a malformed file record raises
 * EmbeddedFileError, which leaves _extractEmbeddedFile and has to be caught by its caller.
 */
#include "content/tool_result_content.h"

#include "core/logger.h"

#include <QRegularExpression>

#include <array>

QString contentKindName(ContentKind kind)
{
    switch (kind) {
    case ContentKind::filelist:
        return QStringLiteral("filelist");
    case ContentKind::html:
        return QStringLiteral("html");
    case ContentKind::image:
        return QStringLiteral("image");
    case ContentKind::file:
        return QStringLiteral("file");
    case ContentKind::embedded_file:
        return QStringLiteral("embedded_file");
    case ContentKind::text:
        break;
    }
    // Reached by text, and also by a value outside the enumeration.
    return QStringLiteral("text");
}

namespace ToolResultContent {

namespace {

// Gives nullptr both for a missing key and for a value that is no object, so lookups can be
// chained without a type test before. The pointer refers into the object and is valid as long as
// that object lives unchanged.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isString(const Json *value) { return value && value->is_string(); }

QString textOf(const Json *value) { return value ? JsonUtil::text(*value) : QString(); }

bool isTrue(const Json *value) { return value && value->is_boolean() && value->get<bool>(); }

// Looks at the first element alone; later ones may be of another type.
bool startsWithText(const Json &list) { return list.is_array() && !list.empty() && list.front().is_string(); }

bool startsWithName(const Json &list)
{
    return list.is_array() && !list.empty() && list.front().is_string()
        && passesExtensionTest(JsonUtil::toQt(list.front()));
}

const QRegularExpression &extensionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+$"));
    return pattern;
}

// A text that is present but empty counts as text.
bool hasText(const MCPContent &item) { return item.text.has_value(); }

// text.contains(word, Qt::CaseInsensitive) for a lower-case word of ASCII
// letters without 'k' and 's' (the only letters a character beyond ASCII
// folds to), by skipping ahead as far as the last character allows: one
// result can be megabytes.
bool containsWordCaseless(QStringView text, QLatin1StringView word)
{
    const qsizetype m = word.size();
    const qsizetype n = text.size();
    if (m == 0 || n < m)
        return m == 0;
    std::array<qsizetype, 128> skip;
    // The table tells how far the window may move, given the character under its last place. A
    // character that is not in the word before its last letter lets the window move by the whole
    // word length.
    skip.fill(m);
    // Later places overwrite earlier ones, so the rightmost one counts: in "encoding" the "n" at 1
    // first gives 6, then the "n" at 6 gives 1. The last letter is left out, which keeps each step
    // at 1 or more, so the search moves forward.
    for (qsizetype j = 0; j + 1 < m; ++j) {
        const char c = word[j].toLatin1();
        skip[uchar(c)] = skip[uchar(c - 'a' + 'A')] = m - 1 - j;
    }
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const char16_t *data = text.utf16();
    for (qsizetype at = 0; at + m <= n;) {
        const char16_t last = data[at + m - 1];
        if (lower(last) == word[m - 1].unicode()) {
            qsizetype j = m - 2;
            while (j >= 0 && lower(data[at + j]) == word[j].unicode())
                --j;
            if (j < 0)
                return true;
        }
        // A character beyond ASCII cannot be part of the word, so no match can cover it and the
        // window jumps past it. The test also keeps the index inside the table of 128.
        at += last < 128 ? skip[last] : m;
    }
    return false;
}

} // namespace

// Takes what follows the last dot, lower-cased, and wants 2 to 5 ASCII letters or digits.
// "report.PDF" and "a.tar.gz" pass with "pdf" and "gz"; "main.c" fails with one character, and a
// text without a dot fails at once. A number such as "1.25" passes too.
bool passesExtensionTest(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString last = text.mid(dot + 1).toLower();
    return last.size() >= 2 && last.size() <= 5 && extensionPattern().match(last).hasMatch();
}

// Accepts a bare array or an object with the array under "results". In both the first element
// decides.
bool isFileNameList(const Json &value)
{
    if (value.is_array())
        return startsWithName(value);
    if (const Json *results = member(value, "results"))
        return startsWithName(*results);
    return false;
}

// The first test that holds decides, so the order is part of the result: a text item that lists
// file names is a filelist even if its MIME type says image or PDF, and HTML comes before both.
// What matches nothing, unknown types included, ends as text.
ContentKind _detectContentType(const MCPContent &item, const HtmlTest &isHtml)
{
    const bool isText = item.type == QLatin1String("text");
    const QString text = item.text.value_or(QString());
    if (isText && hasText(item) && text.contains(QLatin1String("filelist://")))
        return ContentKind::filelist;
    if (isText && hasText(item) && text.size() <= DetectJsonLimit) {
        const Json value = JsonUtil::parse(text);
        if (!value.is_discarded() && isFileNameList(value))
            return ContentKind::filelist;
    }
    // isHtml may be an empty function, as in the default argument, and calling that would throw.
    if (isText && hasText(item) && isHtml && isHtml(text))
        return ContentKind::html;
    if (item.type == QLatin1String("image"))
        return ContentKind::image;
    const QString mime = item.mimeType.value_or(QString());
    if (mime.startsWith(QLatin1String("image/")))
        return ContentKind::image;
    if (item.type == QLatin1String("file") || item.type == QLatin1String("document")
        || item.type == QLatin1String("attachment"))
        return ContentKind::file;
    const QString lowerMime = mime.toLower();
    // Searched as parts of the MIME type: "application/msword" matches through "word".
    for (const char *word : { "spreadsheet", "excel", "pdf", "word", "document" }) {
        if (lowerMime.contains(QLatin1String(word)))
            return ContentKind::file;
    }
    // The packed file test below needs a text item that has text.
    if (!isText || !hasText(item))
        return ContentKind::text;
    // As in the lower-cased text: no character but the ASCII capitals lowers or
    // folds to a letter of these words.
    if (containsWordCaseless(text, QLatin1StringView("filename"))
        && containsWordCaseless(text, QLatin1StringView("mimetype"))
        && containsWordCaseless(text, QLatin1StringView("encoding")))
        return ContentKind::embedded_file;
    return ContentKind::text;
}

// Tries three shapes in turn: a "content" array, a "success" reply with "data", then "image_data"
// or "base64_image" on the object itself. A shape that yields nothing falls through to the next.
std::optional<EmbeddedImage> _extractEmbeddedImage(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    if (const Json *content = member(value, "content"); content && content->is_array()) {
        for (const Json &element : *content) {
            if (!element.is_object())
                continue;
            const Json *type = member(element, "type");
            const QString typeText = isString(type) ? JsonUtil::toQt(*type) : QString();
            if (typeText == QLatin1String("image") && isString(member(element, "image_url"))) {
                // Indexing a const object needs the key to exist, which the isString(member(...))
                // test has just shown.
                const QString url = JsonUtil::toQt(element["image_url"]);
                QString mime = QStringLiteral("image/png");
                if (url.startsWith(QLatin1String("data:"))) {
                    const qsizetype semicolon = url.indexOf(QLatin1Char(';'));
                    // For "data:image/gif;base64,..." the semicolon is at 14, so the 9 characters
                    // from 5 give "image/gif". A missing or empty type, or an ordinary address,
                    // keeps "image/png".
                    if (semicolon > 5)
                        mime = url.mid(5, semicolon - 5);
                }
                return EmbeddedImage { url, mime };
            }
            if (typeText == QLatin1String("text") && isString(member(element, "text"))) {
                const Json nested = JsonUtil::parse(JsonUtil::toQt(element["text"]));
                if (nested.is_discarded()) {
                    appLogger().debug(QStringLiteral("Failed to parse nested JSON: not a JSON value"));
                    continue;
                }
                // A nested value that is no object returns nothing at once, and the loop goes on
                // with the next element.
                if (auto found = _extractEmbeddedImage(nested))
                    return found;
            }
        }
    }
    if (isTrue(member(value, "success"))) {
        const Json *data = member(value, "data");
        const Json *content = data ? member(*data, "content") : nullptr;
        const Json *mime = data ? member(*data, "mimeType") : nullptr;
        if (isString(content) && isString(mime)
            && JsonUtil::toQt(*mime).startsWith(QLatin1String("image/"))) {
            const QString mimeText = JsonUtil::toQt(*mime);
            QString text = JsonUtil::toQt(*content);
            // Bare base64 becomes a data URL; content that already is one, or has another encoding
            // or none, is passed on as it stands.
            const Json *encoding = member(*data, "encoding");
            if (isString(encoding) && encoding->get<std::string>() == "base64"
                && !text.startsWith(QLatin1String("data:")))
                text = QStringLiteral("data:") + mimeText + QStringLiteral(";base64,") + text;
            return EmbeddedImage { text, mimeText };
        }
    }
    const Json *imageData = member(value, "image_data");
    const Json *base64Image = member(value, "base64_image");
    if (imageData || base64Image) {
        const Json *mime = member(value, "mime_type");
        // "mime_type" wins over "mimeType", as "image_data" wins over "base64_image" below.
        if (!mime)
            mime = member(value, "mimeType");
        return EmbeddedImage { textOf(imageData ? imageData : base64Image),
            mime ? textOf(mime) : QStringLiteral("image/png") };
    }
    return std::nullopt;
}

// Three quarters of the length, rounded to the nearest whole number: 100 characters give 302 / 4 =
// 75. Padding counts like data, so "QUI=" gives 3 although it decodes to 2 bytes. Widening to 64
// bits comes before the multiplication.
qint64 decodedBase64Length(qsizetype base64Length) { return (qint64(base64Length) * 3 + 2) / 4; }

namespace {

// Builds the record from source, but reads the message from outer, because a "success" reply
// carries it beside "data" and not within. For a record without that wrapper both are the same
// object.
EmbeddedFile fileRecord(const Json &source, const QString &content, const Json &outer)
{
    const Json *name = member(source, "fileName");
    if (!name)
        name = member(source, "file");
    if (!isString(name))
        throw EmbeddedFileError("the file name is not a text");
    EmbeddedFile record;
    record.content = content;
    record.mimeType = textOf(member(source, "mimeType"));
    record.fileName = JsonUtil::toQt(*name);
    if (const Json *size = member(source, "size")) {
        // A stated size wins over the computed one but must be a JSON integer: 12.0 or "12" raises
        // the error.
        if (!size->is_number_integer())
            throw EmbeddedFileError("the size is not a whole number");
        record.size = size->get<qint64>();
    } else {
        record.size = decodedBase64Length(content.size());
    }
    // A null message counts as absent; another value that is no text raises the error.
    if (const Json *message = member(outer, "message"); message && !message->is_null()) {
        if (!message->is_string())
            throw EmbeddedFileError("the message is not a text");
        record.message = JsonUtil::toQt(*message);
    }
    return record;
}

// Tests presence alone, so a key with a null value counts.
bool hasKeys(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (!member(object, key))
            return false;
    }
    return true;
}

bool isBase64Encoding(const Json &object)
{
    const Json *encoding = member(object, "encoding");
    return isString(encoding) && encoding->get<std::string>() == "base64";
}

} // namespace

// Searches nested texts first, then "data" of a "success" reply, then the object's own fields.
// Images are refused in the last two. An EmbeddedFileError from a nested record is not caught
// here, so it ends the whole search and not just that element.
std::optional<EmbeddedFile> _extractEmbeddedFile(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    if (const Json *content = member(value, "content"); content && content->is_array()) {
        for (const Json &element : *content) {
            if (!element.is_object() || !isString(member(element, "type"))
                || element["type"].get<std::string>() != "text" || !isString(member(element, "text")))
                continue;
            const Json nested = JsonUtil::parse(JsonUtil::toQt(element["text"]));
            if (nested.is_discarded()) {
                appLogger().debug(QStringLiteral("Failed to parse nested text as JSON: not a JSON value"));
                continue;
            }
            if (nested.is_object()) {
                if (auto found = _extractEmbeddedFile(nested))
                    return found;
            }
        }
    }

    if (isTrue(member(value, "success"))) {
        const Json *data = member(value, "data");
        if (data && data->is_object() && hasKeys(*data, { "fileName", "mimeType", "encoding", "content" })
            && isBase64Encoding(*data)
            && !textOf(member(*data, "mimeType")).startsWith(QLatin1String("image/"))) {
            const QString content = textOf(member(*data, "content"));
            // Content of 50 characters or fewer does not count as a file here, and the search goes
            // on with the outer object's own fields.
            if (content.size() > 50)
                return fileRecord(*data, content, value);
        }
    }

    if (!hasKeys(value, { "fileName", "mimeType", "encoding" }) || !isBase64Encoding(value)
        || textOf(member(value, "mimeType")).startsWith(QLatin1String("image/")))
        return std::nullopt;
    std::optional<QString> content;
    // The first key present is taken, even if its value is short; the scan below makes up for
    // that.
    for (const char *key : { "content", "data", "file", "fileContent" }) {
        if (const Json *field = member(value, key)) {
            content = JsonUtil::text(*field);
            break;
        }
    }
    // If "data" holds a 15 character note and "fileContent" 4000 characters, the loop above stops
    // at "data", and this scan then finds the long text. Content of 80 characters with no longer
    // field beside it is kept, as it passes the limit of 50 below.
    if (!content || content->size() < 100) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // These fields describe the file, and a long message would otherwise be taken for its
            // content.
            if (it.key() == "fileName" || it.key() == "mimeType" || it.key() == "message")
                continue;
            if (it->is_string() && JsonUtil::toQt(*it).size() > 100) {
                content = JsonUtil::toQt(*it);
                break;
            }
        }
    }
    if (!content || content->size() <= 50) {
        appLogger().warning(QStringLiteral("File metadata found but no content detected!"));
        return std::nullopt;
    }
    return fileRecord(value, *content, value);
}

QString joinedText(const MCPToolResult &result)
{
    // One item, the common case, is its own text: shared, not copied.
    if (result.content.size() == 1) {
        const MCPContent &item = result.content.front();
        return (item.uri ? item.forModel() : item).text.value_or(QString());
    }
    QStringList texts;
    texts.reserve(result.content.size());
    // An item without text still adds an empty line: "a", no text and "b" join to "a", a blank
    // line and "b".
    for (const MCPContent &item : result.content)
        texts.append((item.uri ? item.forModel() : item).text.value_or(QString()));
    return texts.join(QLatin1Char('\n'));
}

// Images without files show no number, files do: 3 images give "images", 3 files "3files", and 1
// image with 2 files "1img + 2files".
QString countChipText(int images, int files)
{
    if (images > 0 && files > 0)
        return QStringLiteral("%1img + %2files").arg(images).arg(files);
    if (images > 0)
        return images == 1 ? QStringLiteral("image") : QStringLiteral("images");
    if (files > 0)
        return QString::number(files) + (files == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    return QStringLiteral("content");
}

QString hintText(int images, int files)
{
    const auto plural = [](int n) { return n >= 2 ? QStringLiteral("s") : QString(); };
    if (images > 0 && files > 0)
        return QStringLiteral("Contains %1 image%2 and %3 file%4")
            .arg(images)
            .arg(plural(images))
            .arg(files)
            .arg(plural(files));
    if (files > 0)
        return QStringLiteral("Contains %1 downloadable file%2").arg(files).arg(plural(files));
    if (images > 0)
        return QStringLiteral("Contains %1 image%2").arg(images).arg(plural(images));
    return QStringLiteral("Contains downloadable content");
}

DownloadableSummary downloadableSummary(const MCPToolResult &result, const HtmlTest &isHtml)
{
    DownloadableSummary summary;
    // Every text is decoded once here; the three questions below share it.
    QList<Json> decoded;
    decoded.reserve(result.content.size());
    for (const MCPContent &item : result.content) {
        // Keeps one value per item so that indexes match result.content; an item without text gets
        // null, which the lookups below treat as holding nothing.
        decoded.append(item.text && !item.text->isEmpty() ? JsonUtil::parse(*item.text) : Json(nullptr));
        if (item.type == QLatin1String("image") && item.data)
            ++summary.images;
    }
    // The first item whose "results" starts with a text sets the count, which is the length of
    // that whole list. No extension is tested here, so ["alpha", "beta"] counts 2 files without
    // making the result downloadable.
    for (qsizetype i = 0; i < result.content.size() && summary.files == 0; ++i) {
        const Json *results = member(decoded[i], "results");
        if (results && startsWithText(*results))
            summary.files = int(results->size());
    }
    summary.imageIcon = summary.images > 0;

    // Separate from the counts: an image with empty data is counted but not downloadable, and a
    // bare array ["a.pdf"] is downloadable with 0 files, so its chip text is "content".
    bool downloadable = false;
    for (const MCPContent &item : result.content) {
        if (item.type == QLatin1String("image") && item.data && !item.data->isEmpty())
            downloadable = true;
    }
    // The HTML and JSON checks are skipped once something downloadable is found, which spares
    // reading large texts again.
    for (qsizetype i = 0; i < result.content.size() && !downloadable; ++i) {
        const MCPContent &item = result.content[i];
        if (!item.text || item.text->isEmpty())
            continue;
        if ((isHtml && isHtml(*item.text))
            || (!decoded[i].is_discarded() && _extractEmbeddedImage(decoded[i]).has_value()))
            downloadable = true;
    }
    for (qsizetype i = 0; i < result.content.size() && !downloadable; ++i) {
        const MCPContent &item = result.content[i];
        if (item.text && !item.text->isEmpty() && !decoded[i].is_discarded() && isFileNameList(decoded[i]))
            downloadable = true;
    }
    summary.downloadable = downloadable;
    summary.countText = countChipText(summary.images, summary.files);
    summary.hint = hintText(summary.images, summary.files);
    return summary;
}

bool _hasDownloadableContent(const MCPToolResult &result, const HtmlTest &isHtml)
{
    // Builds the whole summary for one flag; a caller that needs the counts too should call
    // downloadableSummary once instead.
    return downloadableSummary(result, isHtml).downloadable;
}

} // namespace ToolResultContent
