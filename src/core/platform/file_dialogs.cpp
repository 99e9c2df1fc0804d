/*
 * Runs the save and open dialogs as coroutines and carries the bytes between the program and the
 * chosen file. In QtFileDialogs the save methods get a path from choosePath and then write or
 * move; a cancel comes back as an empty optional and touches no file. FixedFileDialogs uses the
 * same writing helpers but answers from its fields, without a window. Read and write failures are
 * thrown as std::runtime_error and reach the caller through its co_await. Callers get the one
 * shared instance from Platform::fileDialogs().
 */
#include "core/platform/file_dialogs.h"

#include "core/platform/platform.h"
#include "core/platform/safe_file_name.h"
#include "core/platform/standard_folders.h"
#include "core/platform/worker_thread.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

namespace {

[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// The extensions "png" and "jpg" give "Files (*.png *.jpg)". No extensions give an empty text, and
// makeDialog then sets no filter.
QString nameFilter(const QStringList &extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// Parentless and window-modal: a parent could be deleted while the dialog is
// open, which would leave the awaiting coroutine hanging.
std::unique_ptr<QFileDialog> makeDialog(const QString &title, const QStringList &extensions)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    // With no parent there is no single window to block, so the whole application is blocked.
    dialog->setWindowModality(Qt::ApplicationModal);
    const QString filter = nameFilter(extensions);
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    return dialog;
}

std::optional<QString> chosenPath(QFileDialog &dialog, int result)
{
    // The result must be checked first: a cancelled dialog may still list the name that was
    // proposed to it.
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

// writeFileAtomically on a worker thread.
QFuture<void> writeAside(const QString &path, const QByteArray &bytes)
{
    // The lambda holds its own copies, so the worker does not depend on the caller's references.
    // Both types share their data, so the copies are cheap.
    return runOnWorker([path, bytes] { writeFileAtomically(path, bytes); });
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file; what is at path stays untouched until commit() puts
    // the new file in its place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting(), so that the text is that of the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    // Buffered bytes may reach the disk only here, so a full disk can show up now although write()
    // succeeded.
    if (!file.commit())
        fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

void moveFileInto(const QString &source, const QString &path)
{
    // QFile::rename does not replace an existing file, so it is tried only when path is free. A
    // taken path, or a rename that fails, goes on to the copy below.
    if (!QFileInfo::exists(path) && QFile::rename(source, path))
        return;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    // Copying in pieces bounds the memory used, whatever the file's size: 2.5 MiB takes three
    // reads, of 1, 1 and 0.5 MiB.
    constexpr qint64 Piece = 1024 * 1024;
    while (!in.atEnd()) {
        const QByteArray piece = in.read(Piece);
        // read() shows a failure only as an empty array, so error() has to tell it from having
        // nothing to give.
        if (piece.isEmpty() && in.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
        if (out.write(piece) != piece.size()) {
            const QString reason = out.errorString();
            out.cancelWriting();
            fail(QStringLiteral("Cannot write %1: %2").arg(path, reason));
        }
    }
    if (!out.commit())
        fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    // The source goes only after commit(), so any failure above leaves it whole. It is closed
    // first because Windows does not remove an open file.
    in.close();
    QFile::remove(source);
}

QString startingFolder(const QString &startDirectory, const std::optional<QString> &usual)
{
    // Never the program's working folder, which a folder that does not exist
    // would leave the dialog in.
    const auto exists = [](const std::optional<QString> &folder) {
        // The empty text must be ruled out before QDir sees it: QDir takes it as the current
        // folder, which would pass as existing.
        return folder && !folder->isEmpty() && QDir(*folder).exists();
    };
    for (const std::optional<QString> &folder :
        { std::optional<QString>(startDirectory), usual, Platform::folders().documents() }) {
        if (exists(folder))
            return *folder;
    }
    return QDir::homePath();
}

// The default drops the start folder and calls saveFile. A class whose saveFile calls saveFileIn,
// as both classes below do, must override this one too, or the two would call each other without
// end.
QCoro::Task<std::optional<QString>> FileDialogs::saveFileIn(
    QString, QString title, QString proposedName, QStringList allowedExtensions, QByteArray bytes)
{
    co_return co_await saveFile(
        std::move(title), std::move(proposedName), std::move(allowedExtensions), std::move(bytes));
}

QCoro::Task<std::optional<PickedFile>> FileDialogs::openFileIn(
    QString, QString title, QStringList allowedExtensions)
{
    co_return co_await openFile(std::move(title), std::move(allowedExtensions));
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(
    QString title, QString proposedName, QStringList allowedExtensions, QByteArray bytes)
{
    co_return co_await saveFileIn(
        {}, std::move(title), std::move(proposedName), std::move(allowedExtensions), std::move(bytes));
}

// The parameters are taken by value so that the coroutine owns them while the dialog is open;
// references could outlive what the caller passed.
QCoro::Task<std::optional<QString>> QtFileDialogs::saveFileIn(QString startDirectory, QString title,
    QString proposedName, QStringList allowedExtensions, QByteArray bytes)
{
    const std::optional<QString> path = co_await choosePath(
        std::move(startDirectory), std::move(title), std::move(proposedName), std::move(allowedExtensions));
    if (path)
        writeFileAtomically(*path, bytes);
    co_return path;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFileAside(QString startDirectory, QString title,
    QString proposedName, QStringList allowedExtensions, QFuture<QByteArray> bytes)
{
    const std::optional<QString> path = co_await choosePath(
        std::move(startDirectory), std::move(title), std::move(proposedName), std::move(allowedExtensions));
    // The bytes are awaited only once there is a path, so a cancel returns without waiting for
    // them. If making them failed, that exception leaves here before the file is touched.
    if (path)
        co_await writeAside(*path, co_await bytes);
    co_return path;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFileFrom(
    QString title, QString proposedName, QStringList allowedExtensions, QString sourcePath)
{
    const std::optional<QString> path
        = co_await choosePath({}, std::move(title), std::move(proposedName), std::move(allowedExtensions));
    if (path)
        moveFileInto(sourcePath, *path);
    co_return path;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::choosePath(
    QString startDirectory, QString title, QString proposedName, QStringList allowedExtensions)
{
    std::unique_ptr<QFileDialog> dialog = makeDialog(title, allowedExtensions);
    // In save mode QFileDialog itself asks before an existing file is taken, so the writing
    // methods replace it without asking again.
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(startingFolder(startDirectory, Platform::folders().downloads()));
    // A name with a folder in it would pick the folder as well.
    dialog->selectFile(SafeFileName::of(proposedName));
    dialog->open();
    // The dialog lives in the coroutine's frame during the wait. finished comes for both accept
    // and cancel; waiting for accepted would leave a cancelled save suspended for good.
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    co_return chosenPath(*dialog, result);
}

QCoro::Task<std::optional<PickedFile>> QtFileDialogs::openFile(QString title, QStringList allowedExtensions)
{
    co_return co_await openFileIn({}, std::move(title), std::move(allowedExtensions));
}

QCoro::Task<std::optional<PickedFile>> QtFileDialogs::openFileIn(
    QString startDirectory, QString title, QStringList allowedExtensions)
{
    std::unique_ptr<QFileDialog> dialog = makeDialog(title, allowedExtensions);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setDirectory(startingFolder(startDirectory, Platform::folders().documents()));
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    const std::optional<QString> path = chosenPath(*dialog, result);
    if (!path)
        co_return std::nullopt;
    co_return readPickedFile(*path);
}

PickedFile readPickedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QString name = QFileInfo(path).fileName();
    // Exactly 100 MiB still passes. A file of 157286400 bytes is refused as "150.0 MB; files up to
    // 100 MB".
    if (file.size() > kMaxOpenedFileBytes)
        fail(QStringLiteral("%1 is too large to open (%2 MB); files up to %3 MB can be opened")
                 .arg(name)
                 .arg(double(file.size()) / (1024.0 * 1024.0), 0, 'f', 1)
                 .arg(kMaxOpenedFileBytes / (1024 * 1024)));
    return PickedFile { name, path, file.readAll() };
}

QCoro::Task<std::optional<QString>> FixedFileDialogs::saveFile(
    QString title, QString proposedName, QStringList allowedExtensions, QByteArray bytes)
{
    co_return co_await saveFileIn(
        {}, std::move(title), std::move(proposedName), std::move(allowedExtensions), std::move(bytes));
}

QCoro::Task<std::optional<QString>> FixedFileDialogs::saveFileIn(QString startDirectory, QString title,
    QString proposedName, QStringList allowedExtensions, QByteArray bytes)
{
    // Recorded before savePath is looked at, so a cancelled save is recorded as well.
    saveRequests.append({ title, SafeFileName::of(proposedName), allowedExtensions, bytes, startDirectory });
    const std::optional<QString> path = savePath;
    if (path)
        writeFileAtomically(*path, bytes);
    co_return path;
}

QCoro::Task<std::optional<QString>> FixedFileDialogs::saveFileAside(QString startDirectory, QString title,
    QString proposedName, QStringList allowedExtensions, QFuture<QByteArray> bytes)
{
    // An index, not a reference: another save may append during the wait below and move the list's
    // elements. The list must not be cleared in that time.
    const qsizetype request = saveRequests.size();
    saveRequests.append({ title, SafeFileName::of(proposedName), allowedExtensions, {}, startDirectory });
    // Copied before the wait, so a later change of savePath does not affect this request.
    const std::optional<QString> path = savePath;
    if (path) {
        const QByteArray made = co_await bytes;
        saveRequests[request].bytes = made;
        co_await writeAside(*path, made);
    }
    co_return path;
}

QCoro::Task<std::optional<QString>> FixedFileDialogs::saveFileFrom(
    QString title, QString proposedName, QStringList allowedExtensions, QString sourcePath)
{
    QFile source(sourcePath);
    // Read before the move, which takes the source away. A source that cannot be opened is
    // recorded with no bytes.
    const QByteArray bytes = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
    saveRequests.append({ title, SafeFileName::of(proposedName), allowedExtensions, bytes, QString() });
    const std::optional<QString> path = savePath;
    if (path)
        moveFileInto(sourcePath, *path);
    co_return path;
}

QCoro::Task<std::optional<PickedFile>> FixedFileDialogs::openFile(
    QString title, QStringList allowedExtensions)
{
    co_return co_await openFileIn({}, std::move(title), std::move(allowedExtensions));
}

QCoro::Task<std::optional<PickedFile>> FixedFileDialogs::openFileIn(
    QString startDirectory, QString title, QStringList)
{
    // The answer is given as it stands: no file is read, so the size limit of readPickedFile does
    // not apply.
    openTitles.append(title);
    openDirectories.append(startDirectory);
    co_return openAnswer;
}

namespace Platform {

namespace {
std::unique_ptr<FileDialogs> &dialogsSlot()
{
    static std::unique_ptr<FileDialogs> slot;
    return slot;
}
} // namespace

FileDialogs &fileDialogs()
{
    auto &slot = dialogsSlot();
    // Also true after setFileDialogs(nullptr), so the next call then makes the Qt dialogs again.
    if (!slot)
        slot = std::make_unique<QtFileDialogs>();
    return *slot;
}

// Destroys the previous instance, so references got from fileDialogs() end here; none of its
// dialogs may still be awaited.
void setFileDialogs(std::unique_ptr<FileDialogs> dialogs) { dialogsSlot() = std::move(dialogs); }

} // namespace Platform
