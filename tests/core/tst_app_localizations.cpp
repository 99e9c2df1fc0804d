#include "core/app_localizations.h"

#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

using TextOf = std::function<QString(const AppLocalizations &)>;

// What a screen does: the object's text, or its own English text without one.
QString screenText(const TextOf &text, const QString &englishAtCallSite)
{
    const AppLocalizations *l10n = AppLocalizations::of();
    return l10n ? text(*l10n) : englishAtCallSite;
}

// Texts without arguments go to check; those with arguments are covered by
// the rows of texts().
template <typename Check>
void checkText(const Check &check, const char *name, QString (AppLocalizations::*text)() const)
{
    check(name, text);
}

template <typename Check, typename... Args>
void checkText(const Check &, const char *, QString (AppLocalizations::*)(Args...) const)
{
}

} // namespace

Q_DECLARE_METATYPE(TextOf)

class TestAppLocalizations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { AppLocalizations::setCurrentLocale(QLocale(QLocale::English)); }

    void lookupByLanguage_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("settings");

        QTest::addRow("de") << QLocale(QLocale::German) << true << "de"
                            << "Einstellungen";
        QTest::addRow("de-AT, country ignored") << QLocale(QLocale::German, QLocale::Austria) << true << "de"
                                                << "Einstellungen";
        QTest::addRow("en-US") << QLocale(QLocale::English, QLocale::UnitedStates) << true << "en"
                               << "Settings";
        QTest::addRow("en-GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << true << "en"
                               << "Settings";
        QTest::addRow("fr-FR") << QLocale(QLocale::French, QLocale::France) << false << QString()
                               << "Settings";
        QTest::addRow("es-ES") << QLocale(QLocale::Spanish, QLocale::Spain) << false << QString()
                               << "Settings";
        QTest::addRow("C") << QLocale::c() << false << QString() << "Settings";
    }

    void lookupByLanguage()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, supported);
        QFETCH(QString, localeName);
        QFETCH(QString, settings);

        QCOMPARE(AppLocalizations::delegate().isSupported(locale), supported);
        AppLocalizations::setCurrentLocale(locale);
        const AppLocalizations *l10n = AppLocalizations::of();
        QCOMPARE(l10n != nullptr, supported);
        if (l10n) {
            QCOMPARE(l10n->localeName(), localeName);
            QCOMPARE(&AppLocalizations::delegate().load(locale), l10n);
            QCOMPARE(&lookupAppLocalizations(locale), l10n);
        }
        // Without an object the screen falls back to its English text.
        QCOMPARE(screenText(&AppLocalizations::settings, QStringLiteral("Settings")), settings);
    }

    void unsupportedLookupNamesTheLocale()
    {
        try {
            lookupAppLocalizations(QLocale(QLocale::French, QLocale::France));
            QFAIL("lookup of French did not fail");
        } catch (const std::invalid_argument &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("fr_FR")), e.what());
        }
    }

    void delegateDeclaresGermanThenEnglish()
    {
        const QList<QLocale> locales = AppLocalizations::supportedLocales();
        QCOMPARE(locales.size(), 2);
        QCOMPARE(locales.at(0).language(), QLocale::German);
        QCOMPARE(locales.at(1).language(), QLocale::English);
        QVERIFY(!AppLocalizations::delegate().shouldReload(AppLocalizations::delegate()));
    }

    void traceLogEntriesDifferOnlyInGerman()
    {
        const AppLocalizations &en = lookupAppLocalizations(QLocale(QLocale::English));
        const AppLocalizations &de = lookupAppLocalizations(QLocale(QLocale::German));
        QCOMPARE(en.traceDebugLogsTooltip(), QStringLiteral("Trace / Debug Logs"));
        QCOMPARE(en.traceDebugLogs(), QStringLiteral("Trace / Debug Logs"));
        QCOMPARE(de.traceDebugLogsTooltip(), QStringLiteral("Trace- / Ausführungsprotokolle anzeigen"));
        QCOMPARE(de.traceDebugLogs(), QStringLiteral("Trace- / Ausführungsprotokolle"));
    }

    void texts_data()
    {
        QTest::addColumn<TextOf>("text");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");

        const auto row = [](const char *name, TextOf text, const char *en, const char *de) {
            QTest::addRow("%s", name) << text << QString::fromUtf8(en) << QString::fromUtf8(de);
        };
        row("theme", &AppLocalizations::theme, "Theme", "Design");
        row("llm2Title", &AppLocalizations::llm2Title, "LLM 2 (SLM/Local)", "LLM 2 (SLM/Lokal)");
        row("same in both", &AppLocalizations::workflows, "Workflows", "Workflows");
        row("keyword-named delete", &AppLocalizations::deleteLabel, "Delete", "Löschen");
        row("keyword-named private", &AppLocalizations::privateLabel, "Private", "Privat");
        row("quoted", &AppLocalizations::quickSuggestionsDescription,
            "Click the \"Suggestions & Tools\" button in the toolbar for ready-to-use prompts",
            "Klicken Sie auf die Schaltfläche \"Vorschläge & Werkzeuge\" in der Symbolleiste "
            "für vorgefertigte Eingabeaufforderungen");
        row(
            "error", [](const AppLocalizations &l) { return l.errorMessage("timeout %1"); },
            "Error: timeout %1", "Fehler: timeout %1");
        row(
            "workflow failure",
            [](const AppLocalizations &l) { return l.failedToExecuteWorkflow("HTTP 500"); },
            "Failed to execute workflow: HTTP 500", "Fehler beim Ausführen des Workflows: HTTP 500");
        row(
            "delete skill", [](const AppLocalizations &l) { return l.deleteSkillConfirmation("Charts"); },
            "Delete skill \"Charts\" from server?", "Skill \"Charts\" vom Server löschen?");
        row(
            "required tools", [](const AppLocalizations &l) { return l.requiredTools(4, 12); },
            "Required tools (4/12)", "Erforderliche Werkzeuge (4/12)");
        row(
            "tools selected", [](const AppLocalizations &l) { return l.toolsSelected(0); },
            "0 tool(s) selected", "0 Werkzeuge ausgewählt");
        row("close", &AppLocalizations::close, "Close", "Schließen");
        row(
            "server address label",
            [](const AppLocalizations &l) { return l.serverUrlExample("http://localhost:8000"); },
            "Server URL (e.g. http://localhost:8000)", "Server-URL (z. B. http://localhost:8000)");
        row(
            "manual location saved",
            [](const AppLocalizations &l) { return l.manualLocationSaved("47.07", "90.0"); },
            "Manual location saved: 47.07, 90.0", "Manueller Standort gespeichert: 47.07, 90.0");
        row(
            "could not open", [](const AppLocalizations &l) { return l.couldNotOpen("report.pdf"); },
            "Could not open: report.pdf", "Konnte nicht geöffnet werden: report.pdf");
        row("help category with emoji", &AppLocalizations::helpCategory, "❓ Help", "❓ Hilfe");
        row("lower-case delete workflow", &AppLocalizations::deleteWorkflowTooltip, "Delete workflow",
            "Workflow löschen");
        row("editor not available", &AppLocalizations::workflowEditorNotAvailable,
            "The workflow editor is not available yet.", "Der Workflow-Editor ist noch nicht verfügbar.");
        row("remember me", &AppLocalizations::rememberMe, "Remember me", "Passwort merken");
        row("valid email", &AppLocalizations::enterValidEmail, "Please enter a valid email address",
            "Bitte geben Sie eine gültige E-Mail-Adresse ein");
    }

    void forLocalePicksGermanOnlyForGerman_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("localeName");

        QTest::addRow("de-CH") << QLocale(QLocale::German, QLocale::Switzerland) << "de";
        QTest::addRow("en-US") << QLocale(QLocale::English, QLocale::UnitedStates) << "en";
        QTest::addRow("fr-FR falls back to English") << QLocale(QLocale::French, QLocale::France) << "en";
        QTest::addRow("C falls back to English") << QLocale::c() << "en";
    }

    void forLocalePicksGermanOnlyForGerman()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, localeName);
        QCOMPARE(AppLocalizations::forLocale(locale).localeName(), localeName);
    }

    // Every text without arguments is written out in both languages.
    void everyTextHasBothLanguages()
    {
        const AppLocalizations &en = lookupAppLocalizations(QLocale(QLocale::English));
        const AppLocalizations &de = lookupAppLocalizations(QLocale(QLocale::German));
        int checked = 0;
        const auto check = [&](const char *name, QString (AppLocalizations::*text)() const) {
            QVERIFY2(!(en.*text)().isEmpty(), name);
            QVERIFY2(!(de.*text)().isEmpty(), name);
            ++checked;
        };
#define DOVRELAI_CHECK_TEXT(name, params) checkText(check, #name, &AppLocalizations::name);
        DOVRELAI_APP_TEXTS(DOVRELAI_CHECK_TEXT)
#undef DOVRELAI_CHECK_TEXT
        QVERIFY(checked > 100);
    }

    void texts()
    {
        QFETCH(TextOf, text);
        QFETCH(QString, english);
        QFETCH(QString, german);
        QCOMPARE(text(lookupAppLocalizations(QLocale(QLocale::English))), english);
        QCOMPARE(text(lookupAppLocalizations(QLocale(QLocale::German))), german);
    }
};

QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
