/*
 * Turns chat entries into indented JSON and back, in memory or in a file, and words the export and
 * import results. Both encoders end in dumped(), and both readers end in itemsOf(), which insists
 * on an array at the top. Failures leave as ChatFileError through fail(), so a caller gets a
 * complete list or an exception. Whether an entry is a chat message is not checked here.
 */
#include "records/chat_file.h"

#include "records/chat_message.h"
#include "core/json_bounded.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace ChatFile {

namespace {

// Being noreturn lets dumped() end in its catch block without returning a value.
[[noreturn]] void fail(const QString &message) { throw ChatFileError(message.toStdString()); }

// Moves the entries out, so the document is not to be used afterwards. An empty array gives an
// empty list.
QList<Json> itemsOf(Json &document)
{
    if (!document.is_array())
        fail(QStringLiteral("the file holds no JSON array"));
    QList<Json> items;
    items.reserve(qsizetype(document.size()));
    for (Json &item : document)
        items.append(std::move(item));
    return items;
}

QByteArray dumped(const Json &array)
{
    // dump throws on a string that is not valid UTF-8; it is rethrown as the one error type
    // callers of this namespace expect.
    try {
        return QByteArray::fromStdString(array.dump(2));
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
    }
}

} // namespace

QString exportFailureText(const QString &failure) { return QLatin1String(ExportFailurePrefix) + failure; }

QString importFailureText(const QString &failure) { return QLatin1String(ImportFailurePrefix) + failure; }

QString importSuccessText(qsizetype skipped)
{
    const QString done = QStringLiteral("Chat imported successfully");
    if (skipped <= 0)
        return done;
    return done
        + (skipped == 1 ? QStringLiteral(" (1 entry skipped: not a chat message)")
                        : QStringLiteral(" (%1 entries skipped: not chat messages)").arg(skipped));
}

QString proposedFileName(const QDateTime &now)
{
    QString stamp = ChatTimestamp::format(now.toLocalTime());
    // Windows allows no colon in a file name. With the fraction cut off below, a time of
    // 10:20:30.123 ends up as 10-20-30.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    const qsizetype dot = stamp.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        stamp.truncate(dot);
    return QStringLiteral("chat_export_") + stamp + QStringLiteral(".json");
}

QByteArray encode(const QList<Json> &items)
{
    Json array = Json::array();
    for (const Json &item : items)
        array.push_back(item);
    return dumped(array);
}

QByteArray encodeMessages(const QList<ChatMessage> &messages)
{
    Json array = Json::array();
    for (const ChatMessage &message : messages)
        array.push_back(message.toJson());
    return dumped(array);
}

QList<Json> decode(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the bytes an error instead of input
    // awaiting more. The decoding happens as the QString is made, so hasError() has to come after
    // it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        fail(QStringLiteral("the file is not UTF-8 text"));
    Json document = BoundedJson::parse(QStringView(text));
    if (document.is_discarded())
        fail(QStringLiteral("the file holds no valid JSON"));
    return itemsOf(document);
}

void write(const QString &path, const QList<Json> &items)
{
    // Encoded before the file is opened, so a failure here touches nothing on disk. QSaveFile
    // replaces the target only in commit(); an exception before that leaves an existing file as it
    // was.
    const QByteArray text = encode(items);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    if (file.write(text) != text.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    if (!file.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QList<Json> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading breaks off, so only error() tells a failed
    // read from a short file.
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));

    QString error;
    Json document = BoundedJson::parse(QByteArrayView(bytes), &error);
    if (document.is_discarded())
        fail(error);
    return itemsOf(document);
}

} // namespace ChatFile
