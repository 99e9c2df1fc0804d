#include "core/palvaneai_config.h"

#include <QTest>

class TestPalvaneAIConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedOriginsThatMayReplaceTheEdition_data();
    void storedOriginsThatMayReplaceTheEdition();
};

void TestPalvaneAIConfig::storedOriginsThatMayReplaceTheEdition_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("https") << "https://cloud.example.org" << true;
    QTest::addRow("https with port") << "https://cloud.example.org:8443" << true;
    QTest::addRow("http on loopback address") << "http://127.0.0.1:8080" << true;
    QTest::addRow("http on IPv6 loopback") << "http://[::1]:8080" << true;
    QTest::addRow("http on localhost") << "http://localhost:8080" << true;
    QTest::addRow("http elsewhere") << "http://cloud.example.org" << false;
    QTest::addRow("http on a private address") << "http://192.168.1.5" << false;
    QTest::addRow("other scheme") << "ftp://cloud.example.org" << false;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("no scheme") << "cloud.example.org" << false;
    QTest::addRow("with user info") << "https://user:pw@cloud.example.org" << false;
    QTest::addRow("not an address") << "https://" << false;
}

void TestPalvaneAIConfig::storedOriginsThatMayReplaceTheEdition()
{
    QFETCH(QString, origin);
    QFETCH(bool, accepted);
    QCOMPARE(PalvaneAIConfig::isAcceptableOrigin(origin), accepted);
}

QTEST_GUILESS_MAIN(TestPalvaneAIConfig)
#include "tst_palvaneai_config.moc"
