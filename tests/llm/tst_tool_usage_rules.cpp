#include "common/coro_test.h"
#include "llm/tool_usage_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QStringList kFiles { "critical_rules.txt", "parameter_dependency_rules.txt", "new_tools_guide.txt",
    "workflow_instructions.txt", "example_workflows.txt", "common_errors.txt", "matplotlib_rules.txt",
    "filesearch_rules.txt", "location_rules.txt", "device_config_rules.txt", "tool_call_format.txt",
    "correct_examples.txt", "wrong_examples.txt", "matplotlib_example.txt", "non_tool_examples.txt" };

} // namespace

class TestToolUsageRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanupTestCase();
    void shippedRulesJoinedInOrder();
    void missingFilesLeaveTheirLineBreaks();
    void fileMissingAtFirstIsLoadedLater();

private:
    void write(const QTemporaryDir &dir, const QString &file, const QByteArray &text)
    {
        const QString path = dir.filePath(ToolUsageRules::assetPath(file));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

void TestToolUsageRules::init()
{
    ToolUsageRules::setAssetRoot(QStringLiteral(":/"));
    ToolUsageRules::clearCacheForTesting();
}

void TestToolUsageRules::cleanupTestCase() { init(); }

void TestToolUsageRules::shippedRulesJoinedInOrder()
{
    QStringList texts;
    for (const QString &file : kFiles) {
        const auto text = runTask(ToolUsageRules::_loadAsset(file));
        QVERIFY(text);
        QVERIFY2(!text->trimmed().isEmpty(), qPrintable(file));
        texts << *text;
    }
    QString expected = texts.first() + QLatin1Char('\n');
    for (qsizetype i = 1; i < texts.size(); ++i)
        expected += QLatin1Char('\n') + texts[i] + QLatin1Char('\n');
    const auto all = runTask(ToolUsageRules::getAllInstructions());
    QVERIFY(all);
    QCOMPARE(*all, expected);
    QVERIFY(all->startsWith(QStringLiteral("CRITICAL RULES")));
    QVERIFY(all->contains(QStringLiteral("{\"tool_call\": {\"name\"")));
    QCOMPARE(
        ToolUsageRules::assetPath(QStringLiteral("x.txt")), QStringLiteral("assets/dovrelai/prompts/x.txt"));
}

void TestToolUsageRules::missingFilesLeaveTheirLineBreaks()
{
    QTemporaryDir empty;
    ToolUsageRules::setAssetRoot(empty.path());
    QCOMPARE(runTask(ToolUsageRules::getAllInstructions()).value_or(QStringLiteral("x")),
        QString(29, QLatin1Char('\n')));
}

void TestToolUsageRules::fileMissingAtFirstIsLoadedLater()
{
    QTemporaryDir dir;
    ToolUsageRules::setAssetRoot(dir.path());
    write(dir, QStringLiteral("critical_rules.txt"), "A");
    write(dir, QStringLiteral("non_tool_examples.txt"), "Z");
    QCOMPARE(*runTask(ToolUsageRules::getAllInstructions()),
        QStringLiteral("A\n") + QString(26, QLatin1Char('\n')) + QStringLiteral("\nZ\n"));
    write(dir, QStringLiteral("common_errors.txt"), "E");
    // Loaded once read: a changed file is not read again, a new one is.
    write(dir, QStringLiteral("critical_rules.txt"), "changed");
    const QString all = *runTask(ToolUsageRules::getAllInstructions());
    QVERIFY(all.startsWith(QStringLiteral("A\n")));
    QVERIFY(all.contains(QStringLiteral("\nE\n")));
}

QTEST_GUILESS_MAIN(TestToolUsageRules)
#include "tst_tool_usage_rules.moc"
