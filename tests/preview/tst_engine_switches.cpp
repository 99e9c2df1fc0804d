// The switches the program adds to what the environment gives the web engine
// are read as switches however that value is written.
#include "preview/web/engine_switches.h"

#include <QTest>

namespace {

// The first switch contains blanks, so it survives being joined into one value only if it is
// quoted there.
const QStringList kOurs
    = { QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"), QStringLiteral("--no-proxy-server"),
          QStringLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp") };

} // namespace

class TestEngineSwitches : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readAsTheEngineReadsThem_data();
    void readAsTheEngineReadsThem();
    void oursComeLastAsSwitches_data();
    void oursComeLastAsSwitches();
};

// Fixes the splitting rules that the second test relies on when it reads a rewritten value back.
void TestEngineSwitches::readAsTheEngineReadsThem_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("arguments");
    // Leading, trailing and doubled blanks produce no empty arguments.
    QTest::addRow("blanks") << "  --a  --b " << QStringList { "--a", "--b" };
    QTest::addRow("quoted run keeps its blanks")
        << "--ua=\"Mozilla 5\" --b" << QStringList { "--ua=Mozilla 5", "--b" };
    QTest::addRow("whole argument quoted") << "\"--a b\"" << QStringList { "--a b" };
    // The quote opens after "de", so the next blank lies inside it and "--b" becomes part of the
    // --lang value.
    QTest::addRow("quote left open swallows the rest")
        << "--a --lang=de\" --b" << QStringList { "--a", "--lang=de --b" };
    // Quotes with nothing between them still make an argument, unlike a mere run of blanks.
    QTest::addRow("empty quotes between") << "--a \"\" --b" << QStringList { "--a", "", "--b" };
    QTest::addRow("tab is no separator") << "--a\t--b" << QStringList { "--a\t--b" };
}

void TestEngineSwitches::readAsTheEngineReadsThem()
{
    QFETCH(QString, value);
    QFETCH(QStringList, arguments);
    QCOMPARE(EngineSwitches::split(value), arguments);
}

void TestEngineSwitches::oursComeLastAsSwitches_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("theirs"); // what of the value the engine still reads as switches
    // Counts 1 in the rows where something of the given value had to be repaired or dropped, and 0
    // where it is carried over whole.
    QTest::addColumn<int>("notes");
    QTest::addRow("nothing") << QByteArray() << QStringList() << 0;
    QTest::addRow("plain") << QByteArray("--disable-gpu") << QStringList { "--disable-gpu" } << 0;
    QTest::addRow("quoted value") << QByteArray("--disable-gpu --user-agent=\"Mozilla 5\"")
                                  << QStringList { "--disable-gpu", "--user-agent=Mozilla 5" } << 0;
    // Left open, this quote would swallow the switches added after it, as in the "swallows the
    // rest" row above.
    QTest::addRow("odd quote at the end")
        << QByteArray("--disable-gpu --lang=de\"") << QStringList { "--disable-gpu", "--lang=de" } << 1;
    QTest::addRow("quote left open in a value")
        << QByteArray("--disable-gpu --user-agent=\"Mozilla 5")
        << QStringList { "--disable-gpu", "--user-agent=Mozilla 5" } << 1;
    // The "--" has to go, since switches added after it would not be read as switches.
    QTest::addRow("trailing --") << QByteArray("--disable-gpu --") << QStringList { "--disable-gpu" } << 1;
    // What follows the "--" was no switch for the engine before, so it is dropped too; both
    // together make one note.
    QTest::addRow("-- before more") << QByteArray("--disable-gpu -- --lang=de")
                                    << QStringList { "--disable-gpu" } << 1;
    QTest::addRow("empty argument") << QByteArray("--a \"\" --b") << QStringList { "--a", "--b" } << 1;
    // Earlier switches of the same kind are kept without a note; ours simply come after them.
    QTest::addRow("ours given before, other values")
        << QByteArray("--host-resolver-rules=\"MAP * 127.0.0.1\" --proxy-server=http://127.0.0.1:1")
        << QStringList { "--host-resolver-rules=MAP * 127.0.0.1", "--proxy-server=http://127.0.0.1:1" } << 0;
}

void TestEngineSwitches::oursComeLastAsSwitches()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, theirs);
    QFETCH(int, notes);
    const EngineSwitches::Rewritten rewritten = EngineSwitches::withSwitches(value, kOurs);
    // Read back as the engine reads it: theirs, then ours, nothing after a
    // "--" (after which the engine takes nothing as a switch).
    const QStringList read = EngineSwitches::split(QString::fromLocal8Bit(rewritten.value));
    // Comparing the whole list checks the order as well, and that nothing was added, lost or
    // merged.
    QCOMPARE(read, theirs + kOurs);
    QVERIFY(!read.contains(QStringLiteral("--")));
    QCOMPARE(rewritten.notes.size(), notes);
}

QTEST_GUILESS_MAIN(TestEngineSwitches)
#include "tst_engine_switches.moc"
