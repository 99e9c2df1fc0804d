// The settings dialog against a health stub on loopback: the task-server
// address as typed, its test, the manual location with its range checks
// and the width the dialog takes on screens of three sizes.
#include "common/coro_test.h"
#include "fakes/scripted_http_server.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "desktop/language_service.h"
#include "desktop/location_service.h"
#include "desktop/settings_rules.h"
#include "plugins/plugin_manager.h"
#include "ui/settings/location_settings_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/compact_language_selector.h"
#include "ui/widgets/small_widgets.h"
#include "workflows/orvix_service.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

// Each data row gets its own app, stores and health server. Most tests open the settings dialog
// through openDialog, while the range test builds the location dialog directly; either way
// m_window is the owner at the top and deletes the dialogs with it.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { appLogger().setConsoleOutput(false); }
    void init();
    void cleanup();
    void customAddressStoredAsTypedAndTested();
    void manualLocationRange_data();
    void manualLocationRange();
    void widthFollowsTheScreen_data();
    void widthFollowsTheScreen();
    void languageSelectorChangesTheLanguage();
    void germanSchedulerAndLocationTexts();

private:
    SettingsDialog *openDialog(int width);

    std::unique_ptr<ScriptedHttpServer> m_health;
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<LanguageService> m_language;
    std::unique_ptr<DovrelAIApp> m_app;
    std::unique_ptr<QWidget> m_window;
};

// Fresh stores go in before the app is built, so a server address or position saved by one row
// cannot reach the next.
void TestSettingsDialog::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    m_health = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_health->listen());
    m_plugins = std::make_unique<PluginManager>();
    QVERIFY(runTask(m_plugins->loadPlugin(std::make_shared<PalvaneAIPlugin>())).value_or(false));
    m_language = std::make_unique<LanguageService>();
    m_app = std::make_unique<DovrelAIApp>(*m_plugins, *m_language);
    // The range test expects no cached position after a refused entry, so nothing else may supply
    // one in the background.
    m_app->startLocationFix = false;
}

void TestSettingsDialog::cleanup()
{
    // The locale is set through a static call and would outlast the test; later tests look for
    // English texts.
    AppLocalizations::setCurrentLocale(QLocale(QLocale::English));
    // The dialogs use the app and the language service, so their window is deleted before either
    // of them.
    m_window.reset();
    m_app.reset();
    m_plugins.reset();
    m_language.reset();
    m_health.reset();
}

SettingsDialog *TestSettingsDialog::openDialog(int width)
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(width, 900);
    m_window->show();
    SettingsDialog::Hooks hooks;
    // The selector hook captures this plain pointer. That holds because cleanup deletes the
    // window, and with it the dialog, before the language service.
    LanguageService *language = m_language.get();
    hooks.makeLanguageSelector
        = [language](QWidget *parent) -> QWidget * { return new CompactLanguageSelector(*language, parent); };
    auto *dialog = new SettingsDialog(*m_app, std::move(hooks), m_window.get());
    // Passing the width in makes the layout independent of the screen the test runs on. It is set
    // before the dialog is first shown.
    dialog->fitToScreenWidth(width);
    dialog->show();
    return dialog;
}

void TestSettingsDialog::customAddressStoredAsTypedAndTested()
{
    m_health->route("GET", "/api/health", FakeReply::json(R"({"status":"ok"})"));
    SettingsDialog *dialog = openDialog(900);
    WorkflowSchedulerSettingsSection *section = dialog->schedulerSection();
    // isVisible() is true only when the parents are shown too, so these checks rely on openDialog
    // having shown the dialog.
    QVERIFY(!section->urlField()->isVisible());
    section->customChoice()->click();
    QVERIFY(section->urlField()->isVisible());

    // Every keystroke is stored, exactly as typed.
    const QString typed = m_health->baseUrl() + QStringLiteral("/api");
    QTest::keyClicks(section->urlField(), typed);
    // Comparing with a filled optional also fails when nothing was stored.
    QCOMPARE(m_app->orvixService().customServerUrl(), std::optional<QString>(typed));

    section->testButton()->click();
    // The test only starts with the click: the section must already report that it is testing, and
    // the result is waited for afterwards.
    QVERIFY(section->isTesting());
    // Ten seconds, in place of the five that QTRY_VERIFY allows by default.
    QTRY_VERIFY_WITH_TIMEOUT(!section->isTesting(), 10000);
    QVERIFY(section->testResult()->isVisible());
    QVERIFY(section->testResult()->property("success").toBool());
    QVERIFY(!m_health->requests().isEmpty());
    // The typed address already ends in /api, yet the request must go to /api/health and not to
    // /api/api/health. The stored text keeps its ending all the same.
    QCOMPARE(m_health->requests().last().path, QByteArray("/api/health"));

    // A server that fails its health check is reported as such.
    m_health->clearRoutes();
    // The earlier route is cleared first, so that the 503 reply is the one left to answer. The
    // same label must then switch its success property from true to false.
    m_health->route("GET", "/api/health", FakeReply::json(R"({"detail":"down"})", 503));
    section->testButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!section->isTesting(), 10000);
    QVERIFY(!section->testResult()->property("success").toBool());
    QVERIFY(!section->testResult()->text().isEmpty());

    // Back to the default server: the custom address is dropped.
    section->defaultChoice()->click();
    // Dropped means no value at all, not an empty string.
    QCOMPARE(m_app->orvixService().customServerUrl(), std::nullopt);
}

