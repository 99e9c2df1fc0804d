/*
 * Runs the task preferences dialog against in-memory stores, from loading through editing to
 * saving. Each test gets new stores and a test pass phrase from init, opens a dialog and waits for
 * isLoading to end before it reads or fills the fields. A save checks the input first; the plain
 * values then go to the preferences store and the encrypted password to the secure store. The
 * tests look into both stores directly to see what was written and what was held back.
 */
#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "ui/workflows/palvane_task_preferences_dialog.h"
#include "workflows/task_preferences_service.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString kPhrase = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012"); // tests only

// The service's key names are plain character strings, while the stores are asked with a QString.
QString key(const char *name) { return QString::fromLatin1(name); }

} // namespace

class TestTaskPreferencesDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void emptyStoreShowsEmptyFieldsAndPort22();
    void filledAndSaved();
    void emailDefaultsNeedNoSftpAccount();
    void invalidInputNeverReachesTheStore();
    void storeFailureShowsTheErrorAndEndsSaving();
    void closeAndGermanText();
    void formIsWholeWithoutRoomToSpare();

private:
    std::unique_ptr<PalvaneTaskPreferencesDialog> openDialog(
        const QLocale &locale = QLocale(QLocale::English));

    // Borrowed pointers: init hands the stores themselves to Platform, and points these at new
    // ones before each test.
    MemoryPreferencesStore *m_prefs = nullptr;
    MemorySecureStore *m_secrets = nullptr;
};

void TestTaskPreferencesDialog::init()
{
    auto prefs = std::make_unique<MemoryPreferencesStore>();
    auto secrets = std::make_unique<MemorySecureStore>();
    // The raw pointers are taken before the moves below, which leave both unique_ptrs empty.
    m_prefs = prefs.get();
    m_secrets = secrets.get();
    Platform::setPreferences(std::move(prefs));
    Platform::setSecureStore(std::move(secrets));
    // Stays in force until cleanup clears the overrides, so it covers the passwords a test
    // encrypts itself as well as those the dialog handles.
    PalvaneAIConfig::setEditionSecretOverride(PalvaneAIConfig::EditionSecret::TaskPassPhrase, kPhrase);
}

void TestTaskPreferencesDialog::cleanup() { PalvaneAIConfig::clearOverrides(); }

// Returns the dialog shown but possibly still loading. Callers wait for isLoading to turn false
// first, or the loaded values could replace what they type.
std::unique_ptr<PalvaneTaskPreferencesDialog> TestTaskPreferencesDialog::openDialog(const QLocale &locale)
{
    auto dialog = std::make_unique<PalvaneTaskPreferencesDialog>(nullptr, locale);
    dialog->show();
    return dialog;
}

void TestTaskPreferencesDialog::emptyStoreShowsEmptyFieldsAndPort22()
{
    auto dialog = openDialog();
    QTRY_VERIFY(!dialog->isLoading());
    QCOMPARE(dialog->serverField()->text(), QString());
    // The port is the one field with a default: an empty store gives 22, while the server and the
    // password stay blank.
    QCOMPARE(dialog->portField()->text(), QStringLiteral("22"));
    QCOMPARE(dialog->passwordField()->text(), QString());
    QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(dialog->passwordToggle(), Qt::LeftButton);
    QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Normal);
    QVERIFY(dialog->saveButton()->isEnabled());
}

