#pragma once

#include "core/json.h"
#include "records/mcp_models.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// What a tool-result item is shown as. The names are the texts the logs use.
enum class ContentKind { filelist, html, image, file, embedded_file, text };
QString contentKindName(ContentKind kind);

// Tells HTML text apart from other text. Owned by the HTML rendering; until a
// caller supplies one, no text counts as HTML.
using HtmlTest = std::function<bool(const QString &)>;

// An image found inside JSON text: a data URL, bare base64 or, from the
// image-URL form, the URL as given.
struct EmbeddedImage {
    QString content;
    QString mimeType;
    bool operator==(const EmbeddedImage &) const = default;
};

// A file found inside JSON text; content is base64 longer than 50 characters
// and the MIME type is never an image type.
struct EmbeddedFile {
    QString content;
    QString mimeType;
    QString fileName;
    qint64 size = 0;
    std::optional<QString> message;
    bool operator==(const EmbeddedFile &) const = default;
};

// A file record was found but a field has a type no card can show.
class EmbeddedFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace ToolResultContent {

// The maximum text length for which detection decodes a text item as JSON.
constexpr qsizetype DetectJsonLimit = 20000;

// "name.ext" with a lower-cased last part of 2 to 5 letters or digits.
bool passesExtensionTest(const QString &text);
// A JSON list whose first element is such a name, or an object whose
// "results" list starts with one.
bool isFileNameList(const Json &value);

ContentKind _detectContentType(const MCPContent &item, const HtmlTest &isHtml = {});

std::optional<EmbeddedImage> _extractEmbeddedImage(const Json &value);
// Throws EmbeddedFileError when a record is found whose "fileName" or
// "message" is not a text or whose "size" is not a whole number.
std::optional<EmbeddedFile> _extractEmbeddedFile(const Json &value);

// round(length * 3 / 4), halves upward: the bytes that base64 text decodes to.
qint64 decodedBase64Length(qsizetype base64Length);

// The "item texts joined by line feeds" the panel counts and copies.
QString joinedText(const MCPToolResult &result);

struct DownloadableSummary {
    bool downloadable = false;
    int images = 0; // image items with data, also empty data
    int files = 0; // the "results" length of the first item listing names
    bool imageIcon = false; // otherwise the download icon
    QString countText; // "2img + 3files", "image", "4files", "content"
    QString hint; // "Contains 1 image", "Contains 3 downloadable files", ...
};

// Decodes every item text once (whatever its length) for all three answers.
DownloadableSummary downloadableSummary(const MCPToolResult &result, const HtmlTest &isHtml = {});
bool _hasDownloadableContent(const MCPToolResult &result, const HtmlTest &isHtml = {});
QString countChipText(int images, int files);
QString hintText(int images, int files);

} // namespace ToolResultContent
