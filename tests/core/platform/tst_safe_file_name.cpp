/*
 * Runs tables of hostile and awkward names through the two entry points that reduce a name to a
 * single file name. One gives an optional that is empty when nothing usable is left, the other
 * puts a fallback in its place; the first test holds both to the same expectation. The second test
 * takes overlong names and checks properties of the result, such as its size in bytes and its
 * ending, instead of the exact text.
 */
#include "core/platform/safe_file_name.h"

#include <QTest>

// Names from outside, each reduced to one plain last part that a file system
// takes; the shapes a server or a model has used to write elsewhere.
class TestSafeFileName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reducesToOneSafeLastPart_data();
    void reducesToOneSafeLastPart();
    void longNamesKeepTheirExtensionWithinTheLimit_data();
    void longNamesKeepTheirExtensionWithinTheLimit();
};

void TestSafeFileName::reducesToOneSafeLastPart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // "-": nothing left, the fallback
    const auto row = [](const char *tag, const QString &name, const QString &expected) {
        QTest::newRow(tag) << name << expected;
    };
    row("plain", QStringLiteral("report.pdf"), QStringLiteral("report.pdf"));
    row("one level up", QStringLiteral("../x"), QStringLiteral("x"));
    row("two levels up", QStringLiteral("../../x"), QStringLiteral("x"));
    row("autostart entry", QStringLiteral("../.config/autostart/x.desktop"), QStringLiteral("x.desktop"));
    row("absolute", QStringLiteral("/etc/cron.d/job"), QStringLiteral("job"));
    row("backslashes", QStringLiteral("..\\..\\Startup\\run.bat"), QStringLiteral("run.bat"));
    row("drive and backslash", QStringLiteral("C:\\x"), QStringLiteral("x"));
    // A leading drive is cut off even with no separator after it. In the next row the colon
    // follows a longer name, so it becomes "_" and the rest stays.
    row("drive without backslash", QStringLiteral("C:x.txt"), QStringLiteral("x.txt"));
    row("data stream", QStringLiteral("a.txt:hidden"), QStringLiteral("a.txt_hidden"));
    // Control characters vanish instead of turning into "_". The literal is split after \x01
    // because the "c" that follows is a hex digit and would be read as part of the escape.
    row("control characters",
        QStringLiteral("a\nb\r\t\x01"
                       "c.txt"),
        QStringLiteral("abc.txt"));
    // U+202E makes the text after it draw from right to left, so this name would look like
    // "photoexe.jpg" while being an .exe.
    row("direction override", QStringLiteral("photo\u202Egpj.exe"), QStringLiteral("photogpj.exe"));
    // One "_" for each refused character: one for "<", two for ">|", three for the run before
    // ".txt".
    row("characters Windows refuses", QStringLiteral("a<b>|c?*\".txt"), QStringLiteral("a_b__c___.txt"));
    // Drawn like separators and dots, read like a path: cut like one.
    row("division slashes", QStringLiteral("..\u2215..\u2215x.txt"), QStringLiteral("x.txt"));
    row("fullwidth dots and slashes", QStringLiteral("\uFF0E\uFF0E\uFF0F\uFF0E\uFF0E\uFF0Fx.txt"),
        QStringLiteral("x.txt"));
    row("fraction slash and big solidus", QStringLiteral("a\u2044..\u29F8b.txt"), QStringLiteral("b.txt"));
    row("reverse solidus look-alikes", QStringLiteral("..\uFE68..\uFF3C..\u2216run.bat"),
        QStringLiteral("run.bat"));
    // Look-alike dots count as dots, so this is ".." and nothing remains.
    row("look-alike dot-dot", QStringLiteral("\uFF0E\uFF0E"), QStringLiteral("-"));
    row("two dot leader", QStringLiteral("\u2025"), QStringLiteral("-"));
    // Two leading dots are taken off, while the single one of ".env" below is part of the name and
    // stays.
    row("leading dot-dot", QStringLiteral("..hidden"), QStringLiteral("hidden"));
    row("dot file stays", QStringLiteral(".env"), QStringLiteral(".env"));
    row("trailing dots and blanks", QStringLiteral("  name.txt. . "), QStringLiteral("name.txt"));
    // Windows reserves device names with an extension as well, so the "_" goes in front and the
    // extension is left alone.
    row("device name", QStringLiteral("CON.txt"), QStringLiteral("_CON.txt"));
    row("console input", QStringLiteral("CONIN$"), QStringLiteral("_CONIN$"));
    row("console output, small letters", QStringLiteral("conout$.log"), QStringLiteral("_conout$.log"));
    // Windows takes the superscripts one, two and three as port digits; the superscript four
    // further down is not among them, and that name stays as it is.
    row("port with superscript one", QStringLiteral("COM\u00B9"), QStringLiteral("_COM\u00B9"));
    row("port with superscript two, extension", QStringLiteral("com\u00B2.txt"),
        QStringLiteral("_com\u00B2.txt"));
    row("port with superscript three", QStringLiteral("Com\u00B3"), QStringLiteral("_Com\u00B3"));
    row("printer port with superscript one, extension", QStringLiteral("LPT\u00B9.txt"),
        QStringLiteral("_LPT\u00B9.txt"));
    row("printer port with superscript two", QStringLiteral("lpt\u00B2"), QStringLiteral("_lpt\u00B2"));
    row("printer port with superscript three", QStringLiteral("LPT\u00B3.tar.gz"),
        QStringLiteral("_LPT\u00B3.tar.gz"));
    row("superscript four is no port", QStringLiteral("COM\u2074"), QStringLiteral("COM\u2074"));
    // The cut to 255 bytes leaves a device's name, or dots to lead with:
    // the rules hold on the name as it ends up.
    row("device name left by the cut",
        QStringLiteral("CON") + QString(300, QLatin1Char(' ')) + QStringLiteral("y"), QStringLiteral("_CON"));
    // Too long at 308 bytes: with 4 kept for ".txt", the stem is cut to 251, "CON" and 248 blanks.
    // Trimming the blanks leaves "CON", so the device check has to come after the cut.
    row("device name and extension left by the cut",
        QStringLiteral("CON") + QString(300, QLatin1Char(' ')) + QStringLiteral("y.txt"),
        QStringLiteral("_CON.txt"));
    // U+3000 takes three bytes in UTF-8, so 90 of them are 270 bytes and exceed the limit although
    // the name has fewer than 100 characters.
    row("device name left by the cut of wide blanks",
        QStringLiteral("aux") + QString(90, QChar(0x3000)) + QStringLiteral("z.log"),
        QStringLiteral("_aux.log"));
    // The cut stem trims down to ".", which with ".txt" gives "..txt"; the two leading dots then
    // go and "txt" is left.
    row("dot-dot left by the cut",
        QStringLiteral(". ") + QString(300, QLatin1Char(' ')) + QStringLiteral("y.txt"),
        QStringLiteral("txt"));
    row("unicode kept", QStringLiteral("Überblick – 年.csv"), QStringLiteral("Überblick – 年.csv"));
    row("empty", QString(), QStringLiteral("-"));
    row("blanks", QStringLiteral("   "), QStringLiteral("-"));
    row("dot", QStringLiteral("."), QStringLiteral("-"));
    row("dot-dot", QStringLiteral(".."), QStringLiteral("-"));
    row("dots", QStringLiteral("../.."), QStringLiteral("-"));
    // The last part is what follows the final separator, here nothing; the folder's name is not
    // used in its place.
    row("folder", QStringLiteral("folder/"), QStringLiteral("-"));
    row("only a drive", QStringLiteral("C:"), QStringLiteral("-"));
    row("only control characters", QStringLiteral("\x01\x02\n"), QStringLiteral("-"));
}

