/*
 * Checks the settings dialog's pure calculations: its width for a given screen, the parsing of a
 * typed location, and the text shown for a coordinate. Each test reads its rows from the matching
 * data function and calls one static function, so there is no state to prepare and no order to
 * keep.
 */
#include "desktop/settings_rules.h"

#include <QTest>

// Lets the enum be held in a QVariant, which the columns of a test table need.
Q_DECLARE_METATYPE(SettingsRules::ManualLocation::Fault)

class TestSettingsRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dialogWidth_data();
    void dialogWidth();
    void manualLocation_data();
    void manualLocation();
    void shortestDecimal_data();
    void shortestDecimal();
};

// A narrow screen is used whole; otherwise the content takes 85 percent, held between 600 and
// 1100. So 650 gives 552.5 and is raised to 600, 1000 gives 850, and 2000 gives 1700 and is cut to
// 1100.
void TestSettingsRules::dialogWidth_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("fullWidth");
    QTest::addColumn<int>("content");
    QTest::addRow("narrow screen: whole width") << 500 << true << 500;
    QTest::addRow("599 is still narrow") << 599 << true << 599;
    QTest::addRow("650: at least 600") << 650 << false << 600;
    // The row name is a printf format, so a percent sign has to be doubled.
    QTest::addRow("1000: 85 %%") << 1000 << false << 850;
    QTest::addRow("2000: at most 1100") << 2000 << false << 1100;
}

void TestSettingsRules::dialogWidth()
{
    QFETCH(int, screen);
    QFETCH(bool, fullWidth);
    QFETCH(int, content);
    const auto w = SettingsRules::dialogWidth(screen);
    QCOMPARE(w.fullWidth, fullWidth);
    QCOMPARE(w.contentWidth, content);
}

void TestSettingsRules::manualLocation_data()
{
    QTest::addColumn<QString>("lat");
    QTest::addColumn<QString>("lng");
    QTest::addColumn<QString>("error");
    QTest::addColumn<SettingsRules::ManualLocation::Fault>("fault");
    const QString number = QStringLiteral("Please enter valid numbers for latitude and longitude");
    const QString range
        = QStringLiteral("Latitude must be between -90 and 90, longitude between -180 and 180");
    using Fault = SettingsRules::ManualLocation::Fault;
    // Both limits belong to the valid range, whereas 90.0001 is already outside it.
    QTest::addRow("bounds are accepted") << "90"
                                         << "-180" << QString() << Fault::none;
    QTest::addRow("white space around") << " 47.070714 "
                                        << "\t15.439504" << QString() << Fault::none;
    QTest::addRow("just above 90") << "90.0001"
                                   << "0" << range << Fault::outOfRange;
    QTest::addRow("longitude below -180") << "0"
                                          << "-180.5" << range << Fault::outOfRange;
    QTest::addRow("decimal comma") << "47,07"
                                   << "15.4" << number << Fault::notNumber;
    QTest::addRow("no number") << "Graz"
                               << "15.4" << number << Fault::notNumber;
    QTest::addRow("empty") << ""
                           << "15.4" << number << Fault::notNumber;
    // Qt reads "inf" as a number, so it takes a check of its own to count it as not a number here.
    QTest::addRow("not finite") << "inf"
                                << "15.4" << number << Fault::notNumber;
}

void TestSettingsRules::manualLocation()
{
    QFETCH(QString, lat);
    QFETCH(QString, lng);
    QFETCH(QString, error);
    QFETCH(SettingsRules::ManualLocation::Fault, fault);
    const auto parsed = SettingsRules::parseManualLocation(lat, lng);
    QCOMPARE(parsed.error, error);
    QCOMPARE(parsed.fault, fault);
    // Only accepted input has coordinates to compare; for the other rows the error text and the
    // fault say it all.
    if (parsed.ok()) {
        QCOMPARE(parsed.latitude, lat.trimmed().toDouble());
        QCOMPARE(parsed.longitude, lng.trimmed().toDouble());
    }
}

// Whole numbers keep one decimal, so 90 is shown as "90.0". A value such as 47.07 has no exact
// binary form, and the text must not show the stray digits.
void TestSettingsRules::shortestDecimal_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addRow("whole number") << 90.0 << "90.0";
    QTest::addRow("negative whole") << -180.0 << "-180.0";
    QTest::addRow("short") << 47.07 << "47.07";
    QTest::addRow("six decimals") << 15.439504 << "15.439504";
}

void TestSettingsRules::shortestDecimal()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(SettingsRules::shortestDecimal(value), text);
}

QTEST_MAIN(TestSettingsRules)
#include "tst_settings_rules.moc"
