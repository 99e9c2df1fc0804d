/*
 * Exercises the theme, language and location services against in-memory preferences and a scripted
 * geolocation source. Each test prepares the stored values, builds the service, runs its
 * coroutines to the end with runTask, and then compares the service's state with what was stored,
 * signalled or logged. Preferences are made afresh before a theme or language service is
 * constructed, because the services work on that shared store. The log is shared as well, so the
 * location tests look only at its newest record.
 */
#include "common/coro_test.h"
#include "common/memory_platform.h"
#include "desktop/language_service.h"
#include "desktop/location_service.h"
#include "desktop/theme_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Geolocation whose answers a test changes between calls through the public fields. The coroutines
// never await, so each finishes within the call, and the counters tell how often the service
// really asked.
class FakeGeolocation : public Geolocation
{
public:
    bool enabled = true;
    LocationPermission permission = LocationPermission::WhileInUse;
    LocationPermission afterRequest = LocationPermission::WhileInUse;
    int fixes = 0;
    int requests = 0;
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return enabled; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return permission; }
    QCoro::Task<LocationPermission> requestPermission() override
    {
        ++requests;
        co_return afterRequest;
    }
    QCoro::Task<GeoPosition> getCurrentPosition() override
    {
        ++fixes;
        GeoPosition p;
        // The counter is raised first, so the first fix has latitude 49.2 and the second 50.2,
        // each with its own timestamp. A cached answer can thus be told from a new one.
        p.latitude = 48.2 + fixes;
        p.longitude = 16.37;
        p.timestamp = QDateTime::fromSecsSinceEpoch(1700000000 + fixes, Qt::UTC);
        co_return p;
    }
};

// Gives the newest n messages, oldest of them first. With fewer than n in the history the start
// index is held at 0, so 2 records and n = 3 give both.
QStringList lastMessages(int n)
{
    QStringList out;
    const auto &h = appLogger().history();
    for (qsizetype i = qMax<qsizetype>(0, h.size() - n); i < h.size(); ++i)
        out << h[i].message;
    return out;
}

} // namespace

class TestAppServices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { appLogger().setConsoleOutput(false); }
    void themeLoading_data();
    void themeLoading();
    void themeToggleAndWrites();
    void languageStart_data();
    void languageStart();
    void languageChange();
    void locationCacheAndFailures();
    void locationPermission();
};

// Expected values are the numbers of the modes. A digit stored as text still counts, while 3 and
// the word "dark" fall back to 0.
void TestAppServices::themeLoading_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::addRow("none") << QVariant() << 0;
    QTest::addRow("dark") << QVariant(2) << 2;
    QTest::addRow("light as text digit") << QVariant(QStringLiteral("1")) << 1;
    QTest::addRow("out of range") << QVariant(3) << 0;
    QTest::addRow("other type") << QVariant(QStringLiteral("dark")) << 0;
}

void TestAppServices::themeLoading()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    auto *prefs = freshPreferences();
    // An invalid variant stands for a key that was never written.
    if (stored.isValid())
        prefs->setValue(QStringLiteral("theme_mode"), stored);
    ThemeService theme;
    // Construction only queues the load, so the mode is still 0 until the event loop runs, even in
    // the rows that end at 1 or 2.
    QCOMPARE(int(theme.themeMode()), 0); // loaded without waiting
    QTRY_COMPARE(int(theme.themeMode()), expected);
}

void TestAppServices::themeToggleAndWrites()
{
    auto *prefs = freshPreferences();
    ThemeService theme;
    // The stored mode's load, queued at construction, is over before the toggles.
    QCoreApplication::sendPostedEvents(&theme, QEvent::MetaCall);
    QSignalSpy spy(&theme, &ThemeService::changed);
    // From the initial System mode the toggle goes to Light, Dark and back to System, one signal
    // for each step.
    QVERIFY(runTask(theme.toggleTheme()));
    QCOMPARE(theme.themeMode(), ThemeMode::Light);
    QVERIFY(runTask(theme.toggleTheme()));
    QCOMPARE(theme.themeMode(), ThemeMode::Dark);
    QCOMPARE(prefs->value(QStringLiteral("theme_mode"), {}).toInt(), 2);
    QVERIFY(runTask(theme.toggleTheme()));
    QCOMPARE(theme.themeMode(), ThemeMode::System);
    QCOMPARE(spy.count(), 3);
    // With the key removed behind the service's back, a write would bring it back. Setting the
    // mode that is already current must therefore neither write nor signal.
    prefs->remove(QStringLiteral("theme_mode"));
    QVERIFY(runTask(theme.setThemeMode(ThemeMode::System)));
    QCOMPARE(spy.count(), 3);
    QVERIFY(!prefs->contains(QStringLiteral("theme_mode")));
}

// A stored language is looked at before the system list. An unsupported one gives "en" and stays
// stored, even if the system would offer "de". Otherwise the first supported system entry wins by
// its language part and is stored: "fr-FR", "de-AT" gives "de".
void TestAppServices::languageStart_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("storedAfter");
    QTest::addRow("stored de") << "de" << QStringList { "en-US" } << "de"
                               << "de";
    QTest::addRow("stored fr ignored") << "fr" << QStringList { "de-DE" } << "en"
                                       << "fr";
    QTest::addRow("system fr then de") << "" << QStringList { "fr-FR", "de-AT" } << "de"
                                       << "de";
    QTest::addRow("system fr only") << "" << QStringList { "fr-FR" } << "en"
                                    << "";
    QTest::addRow("system en-GB") << "" << QStringList { "en-GB", "de-DE" } << "en"
                                  << "en";
}