void TestSafeFileName::reducesToOneSafeLastPart()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const std::optional<QString> reduced = SafeFileName::reduce(name);
    // "-" stands for an empty optional. This works as long as no row expects a real name of "-".
    QCOMPARE(reduced.value_or(QStringLiteral("-")), expected);
    QCOMPARE(SafeFileName::of(name, QStringLiteral("fallback.bin")),
        expected == QLatin1String("-") ? QStringLiteral("fallback.bin") : expected);
    // Without a second argument the fallback is "download".
    QCOMPARE(SafeFileName::of(name), expected == QLatin1String("-") ? QStringLiteral("download") : expected);
}

void TestSafeFileName::longNamesKeepTheirExtensionWithinTheLimit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::newRow("10,000 characters")
        << QString(10000, QLatin1Char('a')) + QStringLiteral(".pdf") << QStringLiteral(".pdf");
    // Only the last extension is kept when the name is cut: ".gz", not ".tar.gz".
    QTest::newRow("10,000 characters behind folders")
        << QStringLiteral("../../") + QString(10000, QLatin1Char('b')) + QStringLiteral(".tar.gz")
        << QStringLiteral(".gz");
    // Three bytes each in UTF-8, and four for the pairs: never cut inside one.
    QTest::newRow("wide characters") << QString(3000, QChar(0x5E74)) + QStringLiteral(".txt")
                                     << QStringLiteral(".txt");
    // Each character is a surrogate pair, two QChars and four bytes: 63 of them fill 252 of the
    // 255 bytes, and a 64th would not fit.
    QTest::newRow("surrogate pairs") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(500) << QString();
    QTest::newRow("no extension") << QString(10000, QLatin1Char('c')) << QString();
    // Cut right after dots: the name would end in them.
    QTest::newRow("dots at the cut") << QString(253, QLatin1Char('a')) + QStringLiteral("..")
            + QString(20, QLatin1Char('b'))
                                     << QString();
}

void TestSafeFileName::longNamesKeepTheirExtensionWithinTheLimit()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    const QString reduced = SafeFileName::of(name);
    QVERIFY2(reduced.toUtf8().size() <= SafeFileName::MaxBytes, qPrintable(QString::number(reduced.size())));
    // The result must also use the room it has. Whole characters of up to four bytes can leave
    // three bytes unused, so 252 is the least that passes with a limit of 255.
    QVERIFY(reduced.toUtf8().size() > SafeFileName::MaxBytes - 4);
    // Rows without an extension pass an empty text, which every name ends with, so this check says
    // nothing for them.
    QVERIFY(reduced.endsWith(extension));
    // Whole characters only: the text survives a round trip through UTF-8.
    QCOMPARE(QString::fromUtf8(reduced.toUtf8()), reduced);
    QVERIFY(!reduced.contains(QLatin1Char('/')));
    // In the row with dots at the cut, 253 letters and two dots make exactly 255 bytes, so a plain
    // cut would end in dots. Windows drops trailing dots and blanks, which would change the name.
    QVERIFY2(!reduced.endsWith(QLatin1Char('.')) && !reduced.back().isSpace(), qPrintable(reduced.right(8)));
    // Reducing a reduced name changes nothing, so a name may pass through here more than once.
    QCOMPARE(SafeFileName::of(reduced), reduced);
}

QTEST_MAIN(TestSafeFileName)
#include "tst_safe_file_name.moc"