void TestSettingsDialog::manualLocationRange_data()
{
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<bool>("saved");
    QTest::addRow("inside") << "47.070714"
                            << "15.439504" << true;
    // Both limits are part of the range: -90 and 180 must be saved.
    QTest::addRow("edges") << "-90"
                           << "180" << true;
    // One value out of range is enough to refuse the entry; the longitude of 15 is valid here.
    QTest::addRow("latitude too far north") << "90.5"
                                            << "15" << false;
    QTest::addRow("longitude too far west") << "47"
                                            << "-180.01" << false;
    QTest::addRow("not a number") << "north"
                                  << "15" << false;
    // Empty fields are refused with an error text, not taken as a wish to clear the location.
    QTest::addRow("empty") << ""
                           << "" << false;
}

void TestSettingsDialog::manualLocationRange()
{
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(bool, saved);
    m_window = std::make_unique<QWidget>();
    auto *dialog = new LocationSettingsDialog(*m_app, m_window.get());
    dialog->show();
    dialog->latitudeField()->setText(latitude);
    dialog->longitudeField()->setText(longitude);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // Read straight after the click without waiting, so saving has to be finished when the click
    // handler returns.
    const std::optional<GeoPosition> &position = m_app->locationService().cachedPosition();
    QCOMPARE(position.has_value(), saved);
    // The error label is empty exactly when the position was saved, so a refusal without a message
    // fails too.
    QCOMPARE(dialog->errorLabel()->text().isEmpty(), saved);
    if (saved) {
        QCOMPARE(position->latitude, latitude.toDouble());
        QCOMPARE(position->longitude, longitude.toDouble());
    }
}

void TestSettingsDialog::widthFollowsTheScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("content");
    QTest::addRow("phone width: all of it") << 500 << 500;
    // 85 % of 650 is 552.5, which is raised to 600. The doubled percent sign is there because
    // addRow takes a printf format.
    QTest::addRow("650: 85 %% held at 600") << 650 << 600;
    // 85 % of 2000 is 1700, which is cut to 1100.
    QTest::addRow("2000: 85 %% held at 1100") << 2000 << 1100;
}

void TestSettingsDialog::widthFollowsTheScreen()
{
    QFETCH(int, screen);
    QFETCH(int, content);
    SettingsDialog *dialog = openDialog(screen);
    const SettingsRules::DialogWidth rule = SettingsRules::dialogWidth(screen);
    QCOMPARE(rule.contentWidth, content);
    QVERIFY(dialog->content()->width() <= content);
    // The laid-out content may be up to 40 px narrower than the rule says: for 600, widths from
    // 560 to 600 pass.
    QVERIFY(dialog->content()->width() >= content - 40);
    if (screen < 600)
        QCOMPARE(dialog->width(), screen);
    // The dialogs' one margin, the title's text in line with the sections'.
    const auto textLeft
        = [dialog](const QLabel *label) { return label->mapTo(dialog, label->contentsRect().topLeft()).x(); };
    const auto *title = dialog->findChild<QLabel *>(QStringLiteral("settingsTitle"));
    QLabel *section = nullptr;
    // The heading is found by its English text, so this test depends on the locale that cleanup
    // restores. If several labels match, the last one is taken.
    for (QLabel *label : dialog->content()->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Location"))
            section = label;
    }
    QVERIFY(title && section);
    // textLeft maps the text's left edge into the dialog's coordinates, so labels with different
    // parents can be compared. The wait gives the layout time to settle before the plain
    // comparison that follows.
    QTRY_COMPARE(textLeft(title), SmallWidgets::dialogMargins().left());
    QCOMPARE(textLeft(section), textLeft(title));
    // In a 900 px window the body holds every section without scrolling.
    const QWidget *viewport = dialog->content()->parentWidget();
    // Content whose minimum height fits into its parent needs no scrolling. Both heights are
    // printed on failure.
    QTRY_VERIFY2(viewport->height() >= dialog->content()->minimumSizeHint().height(),
        qPrintable(QStringLiteral("body %1 px for %2 px of sections")
                       .arg(viewport->height())
                       .arg(dialog->content()->minimumSizeHint().height())));
}

