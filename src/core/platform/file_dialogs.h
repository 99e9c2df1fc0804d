#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

// A file the user picked in the open dialog.
struct PickedFile {
    QString name;
    QString path;
    QByteArray content;
};

// The native save and open dialogs. The save dialog writes the bytes itself,
// so callers never handle a path the user did not choose.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    // The chosen path after the bytes were written there; nothing when the
    // user cancels. Throws when writing fails. allowedExtensions without dots;
    // empty means any file. The proposed name is shown as SafeFileName::of
    // makes it, so it never picks a folder.
    virtual QCoro::Task<std::optional<QString>> saveFile(
        QString title, QString proposedName, QStringList allowedExtensions, QByteArray bytes)
        = 0;
    // As saveFile for a file already written elsewhere (a download streamed
    // to a temporary file): it is moved to the chosen path, or stays where it
    // is when the user cancels.
    virtual QCoro::Task<std::optional<QString>> saveFileFrom(
        QString title, QString proposedName, QStringList allowedExtensions, QString sourcePath)
        = 0;
    // The chosen file with its content; nothing when the user cancels. Throws
    // when the file cannot be read.
    virtual QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList allowedExtensions) = 0;

    // The same dialogs starting in a remembered folder (empty: the usual one).
    virtual QCoro::Task<std::optional<QString>> saveFileIn(QString startDirectory, QString title,
        QString proposedName, QStringList allowedExtensions, QByteArray bytes);
    virtual QCoro::Task<std::optional<PickedFile>> openFileIn(
        QString startDirectory, QString title, QStringList allowedExtensions);
    // As saveFileIn for bytes of megabytes that a worker is still making: the
    // dialog opens at once; once a path is chosen the bytes are awaited and
    // written there on a worker, so neither the making nor the writing holds
    // the window. Throws what the making threw, or when writing fails.
    virtual QCoro::Task<std::optional<QString>> saveFileAside(QString startDirectory, QString title,
        QString proposedName, QStringList allowedExtensions, QFuture<QByteArray> bytes)
        = 0;
};

// QFileDialog, shown window-modal without a nested event loop.
class QtFileDialogs final : public FileDialogs
{
public:
    QCoro::Task<std::optional<QString>> saveFile(
        QString title, QString proposedName, QStringList allowedExtensions, QByteArray bytes) override;
    QCoro::Task<std::optional<QString>> saveFileFrom(
        QString title, QString proposedName, QStringList allowedExtensions, QString sourcePath) override;
    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList allowedExtensions) override;
    QCoro::Task<std::optional<QString>> saveFileIn(QString startDirectory, QString title,
        QString proposedName, QStringList allowedExtensions, QByteArray bytes) override;
    QCoro::Task<std::optional<PickedFile>> openFileIn(
        QString startDirectory, QString title, QStringList allowedExtensions) override;
    QCoro::Task<std::optional<QString>> saveFileAside(QString startDirectory, QString title,
        QString proposedName, QStringList allowedExtensions, QFuture<QByteArray> bytes) override;

private:
    QCoro::Task<std::optional<QString>> choosePath(
        QString startDirectory, QString title, QString proposedName, QStringList allowedExtensions);
};

// Test double: "the user" picks savePath (nothing: cancels) and the bytes are
// really written there (by saveFileAside on a worker, as the real dialogs
// do); openFile answers openAnswer. Every request is kept, with the name as
// the dialog would propose it and the bytes once they are made.
class FixedFileDialogs final : public FileDialogs
{
public:
    struct SaveRequest {
        QString title;
        QString proposedName;
        QStringList allowedExtensions;
        QByteArray bytes;
        QString startDirectory;
    };

    QCoro::Task<std::optional<QString>> saveFile(
        QString title, QString proposedName, QStringList allowedExtensions, QByteArray bytes) override;
    // Recorded with the file's bytes, as saveFile records them.
    QCoro::Task<std::optional<QString>> saveFileFrom(
        QString title, QString proposedName, QStringList allowedExtensions, QString sourcePath) override;
    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList allowedExtensions) override;
    QCoro::Task<std::optional<QString>> saveFileIn(QString startDirectory, QString title,
        QString proposedName, QStringList allowedExtensions, QByteArray bytes) override;
    QCoro::Task<std::optional<PickedFile>> openFileIn(
        QString startDirectory, QString title, QStringList allowedExtensions) override;
    QCoro::Task<std::optional<QString>> saveFileAside(QString startDirectory, QString title,
        QString proposedName, QStringList allowedExtensions, QFuture<QByteArray> bytes) override;

    std::optional<QString> savePath;
    std::optional<PickedFile> openAnswer;
    QList<SaveRequest> saveRequests;
    QStringList openTitles;
    QStringList openDirectories;
};

// The largest file the open dialogs read: the content is read whole on the
// window's thread, so a file picked by mistake must not freeze the program.
inline constexpr qint64 kMaxOpenedFileBytes = qint64(100) * 1024 * 1024;

// Reads a picked file whole. Throws with a text for the user when the file is
// larger than kMaxOpenedFileBytes (checked before reading) or cannot be read.
PickedFile readPickedFile(const QString &path);

// The folder a dialog opens in: startDirectory, else the usual folder, else
// the documents folder, the first that exists; the home folder otherwise.
QString startingFolder(const QString &startDirectory, const std::optional<QString> &usual);

// Writes bytes to path through a temporary file, so a failed write leaves
// no half file behind. Throws with the reason on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);
// Moves the file at source to path (replacing what is there), copying it
// piece by piece when the two are on different file systems. Throws with the
// reason on failure; source is gone after a success.
void moveFileInto(const QString &source, const QString &path);

namespace Platform {

// Starts as QtFileDialogs on first use; tests install FixedFileDialogs.
FileDialogs &fileDialogs();
void setFileDialogs(std::unique_ptr<FileDialogs> dialogs);

} // namespace Platform
