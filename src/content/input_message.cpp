/*
 * Turns the input bar's text and attachments into a user message and holds the rules around that
 * step. buildUserMessage first asks hasSomethingToSend, then trims the text; without attachments
 * isMultiStep sets the multi-step flag, with them messageTypeFor picks the kind from the first
 * one. The optional MIME type that mimeTypeForName returns has the form attachmentTypeForMime and
 * isRefusedOfficeDocument take. The icon and label functions work from the attachment or its name,
 * and no function keeps state between calls.
 */
#include "content/input_message.h"

#include <QDateTime>
#include <QMimeDatabase>

namespace InputMessage {

bool isMultiStep(const QString &text, bool hasAttachments)
{
    if (hasAttachments)
        return false;
    // Found by its one '#', which a text holds seldom: a search for one
    // character reads megabytes many times faster than one for the marker.
    const QStringView view(text);
    // The '#' is the marker's third character, so the search starts at index 2 and at - 2 is never
    // negative. In "a++#++b" it is found at 3 and the comparison starts at 1. A '#' outside a
    // marker only moves the search on.
    for (qsizetype at = view.indexOf(u'#', 2); at >= 0; at = view.indexOf(u'#', at + 1)) {
        if (view.sliced(at - 2).startsWith(StepMarker))
            return true;
    }
    return false;
}

MessageType messageTypeFor(AttachmentType firstAttachment)
{
    switch (firstAttachment) {
    case AttachmentType::image:
        return MessageType::image;
    case AttachmentType::audio:
        return MessageType::audio;
    case AttachmentType::video:
        return MessageType::video;
    case AttachmentType::file:
    // Leaves the switch for the shared return below, which also answers for a value no case lists.
    case AttachmentType::html:
        break;
    }
    return MessageType::file;
}

AttachmentType attachmentTypeForMime(const std::optional<QString> &mimeType)
{
    if (!mimeType)
        return AttachmentType::file;
    if (mimeType->startsWith(u"image/"))
        return AttachmentType::image;
    if (mimeType->startsWith(u"audio/"))
        return AttachmentType::audio;
    if (mimeType->startsWith(u"video/"))
        return AttachmentType::video;
    return AttachmentType::file;
}

std::optional<QString> mimeTypeForName(const QString &pathOrName)
{
    const QMimeDatabase database;
    // MatchExtension looks at the name alone, so the file is not opened and need not exist. An
    // unknown extension yields the default type, which becomes nullopt below.
    const QMimeType type = database.mimeTypeForFile(pathOrName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}

bool isRefusedOfficeDocument(const QString &name, const std::optional<QString> &mimeType)
{
    if (!mimeType)
        return false;
    static const QStringList fragments { QStringLiteral("officedocument"), QStringLiteral("ms-excel"),
        QStringLiteral("ms-word"), QStringLiteral("ms-powerpoint") };
    // "application/msword" needs this list: it has no hyphen, so the fragment "ms-word" does not
    // match it.
    static const QStringList exact { QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"), QStringLiteral("application/msword") };
    static const QStringList endings { QStringLiteral(".xlsx"), QStringLiteral(".xls"),
        QStringLiteral(".docx"), QStringLiteral(".doc"), QStringLiteral(".pptx"), QStringLiteral(".ppt") };
    for (const QString &fragment : fragments) {
        if (mimeType->contains(fragment))
            return true;
    }
    if (exact.contains(*mimeType))
        return true;
    // The name decides even when the MIME type matched nothing above, and in any letter case:
    // "Report.XLSX" is refused.
    const QString lower = name.toLower();
    return std::any_of(
        endings.cbegin(), endings.cend(), [&](const QString &end) { return lower.endsWith(end); });
}

QString officeRefusalText(const QString &name)
{
    return QStringLiteral("Office documents (") + name
        + QStringLiteral(") are not supported by the AI.\n\n"
                         "Supported formats:\n"
                         "• Images (PNG, JPG, GIF, WebP)\n"
                         "• PDF documents\n"
                         "• Text files\n"
                         "• Audio/Video files\n\n"
                         "Please convert your Office document to PDF or copy the text content.");
}

FileIcon fileIconFor(const QString &name)
{
    // Only the part after the last dot counts; a name without a dot, or ending in one, gives an
    // empty extension and the generic icon.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (ext == u"pdf")
        return FileIcon::pdf;
    if (ext == u"doc" || ext == u"docx")
        return FileIcon::document;
    if (ext == u"xls" || ext == u"xlsx")
        return FileIcon::table;
    if (ext == u"txt")
        return FileIcon::text;
    if (ext == u"zip" || ext == u"rar")
        return FileIcon::archive;
    if (ext == u"jpg" || ext == u"jpeg" || ext == u"png" || ext == u"gif")
        return FileIcon::image;
    if (ext == u"mp3" || ext == u"wav" || ext == u"aac")
        return FileIcon::audio;
    if (ext == u"mp4" || ext == u"avi" || ext == u"mov")
        return FileIcon::video;
    return FileIcon::generic;
}

FileIcon tileIconFor(const MessageAttachment &attachment)
{
    switch (attachment.type) {
    case AttachmentType::audio:
        return FileIcon::audio;
    case AttachmentType::video:
        return FileIcon::video;
    default:
        return fileIconFor(attachment.name);
    }
}

QString tileLabel(const QString &name, const std::function<int(const QString &)> &width, int room)
{
    if (width(name) <= room || name.size() < 2)
        return name;
    // The longest start that fits, ended at a break near its end.
    qsizetype fits = 1;
    // Stops before the end of the name, since the whole name was found too wide above; the second
    // line therefore has at least one character.
    while (fits < name.size() && width(name.left(fits + 1)) <= room)
        ++fits;
    qsizetype cut = fits;
    // Looks back over roughly the last two fifths of the line, so a break never leaves it very
    // short. With ten characters fitting, "annual-report.pdf" is tried at 10 down to 7 and splits
    // into "annual-" and "report.pdf". Without a break, cut stays at fits.
    for (qsizetype at = fits; at > fits * 3 / 5; --at) {
        const QChar before = name.at(at - 1);
        const QChar after = at < name.size() ? name.at(at) : QChar();
        if (before == u'_' || before == u'-' || before == u' ' || after == u'.') {
            cut = at;
            break;
        }
    }
    QString rest = name.mid(cut);
    if (width(rest) > room) {
        // The second line keeps the name's end, with its extension.
        const QString ellipsis = QStringLiteral("…");
        // Grows from the end, measuring the ellipsis too: with room for ten equally wide
        // characters, "quarterly_summary.pdf" becomes "…mmary.pdf". If not even one character fits
        // beside it, the ellipsis stands alone.
        qsizetype tail = 0;
        while (tail < rest.size() && width(ellipsis + rest.right(tail + 1)) <= room)
            ++tail;
        rest = ellipsis + rest.right(tail);
    }
    return name.left(cut) + QLatin1Char('\n') + rest;
}

bool hasSomethingToSend(const QString &editorText, bool hasAttachments)
{
    return hasAttachments || !QStringView(editorText).trimmed().isEmpty();
}

std::optional<ChatMessage> buildUserMessage(
    const QString &editorText, const QList<MessageAttachment> &attachments, qint64 nowMs)
{
    if (!hasSomethingToSend(editorText, !attachments.isEmpty()))
        return std::nullopt;
    const QString text = editorText.trimmed();
    const QString id = QString::number(nowMs);
    if (attachments.isEmpty())
        return ChatMessage::text(id, text, ChatRole::user, isMultiStep(text, false));
    // The list is not empty here, which first() requires. The content may be empty, as an
    // attachment alone is enough to send.
    return ChatMessage {
        .id = id,
        .content = text,
        .role = ChatRole::user,
        .timestamp = QDateTime::currentDateTime(),
        .attachments = attachments,
        .type = messageTypeFor(attachments.first().type),
        .processAsMultiStep = false,
    };
}

} // namespace InputMessage