void TestAppServices::languageStart()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, system);
    QFETCH(QString, expected);
    QFETCH(QString, storedAfter);
    auto *prefs = freshPreferences();
    if (!stored.isEmpty())
        prefs->setValue(QStringLiteral("selected_locale"), stored);
    LanguageService language;
    // Replaced before initialize() runs, so the locales of the machine running the test play no
    // part.
    language.systemLocales = [system] { return system; };
    QVERIFY(runTask(language.initialize()));
    QCOMPARE(language.currentLanguage(), expected);
    QCOMPARE(prefs->string(QStringLiteral("selected_locale")), storedAfter);
}

// An unsupported language is refused quietly: the task completes, but the language stays and no
// signal comes. A supported one is taken over, stored and signalled once.
void TestAppServices::languageChange()
{
    auto *prefs = freshPreferences();
    LanguageService language;
    QSignalSpy spy(&language, &LanguageService::changed);
    QVERIFY(runTask(language.changeLocale(QStringLiteral("fr"))));
    QCOMPARE(language.currentLanguage(), QStringLiteral("en"));
    QCOMPARE(spy.count(), 0);
    QVERIFY(runTask(language.changeLocale(QStringLiteral("de"))));
    QCOMPARE(language.currentLanguage(), QStringLiteral("de"));
    QCOMPARE(prefs->string(QStringLiteral("selected_locale")), QStringLiteral("de"));
    QCOMPARE(spy.count(), 1);
    // A language without a display name of its own is shown by its code in capitals.
    QCOMPARE(LanguageService::getLocaleDisplayName(QStringLiteral("fr")), QStringLiteral("FR"));
    QCOMPARE(LanguageService::getLocaleDisplayName(QStringLiteral("de")), QStringLiteral("Deutsch"));
}

void TestAppServices::locationCacheAndFailures()
{
    auto geo = std::make_unique<FakeGeolocation>();
    // The service takes over ownership, so this pointer is good only as long as the service lives.
    FakeGeolocation *fake = geo.get();
    LocationService location(appLogger(), std::move(geo), false);
    QDateTime clock = QDateTime::currentDateTime();
    // The lambda reads the local variable by reference, so moving the variable forward moves the
    // service's time.
    location.now = [&clock] { return clock; };

    QSignalSpy spy(&location, &LocationService::changed);
    auto first = runTask(location.getCurrentLocation());
    // runTask wraps the answer: the first check is for the wrapper, the second for the position in
    // it.
    QVERIFY(first && *first);
    QCOMPARE(fake->fixes, 1);
    QCOMPARE(spy.count(), 1);

    // The fix carries a timestamp from 2023 while the clock starts at the present, so the cache's
    // age must be counted from the service's clock and not from the fix. At 299 seconds the cached
    // position still serves.
    clock = clock.addSecs(299);
    // Each cached answer is a copy: the cache keeps the fix's time.
    for (int answer = 0; answer < 2; ++answer) {
        auto cached = runTask(location.getCurrentLocation());
        QVERIFY(cached && *cached);
        QCOMPARE((*cached)->timestamp, (*first)->timestamp);
        QCOMPARE(location.cachedPosition()->timestamp, (*first)->timestamp);
    }
    QVERIFY((*first)->timestamp.isValid());
    QCOMPARE(fake->fixes, 1);
    QVERIFY(lastMessages(1).first().startsWith(QStringLiteral("Using cached location: ")));

    // This makes 300 seconds since the first fix, and a new one is fetched. The cached answers
    // given a second earlier did not renew the cache's age.
    clock = clock.addSecs(1);
    QVERIFY(runTask(location.getCurrentLocation()));
    QCOMPARE(fake->fixes, 2);

    location.setManualLocation(47.070714, 15.439504);
    QCOMPARE(lastMessages(1).first(), QStringLiteral("Manual location set: 47.070714, 15.439504"));
    // 400 seconds make the manual position too old to be answered from the cache, so the service
    // has to ask the source, which is now disabled.
    clock = clock.addSecs(400);
    fake->enabled = false;
    auto none = runTask(location.getCurrentLocation());
    QVERIFY(none && !*none);
    QCOMPARE(lastMessages(1).first(), QStringLiteral("Location services are disabled"));
    // The stale position stays for the system prompt.
    QCOMPARE(location.cachedPosition()->latitude, 47.070714);
}

// A permission denied forever ends the attempt without a request. A plain denial leads to one
// request, and the answer to that request decides.
void TestAppServices::locationPermission()
{
    auto geo = std::make_unique<FakeGeolocation>();
    FakeGeolocation *fake = geo.get();
    fake->permission = LocationPermission::DeniedForever;
    LocationService location(appLogger(), std::move(geo), false);
    auto none = runTask(location.getCurrentLocation());
    QVERIFY(none && !*none);
    QCOMPARE(fake->requests, 0);
    QCOMPARE(lastMessages(1).first(), QStringLiteral("Location permission denied forever"));

    fake->permission = LocationPermission::Denied;
    fake->afterRequest = LocationPermission::Denied;
    none = runTask(location.getCurrentLocation());
    QCOMPARE(fake->requests, 1);
    QCOMPARE(lastMessages(1).first(), QStringLiteral("Location permission denied"));
}

QTEST_MAIN(TestAppServices)
#include "tst_app_services.moc"
