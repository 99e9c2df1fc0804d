#include "core/module_loader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class ModuleInterface
{
public:
    virtual ~ModuleInterface() = default;
};
#define ModuleInterface_iid "com.dovrel.dovrelai.test.ModuleInterface/1"
Q_DECLARE_INTERFACE(ModuleInterface, ModuleInterface_iid)

class TestModuleLoader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reasonWhenNotLoaded_data();
    void reasonWhenNotLoaded();
    void firstAnswerIsKept();
};

void TestModuleLoader::reasonWhenNotLoaded_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("missing");
    QTest::addRow("no file anywhere") << QByteArray() << true;
    QTest::addRow("a file that is no module") << QByteArray("not a shared object") << false;
}

void TestModuleLoader::reasonWhenNotLoaded()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, missing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("dovrelai_test_module.so");
    if (!content.isEmpty()) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString error;
    int asked = 0;
    QObject *root = ModuleLoader::load(
        { name, dir.path(), QStringLiteral("not installed") }, [&asked](QObject *) { return ++asked > 0; },
        &error);
    QCOMPARE(root, nullptr);
    QCOMPARE(asked, 0);
    if (missing)
        QCOMPARE(error, QStringLiteral("not installed"));
    else
        QVERIFY2(!error.isEmpty() && error != QStringLiteral("not installed"), qPrintable(error));
}

void TestModuleLoader::firstAnswerIsKept()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    OnDemandModule<ModuleInterface> slot(
        { QStringLiteral("dovrelai_test_module.so"), dir.path(), QStringLiteral("not installed") });
    int tries = 0;
    QString reported;
    auto onFirstTry = [&](ModuleInterface *module, const QString &error) {
        ++tries;
        QCOMPARE(module, nullptr);
        reported = error;
    };
    QString error;
    QCOMPARE(slot.get(&error, onFirstTry), nullptr);
    QCOMPARE(error, QStringLiteral("not installed"));
    // A file that appears later is not looked at: the first answer stands.
    QFile file(dir.filePath(QStringLiteral("dovrelai_test_module.so")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("junk");
    file.close();
    error.clear();
    QCOMPARE(slot.get(&error, onFirstTry), nullptr);
    QCOMPARE(error, QStringLiteral("not installed"));
    QCOMPARE(tries, 1);
    QCOMPARE(reported, QStringLiteral("not installed"));
    QVERIFY(!slot.isLoaded());
}

QTEST_GUILESS_MAIN(TestModuleLoader)
#include "tst_module_loader.moc"
