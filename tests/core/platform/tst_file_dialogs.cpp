/*
 * Drives the save and open dialogs and checks which folder a dialog starts in. Before each dialog
 * task a test queues a zero timer; its lambda fires once the event loop turns, finds the shown
 * dialog, acts on it and closes it, which lets the awaited task finish. The timer must be queued
 * first, since the test body goes on after the task is done. The tests share one temporary folder,
 * renewed before each of them and installed as the downloads folder.
 */
#include "common/coro_test.h"
#include "common/task_outcome.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Gives the first visible file dialog among the top-level windows, or null while there is none.
// The null lets QTRY_VERIFY poll it: the macro keeps turning the event loop until the dialog has
// appeared.
QFileDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// The QFileDialog layer, driven the way a user would: the dialog is shown,
// a file is picked, the dialog is accepted or dismissed.
class TestFileDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void saveWritesTheBytesToTheChosenPath();
    void dismissedDialogsGiveNothing();
    void proposedNamesFromOutsideStayInTheFolder_data();
    void proposedNamesFromOutsideStayInTheFolder();
    void openReadsTheChosenFile();
    void openRefusesAFileLargerThanTheLimit();
    void dialogsNeverStartInTheWorkingFolder_data();
    void dialogsNeverStartInTheWorkingFolder();

private:
    // The folder of the running test or data row. It is removed with its files when init()
    // replaces it or the test object goes.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and before each data row. A fresh folder means a
// file saved by one row cannot be found by the next, and setting the folders again undoes what
// dialogsNeverStartInTheWorkingFolder() installed.
void TestFileDialogs::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->downloadsPath = m_dir->path();
    Platform::setFolders(std::move(folders));
}

// The rows walk down the order of preference: the start folder, the usual one, documents, then
// home. Unset and missing folders both occur, as either must lead on to the next choice. "~"
// stands for the home folder.
void TestFileDialogs::dialogsNeverStartInTheWorkingFolder_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("usual");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("expected");
    // "D" is a folder that exists, "-" one that does not, "" none at all.
    QTest::addRow("start folder") << "D/start"
                                  << "D/usual"
                                  << "D/docs"
                                  << "D/start";
    QTest::addRow("missing start: usual") << "-"
                                          << "D/usual"
                                          << "D/docs"
                                          << "D/usual";
    QTest::addRow("missing usual: documents") << ""
                                              << "-"
                                              << "D/docs"
                                              << "D/docs";
    QTest::addRow("nothing exists: home") << "-"
                                          << "-"
                                          << "-"
                                          << "~";
    QTest::addRow("nothing known: home") << ""
                                         << ""
                                         << ""
                                         << "~";
}

void TestFileDialogs::dialogsNeverStartInTheWorkingFolder()
{
    QFETCH(QString, start);
    QFETCH(QString, usual);
    QFETCH(QString, documents);
    QFETCH(QString, expected);
    // Turns a row's sign into a path and creates the folders marked "D/": "D/usual" makes "usual"
    // in the temporary folder and gives its full path. "-" gives a path that nothing creates, and
    // an empty text passes through unchanged.
    const auto resolve = [this](const QString &folder) -> QString {
        if (folder == u"-")
            return m_dir->filePath(QStringLiteral("missing"));
        if (folder == u"~")
            return QDir::homePath();
        if (folder.startsWith(u"D/")) {
            QDir(m_dir->path()).mkpath(folder.mid(2));
            return m_dir->filePath(folder.mid(2));
        }
        return folder;
    };
    auto folders = std::make_unique<FixedStandardFolders>();
    if (!documents.isEmpty())
        folders->documentsPath = resolve(documents);
    Platform::setFolders(std::move(folders));
    // No usual folder is passed as nullopt, not as an empty path, so the row "nothing known"
    // differs here from "nothing exists".
    const std::optional<QString> usualFolder
        = usual.isEmpty() ? std::nullopt : std::optional<QString>(resolve(usual));
    // The expected folder is one that a column before it also names, so resolving it creates
    // nothing that could change the answer.
    QCOMPARE(startingFolder(resolve(start), usualFolder), resolve(expected));
}

