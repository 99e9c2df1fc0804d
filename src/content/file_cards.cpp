/*
 * Works out what image and file cards show, and does the file reading and writing behind them.
 * MIME types and file names are mapped to labels, icons and default names, base64 text is decoded
 * strictly, and an attachment is resolved to bytes, a URL or a path. Saving is a chain: the name
 * is reduced to its last component, a free variant of it is looked up in the target folder, and
 * the file is then created only if it still does not exist. Failures come back as empty values,
 * and those of reading or writing a file are logged as well.
 */
#include "content/file_cards.h"

#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/safe_file_name.h"
#include "core/platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace FileCards {

namespace {

FileType typeBy(const QString &mime, bool documentIsWord)
{
    // The order of the tests matters:
    // "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" also contains
    // "document", so with documentIsWord set it would become a Word file if the spreadsheet test
    // did not come first.
    if (mime.contains(QLatin1String("spreadsheet")) || mime.contains(QLatin1String("excel")))
        return { QStringLiteral("Excel file"), CardIcon::table, Tint::green, QStringLiteral("xlsx") };
    if (mime.contains(QLatin1String("pdf")))
        return { QStringLiteral("PDF file"), CardIcon::pdf, Tint::red, QStringLiteral("pdf") };
    if (mime.contains(QLatin1String("word")) || (documentIsWord && mime.contains(QLatin1String("document"))))
        return { QStringLiteral("Word document"), CardIcon::document, Tint::blue, QStringLiteral("docx") };
    // Both cuts keep the whole text when the separator is absent, because lastIndexOf() then
    // returns -1 and the cut starts at 0. "text/csv" gives "csv"; "application/vnd.ms-powerpoint"
    // gives "vnd.ms-powerpoint" and then "ms-powerpoint".
    const QString subtype = mime.mid(mime.lastIndexOf(QLatin1Char('/')) + 1);
    return { QStringLiteral("File"), CardIcon::generic, Tint::primary,
        subtype.mid(subtype.lastIndexOf(QLatin1Char('.')) + 1) };
}

} // namespace

FileType fileItemType(const QString &mimeType) { return typeBy(mimeType, false); }

FileType embeddedFileType(const QString &mimeType) { return typeBy(mimeType, true); }

QString _getFileNameFromMimeType(const QString &mimeType)
{
    static const QList<std::pair<QString, QString>> names = {
        { QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
            QStringLiteral("measurements_export.xlsx") },
        { QStringLiteral("application/vnd.ms-excel"), QStringLiteral("measurements_export.xls") },
        { QStringLiteral("text/csv"), QStringLiteral("measurements_export.csv") },
        { QStringLiteral("application/pdf"), QStringLiteral("document.pdf") },
        { QStringLiteral("image/png"), QStringLiteral("map.png") },
        { QStringLiteral("image/jpeg"), QStringLiteral("map.jpg") },
    };
    // The type has to match exactly: "text/csv; charset=utf-8" ends up as "download_file".
    for (const auto &[type, name] : names) {
        if (type == mimeType)
            return name;
    }
    return QStringLiteral("download_file");
}

CardIcon _getFileIconFromMimeType(const QString &mimeType)
{
    if (mimeType.contains(QLatin1String("spreadsheet")) || mimeType.contains(QLatin1String("excel")))
        return CardIcon::table;
    // Has to precede the "text/" test, or "text/csv" would get the document icon.
    if (mimeType.contains(QLatin1String("csv")))
        return CardIcon::grid;
    if (mimeType.contains(QLatin1String("pdf")))
        return CardIcon::pdf;
    if (mimeType.startsWith(QLatin1String("image/")))
        return CardIcon::image;
    if (mimeType.startsWith(QLatin1String("text/")))
        return CardIcon::document;
    return CardIcon::attachment;
}

QString base64Part(const QString &data)
{
    if (!data.startsWith(QLatin1String("data:")))
        return data;
    const qsizetype comma = data.indexOf(QLatin1Char(','));
    return comma < 0 ? data : data.mid(comma + 1);
}

