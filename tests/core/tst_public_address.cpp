#include "common/coro_test.h"
#include "core/public_address.h"

#include <QCoreApplication>
#include <QTest>

// Which addresses a request nobody chose may reach: the public internet only.
class TestPublicAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addressRanges_data();
    void addressRanges();
    void namesAreJudgedByWhatTheyResolveTo_data();
    void namesAreJudgedByWhatTheyResolveTo();
};

void TestPublicAddress::addressRanges_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");
    const auto row = [](const char *address, bool open) {
        QTest::newRow(address) << QString::fromLatin1(address) << open;
    };
    row("93.184.216.34", true);
    row("8.8.8.8", true);
    row("2606:4700:4700::1111", true);
    row("0.0.0.0", false);
    row("127.0.0.1", false);
    row("127.255.0.9", false);
    row("10.1.2.3", false);
    row("172.16.0.1", false);
    row("172.31.255.255", false);
    row("192.168.1.1", false);
    row("100.64.0.1", false);
    row("169.254.169.254", false);
    row("224.0.0.251", false);
    row("239.255.255.250", false);
    row("255.255.255.255", false);
    row("240.0.0.1", false);
    row("192.0.2.5", false);
    row("198.18.0.1", false);
    row("::", false);
    row("::1", false);
    row("fe80::1", false);
    row("fc00::1", false);
    row("fd12:3456::1", false);
    row("fec0::1", false);
    row("ff02::1", false);
    row("2001:db8::1", false);
    row("::ffff:127.0.0.1", false);
    row("::ffff:192.168.0.1", false);
    row("::ffff:8.8.8.8", true);
    row("::127.0.0.1", false);
    row("64:ff9b::a00:1", false);
    row("2002:c0a8:101::1", false);
    row("2002:0808:0808::1", true);
}

void TestPublicAddress::addressRanges()
{
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    const QHostAddress parsed(address);
    QVERIFY(!parsed.isNull());
    QCOMPARE(PublicAddress::isPublic(parsed), isPublic);
}

void TestPublicAddress::namesAreJudgedByWhatTheyResolveTo_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("refusal"); // empty: fetched
    QTest::newRow("loopback literal") << "http://127.0.0.1:8080/p.png"
                                      << "127.0.0.1 is no public address";
    QTest::newRow("LAN literal") << "http://192.168.1.1/p.png?d=x"
                                 << "192.168.1.1 is no public address";
    QTest::newRow("mapped IPv6 literal") << "http://[::ffff:127.0.0.1]/p.png"
                                         << "is no public address";
    // A name is resolved: localhost is the machine itself.
    QTest::newRow("localhost") << "http://localhost:8080/p.png"
                               << "localhost is no public address";
    QTest::newRow("public literal") << "https://93.184.216.34/p.png" << QString();
    QTest::newRow("not a web address") << "file:///etc/hosts"
                                       << "only http and https";
}

void TestPublicAddress::namesAreJudgedByWhatTheyResolveTo()
{
    QFETCH(QString, url);
    QFETCH(QString, refusal);
    const std::optional<QString> said = runTask(PublicAddress::refusal(QUrl(url)));
    QVERIFY(said);
    if (refusal.isEmpty())
        QVERIFY2(said->isEmpty(), qPrintable(*said));
    else
        QVERIFY2(said->contains(refusal), qPrintable(*said));
}

QTEST_GUILESS_MAIN(TestPublicAddress)
#include "tst_public_address.moc"
