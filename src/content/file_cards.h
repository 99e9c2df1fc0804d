#pragma once

#include "records/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the image and file cards show and save, without drawing anything.
namespace FileCards {

enum class CardIcon { pdf, document, table, grid, image, textSnippet, archive, attachment, generic };
// The card's tint: a fixed colour or the theme's primary colour.
enum class Tint { green, red, blue, primary };

struct FileType {
    QString label;
    CardIcon icon = CardIcon::generic;
    Tint tint = Tint::primary;
    QString extension;
    bool operator==(const FileType &) const = default;
};

// A tool's file item by its MIME type (case-sensitive; "word" only).
FileType fileItemType(const QString &mimeType);
// A file found in JSON by its MIME type ("word" or "document").
FileType embeddedFileType(const QString &mimeType);

// "application/pdf" -> "document.pdf" and the like; "download_file" otherwise.
QString _getFileNameFromMimeType(const QString &mimeType);
CardIcon _getFileIconFromMimeType(const QString &mimeType);

// The base64 of a data text: after the first comma of a data URL (the whole
// text without one), otherwise the whole text.
QString base64Part(const QString &data);
// Strict decoding; nothing for text that is not base64.
std::optional<QByteArray> decodeBase64(const QString &base64);

// The extension of a saved image: after the last "/" of the type, "png"
// without a type.
QString imageExtension(const std::optional<QString> &mimeType);
// prefix + milliseconds + "." + extension ("image_", "chart_", "download_").
QString generatedName(const QString &prefix, qint64 msecsSinceEpoch, const QString &extension);
// The <img> tag the cards copy and preview.
QString embedTag(const QString &mimeType, const QString &base64, const QString &alt);

// Below 1024 "n B", then KB, MB and GB with one decimal.
QString _formatFileSize(qint64 bytes);

// The last path component of a name (after its last slash or backslash), as
// SafeFileName::reduce makes it; nothing for a name without a usable component.
std::optional<QString> lastComponent(const QString &fileName);
// name itself when free in folder, else "name (1).ext", "name (2).ext", ...
QString freeFileName(const QString &folder, const QString &name);
// Writes the bytes into the downloads folder (the documents folder when the
// platform has no downloads folder) under the last component of fileName,
// never over an existing file. The saved path, or nothing on failure (logged).
std::optional<QString> _saveFileToDownloads(const QByteArray &bytes, const QString &fileName);

// The icon of an attached file by the extension of its name.
CardIcon _getFileIcon(const QString &name);

// Where an attached image comes from, in order of preference.
struct ImageSource {
    enum Kind { bytes, network, dataUrl, localFile, placeholder } kind = placeholder;
    QByteArray data; // bytes and dataUrl: the encoded image
    QString location; // network: the URL; localFile: the path
};
ImageSource _buildImageWidget(const MessageAttachment &attachment);

// What exporting an attached image starts from.
struct ImageExport {
    std::optional<QByteArray> bytes;
    QString proposedName;
    bool networkImage = false; // not exported: "Network image export not supported yet"
};
ImageExport imageExportSource(const MessageAttachment &attachment);

} // namespace FileCards