std::optional<QByteArray> decodeBase64(const QString &base64)
{
    QByteArray ascii = base64.toLatin1();
    // Tools wrap long base64 at line ends; the blanks are not part of the data.
    ascii.removeIf([](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    // Empty text would decode without an error to empty bytes, so it is turned away here.
    if (ascii.isEmpty())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString imageExtension(const std::optional<QString> &mimeType)
{
    if (!mimeType)
        return QStringLiteral("png");
    // The subtype is taken as written: "image/jpeg" gives "jpeg", not "jpg". A type without a
    // slash is returned whole.
    return mimeType->mid(mimeType->lastIndexOf(QLatin1Char('/')) + 1);
}

QString generatedName(const QString &prefix, qint64 msecsSinceEpoch, const QString &extension)
{
    return prefix + QString::number(msecsSinceEpoch) + QLatin1Char('.') + extension;
}

QString embedTag(const QString &mimeType, const QString &base64, const QString &alt)
{
    // The three values go into one arg() call, which replaces the placeholders in a single pass; a
    // "%1" inside alt therefore stays as it is.
    return QStringLiteral(
        "<img src=\"data:%1;base64,%2\" alt=\"%3\" style=\"max-width:100%; height:auto;\" />")
        .arg(mimeType, base64, alt);
}

QString _formatFileSize(qint64 bytes)
{
    // Each limit belongs to the larger unit: 1023 gives "1023 B", 1024 gives "1.0 KB" and 1536
    // gives "1.5 KB". What passes all three tests lies between 1 MiB and 1 GiB and is written in
    // MB.
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes >= 1073741824)
        return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

std::optional<QString> lastComponent(const QString &fileName) { return SafeFileName::reduce(fileName); }

QString freeFileName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(name)))
        return name;
    const QFileInfo info(name);
    // Only the last dot splits the name, so a taken "a.tar.gz" becomes "a.tar (1).gz".
    QString base = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    if (base.isEmpty()) { // ".env": the whole name is the base
        base = name;
        suffix.clear();
    }
    for (int n = 1;; ++n) {
        QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        // A name at the file system's limit makes room for the number.
        while (candidate.toUtf8().size() > SafeFileName::MaxBytes && !base.isEmpty()) {
            // Characters are taken from the end of the base, so the number and the suffix survive.
            // A surrogate pair goes as a whole, since half of one is not valid text. The limit is
            // counted in UTF-8 bytes, hence the new conversion after each cut. The base stays
            // shortened for higher numbers.
            base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
            candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        }
        if (!QFileInfo::exists(dir.filePath(candidate)))
            return candidate;
    }
}

std::optional<QString> _saveFileToDownloads(const QByteArray &bytes, const QString &fileName)
{
    std::optional<QString> folder = Platform::folders().downloads();
    if (!folder)
        folder = Platform::folders().documents();
    if (!folder || folder->isEmpty()) {
        appLogger().error(QStringLiteral("Could not access downloads directory"));
        return std::nullopt;
    }
    const std::optional<QString> component = lastComponent(fileName);
    if (!component) {
        appLogger().error(QStringLiteral("Save to downloads failed: no file name in \"%1\"").arg(fileName));
        return std::nullopt;
    }
    const QDir dir(*folder);
    // A name chosen by a tool never replaces a file the user already has; the
    // loop covers a file appearing between the check and the open.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The free name is looked up again on each attempt, so a name taken in the meantime is
        // passed over.
        const QString path = dir.filePath(freeFileName(*folder, *component));
        QFile file(path);
        // NewOnly makes the open fail when the file exists, which is what keeps an existing file
        // from being overwritten; the lookup before it is only a snapshot.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // If the path exists now, another writer was probably faster and the next name is
            // worth a try. Otherwise the cause is something else, such as missing rights, and
            // another attempt would not help.
            if (QFileInfo::exists(path))
                continue;
            appLogger().error(QStringLiteral("Save to downloads failed: %1").arg(file.errorString()));
            return std::nullopt;
        }
        // write() may only fill a buffer; flush() brings out errors such as a full disk while the
        // file can still be removed.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            // Kept before close() and remove(), which reset the file's error.
            const QString reason = file.errorString();
            file.close();
            file.remove();
            appLogger().error(QStringLiteral("Save to downloads failed: %1").arg(reason));
            return std::nullopt;
        }
        file.close();
        appLogger().info(QStringLiteral("File saved to: %1").arg(path));
        return path;
    }
    appLogger().error(QStringLiteral("Save to downloads failed: no free name for %1").arg(*component));
    return std::nullopt;
}