void TestSettingsDialog::languageSelectorChangesTheLanguage()
{
    SettingsDialog *dialog = openDialog(900);
    // Found by type; it exists because openDialog's hook creates it.
    auto *selector = dialog->findChild<CompactLanguageSelector *>();
    QVERIFY(selector);
    QVERIFY(selector->text().endsWith(QStringLiteral("EN")));
    QAction *german = selector->languageMenu()->findChild<QAction *>(QStringLiteral("language_de"));
    QVERIFY(german);
    QVERIFY(german->text().endsWith(QStringLiteral("Deutsch")));
    // What the dialog shows, by the language it is in.
    const auto shown = [dialog] {
        QStringList texts;
        // The texts are gathered anew on each call. Of the model row only the first line counts,
        // and hidden labels are left out below.
        texts << dialog->windowTitle() << dialog->closeButton()->text()
              << dialog->toolMessagesSwitch()->text()
              << dialog->modelRow()->text().section(QLatin1Char('\n'), 0, 0)
              << dialog->schedulerSection()->defaultChoice()->text();
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->isVisible())
                texts << label->text();
        }
        return texts;
    };
    const QStringList english = shown();
    for (const char *text : { "Settings", "Close", "LLM Configuration", "Language", "Show Tool Messages",
             "Display MCP tool execution messages in chat for debugging", "Default Server (Dovrel)" })
        QVERIFY2(english.contains(QLatin1String(text)), text);
    // Triggering the action stands for the user's choice in the menu. The change may finish later,
    // so the language and the selector's text are waited for.
    german->trigger();
    QTRY_COMPARE(m_language->currentLanguage(), QStringLiteral("de"));
    QTRY_VERIFY(selector->text().endsWith(QStringLiteral("DE")));
    // The open dialog follows at once.
    const QStringList inGerman = shown();
    // These literals contain umlauts and are decoded as UTF-8; QLatin1String would turn each
    // umlaut into two wrong characters.
    for (const char *text :
        { "Einstellungen", "Schließen", "LLM-Konfiguration", "Sprache", "Tool-Nachrichten anzeigen",
            "MCP-Tool-Ausführungsnachrichten im Chat zur Fehlerbehebung anzeigen",
            "Standardserver (Dovrel)" })
        QVERIFY2(inGerman.contains(QString::fromUtf8(text)), text);
    // The list is searched for whole entries, so an English word inside a longer text does not
    // count.
    for (const char *text : { "Settings", "Close", "Language", "Show Tool Messages" })
        QVERIFY2(!inGerman.contains(QLatin1String(text)), text);
    selector->languageMenu()->findChild<QAction *>(QStringLiteral("language_en"))->trigger();
    // The whole list must match the first one, order included, so a text that stayed German or a
    // label that went missing fails here.
    QTRY_COMPARE(shown(), english);
}

// Both languages are set before the dialog is built, so this checks texts created in German, where
// the test above switches a dialog that is already open.
void TestSettingsDialog::germanSchedulerAndLocationTexts()
{
    // As the shell does: the language service and the application's texts both German.
    QVERIFY(runTask(m_language->changeLocale(QStringLiteral("de"))));
    AppLocalizations::setCurrentLocale(QLocale(QLocale::German));
    SettingsDialog *dialog = openDialog(900);
    WorkflowSchedulerSettingsSection *section = dialog->schedulerSection();
    QCOMPARE(section->defaultChoice()->text(), QStringLiteral("Standardserver (Dovrel)"));
    QCOMPARE(section->testButton()->text(), QStringLiteral("Verbindung testen"));
    QCOMPARE(section->urlField()->toolTip(), QStringLiteral("Server-URL (z. B. http://localhost:8000)"));
    QVERIFY(
        dialog->locationRow()->text().startsWith(QStringLiteral("Mein Standort\nStandort nicht verfügbar")));

    // The location dialog is a child of the settings dialog, so it is deleted along with it.
    auto *location = new LocationSettingsDialog(*m_app, dialog);
    location->show();
    QCOMPARE(location->windowTitle(), QStringLiteral("Standorteinstellungen"));
    QCOMPARE(location->refreshButton()->text(), QStringLiteral("GPS-Standort aktualisieren"));
    QCOMPARE(location->saveButton()->text(), QStringLiteral("Manuellen Standort speichern"));
    bool closeFound = false;
    for (QPushButton *button : location->findChildren<QPushButton *>())
        closeFound = closeFound || button->text() == QStringLiteral("Schließen");
    QVERIFY(closeFound);

    // Both refusals of a manual entry, in German.
    location->latitudeField()->setText(QStringLiteral("91"));
    location->longitudeField()->setText(QStringLiteral("15"));
    QTest::mouseClick(location->saveButton(), Qt::LeftButton);
    QCOMPARE(location->errorLabel()->text(),
        QStringLiteral(
            "Der Breitengrad muss zwischen -90 und 90 liegen, der Längengrad zwischen -180 und 180"));
    // A decimal comma does not count as a number even in German: 47,07 must bring the other
    // message, which replaces the range error from the first click.
    location->latitudeField()->setText(QStringLiteral("47,07"));
    QTest::mouseClick(location->saveButton(), Qt::LeftButton);
    QCOMPARE(location->errorLabel()->text(),
        QStringLiteral("Bitte geben Sie gültige Zahlen für Breiten- und Längengrad ein"));
    // Neither refused entry may leave a position behind.
    QVERIFY(!m_app->locationService().cachedPosition().has_value());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
