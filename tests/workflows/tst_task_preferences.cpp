/*
 * Checks how SFTP settings and an e-mail list are saved, loaded and validated, with the password
 * kept apart from the other settings. Before each test init() installs new stores and a fixed pass
 * phrase, and cleanup() takes back what would outlast the test. The scrambling tests call the
 * service's functions directly, while the storage tests save or load and then look into both
 * stores. Results of asynchronous calls come through settle(), whose Outcome carries the value or
 * the error text.
 */
#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "workflows/task_preferences_service.h"

#include <QTest>
#include <QUuid>

namespace {

// The tests rely on its length and on its first letter: expectations such as "IA==" are worked out
// with 'A', and a phrase of another byte length is refused.
const QString kPhrase = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012"); // 29 bytes, tests only

// The override stays in force until another call replaces it or cleanup() clears it, so a test may
// change the phrase several times.
void usePhrase(const QString &phrase)
{
    PalvaneAIConfig::setEditionSecretOverride(PalvaneAIConfig::EditionSecret::TaskPassPhrase, phrase);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no test sees
// preferences left by another.
class TestTaskPreferences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void unscramblingBadInputGivesEmpty();
    void unusablePassPhraseRefusesClearly();
    void saveKeepsThePasswordOnlyInTheCredentialStore();
    void legacyPasswordMovesOnLoad();
    void storeFailureIsReported();
    void fieldChecks_data();
    void fieldChecks();

private:
    // Not owned: the store belongs to Platform, and init() sets this anew for each test. It is
    // valid only as long as Platform keeps that store.
    MemoryPreferencesStore *m_prefs = nullptr;
    // Filled only when the real keyring is in use; otherwise it stays empty.
    QString m_keyringService;
};

void TestTaskPreferences::init()
{
    auto prefs = std::make_unique<MemoryPreferencesStore>();
    // Taken before the move, which leaves prefs empty. The tests need the concrete type to look
    // into its values.
    m_prefs = prefs.get();
    Platform::setPreferences(std::move(prefs));
    // The real keyring when the session has one (scripts/test.sh), each
    // test under its own service name.
    if (!qEnvironmentVariableIsEmpty("DOVRELAI_REQUIRE_KEYRING")) {
        // A new random name for each test also keeps entries left by an interrupted run from being
        // read later.
        m_keyringService
            = QStringLiteral("DovrelAI-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        Platform::setSecureStore(std::make_unique<KeychainSecureStore>(m_keyringService));
    } else {
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    }
    usePhrase(kPhrase);
}

void TestTaskPreferences::cleanup()
{
    // Entries in a real keyring outlive the process, so the password is removed explicitly and not
    // left to the store's destruction.
    runTask(Platform::secureStore().remove(QString::fromLatin1(TaskPreferencesService::kPasswordKey)));
    PalvaneAIConfig::clearOverrides();
}

void TestTaskPreferences::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addRow("ascii") << QStringLiteral("s3cret!");
    QTest::addRow("non-ascii") << QStringLiteral("Grüße-Paßwort-€-日本");
    // This takes 47 bytes in UTF-8, more than the 29 of the phrase, so byte 29 is combined with
    // the phrase's first letter again.
    QTest::addRow("longer than the phrase") << QStringLiteral("0123456789012345678901234567890123456789-äöü");
    QTest::addRow("spaces kept") << QStringLiteral("  two  ");
    QTest::addRow("empty") << QString();
}

void TestTaskPreferences::scrambleRoundTrip()
{
    QFETCH(QString, password);
    const QString scrambled = TaskPreferencesService::encryptPassword(password);
    QCOMPARE(scrambled.isEmpty(), password.isEmpty());
    QVERIFY(password.isEmpty() || scrambled != password);
    QCOMPARE(TaskPreferencesService::decryptPassword(scrambled), password);
    // What the task server undoes: byte i XOR phrase byte (i mod 29), Base64.
    const QByteArray raw = QByteArray::fromBase64(scrambled.toLatin1());
    // Scrambling works on UTF-8 bytes and not on characters, so a euro sign uses up three phrase
    // bytes. XOR keeps the length, hence the equal sizes.
    const QByteArray utf8 = password.toUtf8();
    QCOMPARE(raw.size(), utf8.size());
    for (qsizetype i = 0; i < raw.size(); ++i)
        QCOMPARE(char(raw[i] ^ kPhrase.toLatin1()[i % 29]), utf8[i]);
}

void TestTaskPreferences::unscramblingBadInputGivesEmpty()
{
    // 0x61 XOR 0x41 is 0x20, and that single byte is "IA==" in Base64.
    QCOMPARE(
        TaskPreferencesService::encryptPassword(QStringLiteral("a")), QStringLiteral("IA==")); // 'a' ^ 'A'
    // Unreadable text yields an empty password and no exception, so a damaged entry reads like a
    // missing one.
    QCOMPARE(TaskPreferencesService::decryptPassword(QStringLiteral("not base64 at all!")), QString());
    QCOMPARE(TaskPreferencesService::decryptPassword(QStringLiteral("äöü")), QString());
    // 0xFF ^ 'A' = 0xBE: a lone continuation byte is not UTF-8.
    QCOMPARE(TaskPreferencesService::decryptPassword(
                 QString::fromLatin1(QByteArray(1, char(0xBE ^ 'A')).toBase64())),
        QString());
}

void TestTaskPreferences::unusablePassPhraseRefusesClearly()
{
    // The phrases are empty, too short, one letter too long, and 29 characters long with an Ä that
    // takes two bytes. The last one shows that bytes are counted and not characters.
    for (const QString &phrase : { QString(), QStringLiteral("too short"), kPhrase + QStringLiteral("x"),
             QStringLiteral("ÄBCDEFGHIJKLMNOPQRSTUVWXYZ012") /* 29 characters, 30 bytes */ }) {
        usePhrase(phrase);
        QVERIFY_THROWS_EXCEPTION(
            TaskPreferencesError, TaskPreferencesService::encryptPassword(QStringLiteral("pw")));
        // An empty password needs no phrase and passes even now. Unscrambling does not throw
        // either but gives an empty text.
        QCOMPARE(TaskPreferencesService::encryptPassword(QString()), QString());
        QCOMPARE(TaskPreferencesService::decryptPassword(QStringLiteral("IA==")), QString());
    }
    usePhrase(QString());
    // Saving passes the same refusal on as an error. The message has to name the required length
    // without giving away the password.
    const Outcome<void> saved = settle(TaskPreferencesService::saveSftpPreferences(
        { QStringLiteral("h"), 22, QStringLiteral("u"), QStringLiteral("pw"), {} }));
    QVERIFY(saved.error.contains(QStringLiteral("29 bytes")));
    QVERIFY(!saved.error.contains(QStringLiteral("pw")));
}

void TestTaskPreferences::saveKeepsThePasswordOnlyInTheCredentialStore()
{
    const SftpPreferences prefs { QStringLiteral("sftp.example.org"), 2222, QStringLiteral("anna"),
        QStringLiteral("pä ss"), QStringLiteral("/up") };
    QVERIFY(settle(TaskPreferencesService::saveSftpPreferences(prefs)).ok());
    TaskPreferencesService::saveEmailList(QStringLiteral("a@b.de, c@d.de"));
    QCOMPARE(m_prefs->values.value(QString::fromLatin1(TaskPreferencesService::kPortKey)).toInt(), 2222);
    QVERIFY(!m_prefs->contains(QString::fromLatin1(TaskPreferencesService::kPasswordKey)));
    // Looks at each stored value, so the plain password must not turn up under another key either.
    for (const QVariant &value : std::as_const(m_prefs->values))
        QVERIFY(!value.toString().contains(QStringLiteral("pä ss")));
    const Outcome<SecureStoreResult> stored
        = settle(Platform::secureStore().read(QString::fromLatin1(TaskPreferencesService::kPasswordKey)));
    // The credential store holds the scrambled form, not the plain text.
    QCOMPARE(stored.value->value, TaskPreferencesService::encryptPassword(prefs.password));

    QCOMPARE(*settle(TaskPreferencesService::loadSftpPreferences()).value, prefs);
    QCOMPARE(TaskPreferencesService::loadEmailList(), QStringLiteral("a@b.de, c@d.de"));

    // Saving an empty password removes the stored one.
    SftpPreferences cleared = prefs;
    cleared.password.clear();
    QVERIFY(settle(TaskPreferencesService::saveSftpPreferences(cleared)).ok());
    QCOMPARE(settle(TaskPreferencesService::loadSftpPreferences()).value->password, QString());
}

void TestTaskPreferences::legacyPasswordMovesOnLoad()
{
    const QString key = QString::fromLatin1(TaskPreferencesService::kPasswordKey);
    // Puts a scrambled password among the preferences, the place from which loading has to move
    // it.
    m_prefs->setValue(key, TaskPreferencesService::encryptPassword(QStringLiteral("old-pw")));
    m_prefs->setValue(QString::fromLatin1(TaskPreferencesService::kServerKey), QStringLiteral("h"));
    const SftpPreferences loaded = *settle(TaskPreferencesService::loadSftpPreferences()).value;
    QCOMPARE(loaded.password, QStringLiteral("old-pw"));
    // No port was stored, so this is the default.
    QCOMPARE(loaded.port, 22);
    QVERIFY(!loaded.hasData()); // the server alone is not enough
    // Loading changes both stores: the entry leaves the preferences and appears in the credential
    // store with the same scrambled text.
    QVERIFY(!m_prefs->contains(key));
    QCOMPARE(settle(Platform::secureStore().read(key)).value->value,
        TaskPreferencesService::encryptPassword(QStringLiteral("old-pw")));
    QCOMPARE(settle(TaskPreferencesService::loadSftpPreferences()).value->password, QStringLiteral("old-pw"));
}

void TestTaskPreferences::storeFailureIsReported()
{
    auto store = std::make_unique<MemorySecureStore>();
    // Set before the move, since the test keeps no pointer to the store afterwards.
    store->unavailable = true;
    Platform::setSecureStore(std::move(store));
    const QString key = QString::fromLatin1(TaskPreferencesService::kPasswordKey);
    // A legacy password stays where it is while the store cannot take it.
    m_prefs->setValue(key, TaskPreferencesService::encryptPassword(QStringLiteral("old-pw")));
    QCOMPARE(settle(TaskPreferencesService::loadSftpPreferences()).value->password, QStringLiteral("old-pw"));
    QVERIFY(m_prefs->contains(key));

    const Outcome<void> saved = settle(TaskPreferencesService::saveSftpPreferences(
        { QStringLiteral("h"), 22, QStringLiteral("u"), QStringLiteral("new-pw"), {} }));
    QVERIFY(saved.threw);
    QVERIFY2(saved.error.startsWith(
                 QStringLiteral("The SFTP password could not be stored in the system's credential store")),
        qPrintable(saved.error));
    QVERIFY(!saved.error.contains(QStringLiteral("new-pw")));
    // A failed save must not fall back to the preferences, not even in scrambled form. The entry
    // from above may remain, as it holds a different password.
    for (const QVariant &value : std::as_const(m_prefs->values))
        QVERIFY(value.toString() != TaskPreferencesService::encryptPassword(QStringLiteral("new-pw")));
}

void TestTaskPreferences::fieldChecks_data()
{
    QTest::addColumn<int>("field"); // 0 server, 1 port, 2 password, 3 e-mail list
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: passes
    // A server name made of spaces counts as missing, whereas a password of spaces is accepted
    // below.
    QTest::addRow("server spaces") << 0 << "   "
                                   << "Server is required";
    QTest::addRow("server ok") << 0 << " h "
                               << "";
    QTest::addRow("port 0") << 1 << "0"
                            << "Enter a valid port (1-65535)";
    QTest::addRow("port 65536") << 1 << "65536"
                                << "Enter a valid port (1-65535)";
    // The whole text has to be a number; the leading 22 is not picked out.
    QTest::addRow("port letters") << 1 << "22a"
                                  << "Enter a valid port (1-65535)";
    // Surrounding spaces are ignored, both by the check and by portOf().
    QTest::addRow("port with spaces") << 1 << " 2222 "
                                      << "";
    QTest::addRow("password spaces") << 2 << "   "
                                     << "";
    QTest::addRow("password empty") << 2 << ""
                                    << "Password is required";
    QTest::addRow("emails blank") << 3 << "  "
                                  << "";
    // Empty pieces between commas are skipped, and a blank list passes as well.
    QTest::addRow("emails empty piece") << 3 << "a@b.de,, c.d@e-f.org"
                                        << "";
    // The message quotes the faulty piece without the space after the comma.
    QTest::addRow("emails without at") << 3 << "a@b.de, nobody.example.org"
                                       << "Invalid e-mail: nobody.example.org";
    QTest::addRow("emails non-ascii") << 3 << "jörg@b.de"
                                      << "Invalid e-mail: jörg@b.de";
}

void TestTaskPreferences::fieldChecks()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    using namespace TaskPreferencesRules;
    std::optional<QString> result;
    switch (field) {
    case 0:
        result = checkRequired(text, QStringLiteral("Server is required"));
        break;
    case 1:
        result = checkPort(text);
        break;
    case 2:
        result = checkPassword(text);
        break;
    default:
        result = checkEmailList(text);
    }
    // A check returns nothing for valid input, which is turned into an empty text here to match
    // the table.
    QCOMPARE(result.value_or(QString()), message);
    // The number is fixed because the table has one passing port row; another one with a different
    // port would need a column of its own.
    if (field == 1 && message.isEmpty())
        QCOMPARE(portOf(text), 2222);
}

QTEST_GUILESS_MAIN(TestTaskPreferences)
#include "tst_task_preferences.moc"