CardIcon _getFileIcon(const QString &name)
{
    const QString lower = name.toLower();
    // A name without a dot is compared whole, so a file called just "pdf" gets the PDF icon.
    const QString extension = lower.mid(lower.lastIndexOf(QLatin1Char('.')) + 1);
    if (extension == QLatin1String("pdf"))
        return CardIcon::pdf;
    if (extension == QLatin1String("doc") || extension == QLatin1String("docx"))
        return CardIcon::document;
    if (extension == QLatin1String("xls") || extension == QLatin1String("xlsx"))
        return CardIcon::table;
    if (extension == QLatin1String("txt"))
        return CardIcon::textSnippet;
    if (extension == QLatin1String("zip") || extension == QLatin1String("rar"))
        return CardIcon::archive;
    return CardIcon::generic;
}

namespace {

// The decoded bytes of a data URL's text after its first comma.
std::optional<QByteArray> dataUrlBytes(const QString &path)
{
    // Unlike base64Part(), this gives nothing for a data URL without a comma.
    const qsizetype comma = path.indexOf(QLatin1Char(','));
    if (comma <= 0)
        return std::nullopt;
    return decodeBase64(path.mid(comma + 1));
}

} // namespace

ImageSource _buildImageWidget(const MessageAttachment &attachment)
{
    // Bytes already in memory win over the path. The "http" prefix below covers "https" too.
    if (attachment.bytes)
        return { ImageSource::bytes, *attachment.bytes, {} };
    if (attachment.path.startsWith(QLatin1String("http")))
        return { ImageSource::network, {}, attachment.path };
    if (attachment.path.startsWith(QLatin1String("data:"))) {
        if (auto bytes = dataUrlBytes(attachment.path))
            return { ImageSource::dataUrl, *bytes, {} };
        // A data URL that cannot be decoded ends as the placeholder and is not tried as a local
        // path.
        return {};
    }
    if (!attachment.path.isEmpty() && QFileInfo(attachment.path).isFile())
        return { ImageSource::localFile, {}, attachment.path };
    return {};
}

ImageExport imageExportSource(const MessageAttachment &attachment)
{
    ImageExport result;
    // An unusable name leaves the proposal empty. Only the local file branch below fills it in;
    // for the other sources the caller has to cope with an empty name.
    result.proposedName = SafeFileName::reduce(attachment.name).value_or(QString());
    if (attachment.bytes) {
        result.bytes = *attachment.bytes;
        return result;
    }
    const QString &path = attachment.path;
    if (path.startsWith(QLatin1String("data:image/"))) {
        result.bytes = dataUrlBytes(path);
        return result;
    }
    if (path.startsWith(QLatin1String("http"))) {
        result.networkImage = true;
        return result;
    }
    if (!QFileInfo(path).isFile())
        return result;
    // Only a name derived from the path gets the ".png" ending; one that came with the attachment
    // is kept unchanged.
    if (result.proposedName.isEmpty()) {
        result.proposedName = SafeFileName::of(path, QStringLiteral("image"));
        if (!result.proposedName.endsWith(QLatin1String(".png")))
            result.proposedName += QStringLiteral(".png");
    }
    QFile file(path);
    // On failure the result still carries the proposed name, so callers have to look at bytes to
    // know whether there is anything to export.
    if (!file.open(QIODevice::ReadOnly)) {
        appLogger().error(QStringLiteral("Error reading local file: %1").arg(file.errorString()));
        return result;
    }
    result.bytes = file.readAll();
    return result;
}

} // namespace FileCards
