#include "common/coro_test.h"
#include "core/platform/secure_store.h"

#include <QTest>
#include <QUuid>

// Runs against the real Secret Service that scripts/test.sh starts.
class TestSecureStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripInRealKeyring();
    void unavailableStoreIsReportedNotFakedWithin();
};

void TestSecureStore::roundTripInRealKeyring()
{
    if (qEnvironmentVariableIsEmpty("DOVRELAI_REQUIRE_KEYRING"))
        QSKIP("no session keyring in this environment (scripts/test.sh provides one)");
    KeychainSecureStore store(QStringLiteral("DovrelAI-test"));
    const QString key = QStringLiteral("k-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    auto missing = runTask(store.read(key));
    QVERIFY(missing);
    QCOMPARE(missing->status, SecureStoreResult::Status::NotFound);

    auto written = runTask(store.write(key, QStringLiteral("pässwörd 🔑")));
    QVERIFY(written && written->ok());
    auto read = runTask(store.read(key));
    QVERIFY(read && read->ok());
    QCOMPARE(read->value, QStringLiteral("pässwörd 🔑"));

    auto removed = runTask(store.remove(key));
    QVERIFY(removed && removed->ok());
    auto gone = runTask(store.read(key));
    QVERIFY(gone);
    QCOMPARE(gone->status, SecureStoreResult::Status::NotFound);
}

void TestSecureStore::unavailableStoreIsReportedNotFakedWithin()
{
    // No session bus: the store must report itself unavailable, fast, and
    // never keep the secret somewhere else.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!saved.isEmpty())
        QSKIP("a session bus is present; covered by the round trip");
    KeychainSecureStore store(QStringLiteral("DovrelAI-test"), std::chrono::milliseconds(3000));
    auto written = runTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
    QVERIFY(written);
    QVERIFY(!written->ok());
    QCOMPARE(written->status, SecureStoreResult::Status::Unavailable);
}

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