void TestTaskPreferencesDialog::filledAndSaved()
{
    // The stored password is encrypted just as the service would write it, so the dialog has to
    // decrypt it to show "old".
    m_secrets->values.insert(key(TaskPreferencesService::kPasswordKey),
        TaskPreferencesService::encryptPassword(QStringLiteral("old")));
    m_prefs->setValue(key(TaskPreferencesService::kEmailListKey), QStringLiteral("x@y.de"));
    auto dialog = openDialog();
    QTRY_VERIFY(!dialog->isLoading());
    QCOMPARE(dialog->passwordField()->text(), QStringLiteral("old"));
    QCOMPARE(dialog->emailListField()->toPlainText(), QStringLiteral("x@y.de"));

    QSignalSpy notice(dialog.get(), &PalvaneTaskPreferencesDialog::savedNotice);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // The values carry outer spaces on purpose. Server, port and e-mail list are trimmed on
    // saving, but the password keeps its spaces, since they may belong to it.
    QTest::keyClicks(dialog->serverField(), QStringLiteral(" sftp.example.org "));
    dialog->portField()->setText(QStringLiteral(" 2222 "));
    QTest::keyClicks(dialog->usernameField(), QStringLiteral("anna"));
    dialog->passwordField()->setText(QStringLiteral(" spaced pw "));
    dialog->emailListField()->setPlainText(QStringLiteral(" a@b.de,, c@d.org "));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // The click only starts the save, so the test waits for the dialog to finish before it reads
    // the stores.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(notice.first().at(0).toString(), QStringLiteral("Task preferences saved"));
    QCOMPARE(notice.first().at(1).toInt(), 4000);

    QCOMPARE(m_prefs->string(key(TaskPreferencesService::kServerKey)), QStringLiteral("sftp.example.org"));
    QCOMPARE(m_prefs->integer(key(TaskPreferencesService::kPortKey), 0), 2222);
    // Only the ends are trimmed: the doubled comma inside the list is stored as typed.
    QCOMPARE(m_prefs->string(key(TaskPreferencesService::kEmailListKey)), QStringLiteral("a@b.de,, c@d.org"));
    QCOMPARE(TaskPreferencesService::decryptPassword(
                 m_secrets->values.value(key(TaskPreferencesService::kPasswordKey))),
        QStringLiteral(" spaced pw "));
    // The password belongs in the secure store alone and must not turn up among the plain
    // preferences.
    QVERIFY(!m_prefs->contains(key(TaskPreferencesService::kPasswordKey)));
}

void TestTaskPreferencesDialog::emailDefaultsNeedNoSftpAccount()
{
    auto dialog = openDialog();
    QTRY_VERIFY(!dialog->isLoading());
    dialog->emailListField()->setPlainText(QStringLiteral("team@example.org"));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(m_prefs->string(key(TaskPreferencesService::kEmailListKey)), QStringLiteral("team@example.org"));
    // With the SFTP fields blank no password entry is written at all, not even an empty one.
    QVERIFY(!m_secrets->values.contains(key(TaskPreferencesService::kPasswordKey)));
}

void TestTaskPreferencesDialog::invalidInputNeverReachesTheStore()
{
    auto dialog = openDialog();
    QTRY_VERIFY(!dialog->isLoading());
    // Starts on the second tab, so that the jump to the first one, checked below, can be seen.
    dialog->tabs()->setCurrentIndex(1);
    dialog->serverField()->setText(QStringLiteral("h"));
    // Port 0 lies just below the accepted range of 1 to 65535. In the list below, only "broken" is
    // invalid, and the message names that entry alone.
    dialog->portField()->setText(QStringLiteral("0"));
    dialog->emailListField()->setPlainText(QStringLiteral("a@b.de, broken"));
    runTask(dialog->save());
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->fieldError(dialog->serverField()), QString());
    QCOMPARE(dialog->fieldError(dialog->portField()), QStringLiteral("Enter a valid port (1-65535)"));
    QCOMPARE(dialog->fieldError(dialog->usernameField()), QStringLiteral("Username is required"));
    QCOMPARE(dialog->fieldError(dialog->passwordField()), QStringLiteral("Password is required"));
    QCOMPARE(dialog->fieldError(dialog->emailListField()), QStringLiteral("Invalid e-mail: broken"));
    QCOMPARE(dialog->tabs()->currentIndex(), 0); // where the first message is
    // One invalid field holds back the whole save: the server "h" passed its check and is still
    // not stored.
    QVERIFY(m_prefs->values.isEmpty());

    // Fixing the fields clears their messages on the next save.
    dialog->portField()->setText(QStringLiteral("22"));
    // The e-mail list is left broken, so this save fails too. Its message is now the first one,
    // which moves the dialog to the second tab.
    dialog->usernameField()->setText(QStringLiteral("u"));
    dialog->passwordField()->setText(QStringLiteral("p"));
    runTask(dialog->save());
    QCOMPARE(dialog->fieldError(dialog->portField()), QString());
    QCOMPARE(dialog->tabs()->currentIndex(), 1);
    QVERIFY(m_prefs->values.isEmpty());
}