void TestFileDialogs::saveWritesTheBytesToTheChosenPath()
{
    QtFileDialogs dialogs;
    // The length is given because the first byte is zero and would end the text at once. The 12
    // bytes are 2 + 8 for " binary " + 1 for the last escape, plus the literal's own closing zero.
    const QByteArray bytes("\x00\x01 binary \xff", 12);
    const QString path = m_dir->filePath(QStringLiteral("chosen.bin"));
    // Capturing by reference works because the locals outlive the wait in runTask() below, during
    // which the lambda runs.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(openDialog());
        QFileDialog *dialog = openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save file"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The extensions are passed without dots; "bin" and "dat" become one filter with both
        // patterns.
        QCOMPARE(dialog->nameFilters(), QStringList { QStringLiteral("Files (*.bin *.dat)") });
        // The proposed name sits in the downloads folder.
        QCOMPARE(dialog->selectedFiles(), QStringList { m_dir->filePath(QStringLiteral("result.bin")) });
        // Picks a name other than the proposed result.bin, so the path compared below can come
        // from the dialog alone.
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // public there, protected in QFileDialog
    });
    const auto saved = runTask(dialogs.saveFile(QStringLiteral("Save file"), QStringLiteral("result.bin"),
        { QStringLiteral("bin"), QStringLiteral("dat") }, bytes));
    // Two levels: the outer value says that the task gave a result, the inner optional whether a
    // path was chosen.
    QVERIFY(saved);
    QCOMPARE(*saved, std::optional<QString>(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestFileDialogs::proposedNamesFromOutsideStayInTheFolder_data()
{
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("autostart entry") << QStringLiteral("../.config/autostart/x.desktop")
                                     << QStringLiteral("x.desktop");
    QTest::newRow("above the home folder") << QStringLiteral("../../x") << QStringLiteral("x");
    QTest::newRow("absolute") << QStringLiteral("/tmp/elsewhere/y.txt") << QStringLiteral("y.txt");
    // 251 letters and the 4 characters of ".csv" make 255, one byte each: the stem is shortened
    // and the extension kept.
    QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('n')) + QStringLiteral(".csv")
                                       << QString(251, QLatin1Char('n')) + QStringLiteral(".csv");
}

// The dialog opens in the downloads folder with one plain name; Save writes there.
void TestFileDialogs::proposedNamesFromOutsideStayInTheFolder()
{
    QFETCH(QString, proposed);
    QFETCH(QString, shown);
    QtFileDialogs dialogs;
    QStringList selected;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(openDialog());
        QFileDialog *dialog = openDialog();
        // Read before accepting, so this is the dialog's own proposal, untouched by the test. It
        // is compared after the task has ended, in the test function itself.
        selected = dialog->selectedFiles();
        static_cast<QDialog *>(dialog)->accept();
    });
    const auto saved = runTask(dialogs.saveFile(QStringLiteral("Save file"), proposed, {}, QByteArray("x")));
    QCOMPARE(selected, QStringList { m_dir->filePath(shown) });
    QVERIFY(saved && saved->has_value());
    QCOMPARE(**saved, m_dir->filePath(shown));
    QVERIFY(QFile::exists(m_dir->filePath(shown)));

    FixedFileDialogs fixed;
    QVERIFY(runTask(fixed.saveFile(QStringLiteral("Save file"), proposed, {}, QByteArray("x"))));
    QCOMPARE(fixed.saveRequests.last().proposedName, shown);
}

// Dismissing is a normal outcome, not an error: the task still gives a result, with an empty
// optional inside, and a dismissed save leaves no file behind.
void TestFileDialogs::dismissedDialogsGiveNothing()
{
    QtFileDialogs dialogs;
    QTimer::singleShot(0, this, [] {
        QTRY_VERIFY(openDialog());
        openDialog()->reject();
    });
    const auto saved = runTask(
        dialogs.saveFile(QStringLiteral("Save file"), QStringLiteral("x.txt"), {}, QByteArray("x")));
    QVERIFY(saved);
    QVERIFY(!saved->has_value());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("x.txt"))));

    // A single-shot timer fires once, so the second dialog needs its own.
    QTimer::singleShot(0, this, [] {
        QTRY_VERIFY(openDialog());
        openDialog()->reject();
    });
    const auto picked = runTask(dialogs.openFile(QStringLiteral("Import"), {}));
    QVERIFY(picked);
    QVERIFY(!picked->has_value());
}

// The picked file comes back as its last name part, its full path and its bytes, each checked
// separately.
void TestFileDialogs::openReadsTheChosenFile()
{
    const QString path = m_dir->filePath(QStringLiteral("templates.json"));
    writeFileAtomically(path, QByteArray("[{\"name\":\"a\",\"prompt\":\"b\"}]"));
    QtFileDialogs dialogs;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(openDialog());
        QFileDialog *dialog = openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Import"));
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // public there, protected in QFileDialog
    });
    const auto picked = runTask(dialogs.openFile(QStringLiteral("Import"), { QStringLiteral("json") }));
    QVERIFY(picked && picked->has_value());
    QCOMPARE((*picked)->name, QStringLiteral("templates.json"));
    QCOMPARE((*picked)->path, path);
    QCOMPARE((*picked)->content, QByteArray("[{\"name\":\"a\",\"prompt\":\"b\"}]"));
}

void TestFileDialogs::openRefusesAFileLargerThanTheLimit()
{
    // Sparse: a multi-GB file picked by mistake, without the disk space.
    const QString path = m_dir->filePath(QStringLiteral("disk.img"));
    {
        // The inner block closes the file before the dialog gets to it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The qint64 keeps the product out of int arithmetic: 5 GB is 5,368,709,120 bytes, more
        // than 32 bits hold. The message below counts in units of 1024 * 1024 bytes, hence 5 *
        // 1024 = 5120.0 MB.
        QVERIFY(file.resize(qint64(5) * 1024 * 1024 * 1024));
    }
    QtFileDialogs dialogs;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(openDialog());
        QFileDialog *dialog = openDialog();
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    // The refusal is a failure of the task, unlike a dismissed dialog, so settle() is used here
    // for an outcome that carries the error text.
    const Outcome<std::optional<PickedFile>> picked = settle(dialogs.openFile(QStringLiteral("Import"), {}));
    QVERIFY(!picked.ok());
    QCOMPARE(picked.error,
        QStringLiteral("disk.img is too large to open (5120.0 MB); files up to 100 MB can be opened"));

    // At the limit it is read.
    QFile file(path);
    // Shrinks the same file to exactly the limit, which is inclusive. It is read directly, without
    // another dialog.
    QVERIFY(file.resize(kMaxOpenedFileBytes));
    QCOMPARE(readPickedFile(path).content.size(), kMaxOpenedFileBytes);
}

QTEST_MAIN(TestFileDialogs)
#include "tst_file_dialogs.moc"
