#include "ui/chat/dialogs/chat_transfer.h"

#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/run_aside.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "records/chat_file.h"
#include "ui/widgets/snack_bar.h"

#include <QStringList>
#include <QWidget>

QCoro::Task<> ChatTransfer::exportChat(QPointer<QWidget> anchor, ChatService *chat)
{
    try {
        // The file of a long chat is megabytes of JSON: made on a worker from
        // the messages as they are now (a copy that shares their data) while
        // the user picks the file, and written there on a worker too.
        QFuture<QByteArray> bytes
            = runAside([messages = chat->messages()] { return ChatFile::encodeMessages(messages); });
        // Arguments built before the await: GCC 12 cannot keep string
        // literals alive across a co_await inside one expression.
        const QString title = QStringLiteral("Save Chat Export");
        const QString name = ChatFile::proposedFileName();
        const QStringList extensions { QStringLiteral("json") };
        // A conversation kept is a document of the user's, not a download.
        const QString folder = startingFolder({}, Platform::folders().documents());
        const std::optional<QString> path = co_await Platform::fileDialogs().saveFileAside(
            folder, title, name, extensions, std::move(bytes));
        if (!anchor)
            co_return;
        if (!path)
            SnackBar::show(anchor, QStringLiteral("Export cancelled"), SnackBar::Kind::refusal);
        else
            SnackBar::show(
                anchor, QStringLiteral("Chat exported successfully!\n") + *path, SnackBar::Kind::success);
    } catch (const std::exception &failure) {
        if (anchor)
            SnackBar::show(
                anchor, ChatFile::exportFailureText(failureText(failure)), SnackBar::Kind::failure);
    }
}

QCoro::Task<> ChatTransfer::importChat(QPointer<QWidget> anchor, ChatService *chat)
{
    try {
        const QString title = QStringLiteral("Import Chat");
        const QStringList extensions { QStringLiteral("json") };
        const std::optional<PickedFile> file = co_await Platform::fileDialogs().openFile(title, extensions);
        if (!anchor)
            co_return;
        if (!file) {
            SnackBar::show(anchor, QStringLiteral("No file selected"), SnackBar::Kind::refusal);
            co_return;
        }
        if (file->content.isNull()) {
            SnackBar::show(anchor, QStringLiteral("Failed to read file data"), SnackBar::Kind::failure);
            co_return;
        }
        try {
            const qsizetype skipped = chat->importChat(ChatFile::decode(file->content));
            SnackBar::show(anchor, ChatFile::importSuccessText(skipped), SnackBar::Kind::success);
        } catch (const std::exception &failure) {
            // The file the user picked, named: the chat on screen stays.
            SnackBar::show(anchor,
                ChatFile::importFailureText(file->name + QStringLiteral(": ") + failureText(failure)),
                SnackBar::Kind::failure);
        }
    } catch (const std::exception &failure) {
        if (anchor)
            SnackBar::show(
                anchor, ChatFile::importFailureText(failureText(failure)), SnackBar::Kind::failure);
    }
}