void TestTaskPreferencesDialog::storeFailureShowsTheErrorAndEndsSaving()
{
    // Set before the dialog opens, so loading meets the failure as well and still has to come to
    // an end.
    m_secrets->unavailable = true;
    auto dialog = openDialog();
    QTRY_VERIFY(!dialog->isLoading());
    dialog->serverField()->setText(QStringLiteral("h"));
    dialog->usernameField()->setText(QStringLiteral("u"));
    dialog->passwordField()->setText(QStringLiteral("p"));
    runTask(dialog->save());
    QVERIFY(dialog->isVisible());
    // After the failure the dialog must be usable again, open and with its save button enabled, so
    // that the user can try once more.
    QVERIFY(!dialog->isSaving());
    QVERIFY(dialog->saveButton()->isEnabled());
    QVERIFY2(dialog->saveError().startsWith(QStringLiteral("The SFTP password could not be stored")),
        qPrintable(dialog->saveError()));
}

void TestTaskPreferencesDialog::closeAndGermanText()
{
    auto german = openDialog(QLocale(QLocale::German));
    QCOMPARE(german->closeButton()->text(), QStringLiteral("Schließen"));
    // The German dialog keeps "Save" as its button text; only the close button is translated here.
    QCOMPARE(german->saveButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(german->closeButton(), Qt::LeftButton);
    // The close button ends with a result of its own, distinct from the Rejected that reject()
    // gives below.
    QCOMPARE(german->result(), PalvaneTaskPreferencesDialog::ClosedResult);
    QVERIFY(!german->isVisible());
    auto english = openDialog();
    QCOMPARE(english->closeButton()->text(), QStringLiteral("Close"));
    english->reject();
    QCOMPARE(english->result(), int(QDialog::Rejected));
}

// Beside a wide window: the last SFTP field in view without scrolling,
// and no band of nothing under the buttons, however large it was asked to be.
void TestTaskPreferencesDialog::formIsWholeWithoutRoomToSpare()
{
    QWidget window;
    window.resize(1100, 800);
    window.show();
    PalvaneTaskPreferencesDialog dialog(&window, QLocale(QLocale::English));
    dialog.resize(640, 620);
    dialog.show();
    QTRY_VERIFY(!dialog.isLoading());
    QTRY_VERIFY(dialog.directoryField()->isVisible());
    QLineEdit *last = dialog.directoryField();
    // The visible region equals the whole rectangle only when no parent or scroll area clips any
    // part of the field.
    QCOMPARE(last->visibleRegion().boundingRect(), last->rect());
    // The button's lower edge in the dialog's coordinates. With a dialog 500 px high and an edge
    // at 480, 20 px remain, which is within the 24 allowed.
    const int buttonsEnd = dialog.saveButton()->mapTo(&dialog, QPoint(0, dialog.saveButton()->height())).y();
    QVERIFY2(dialog.height() - buttonsEnd <= 24,
        qPrintable(QStringLiteral("%1 px under the buttons").arg(dialog.height() - buttonsEnd)));
}

QTEST_MAIN(TestTaskPreferencesDialog)
#include "tst_palvane_task_preferences_dialog.moc"
