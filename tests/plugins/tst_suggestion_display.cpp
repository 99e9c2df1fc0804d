/*
 * Checks how prompt suggestions are prepared for display: the name, avatar and colour of a
 * category, the shortened subtitle, and the split between ordinary sections and the help tab. The
 * first test is table-driven and runs in English or German. The last one feeds a single pack to
 * both suggestionSections and helpEntries, because an entry must end up on the proper side and
 * blank prompts on neither.
 */
#include "core/app_localizations.h"
#include "plugins/suggestion_display.h"

#include <QTest>

namespace {

// All three values are strings, so the compiler does not notice a swapped order: category, title,
// prompt.
PromptSuggestion s(const QString &category, const QString &title, const QString &prompt)
{
    return { category, title, prompt };
}

} // namespace

class TestSuggestionDisplay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void looks_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("german");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        // Known categories match in any case and get their name from the translation, so
        // "MEASUREMENTS" shows as "📊 Measurements". Others keep the name they came with.
        QTest::addRow("station data") << "Station Data" << false << "📡 Station Data"
                                      << "📡";
        QTest::addRow("measurements any case") << "MEASUREMENTS" << false << "📊 Measurements"
                                               << "📊";
        QTest::addRow("charts") << "charts/maps" << false << "📈 Charts & Maps"
                                << "📈";
        QTest::addRow("help") << "help" << false << "❓ Help"
                              << "❓";
        QTest::addRow("help german") << "Help" << true << "❓ Hilfe"
                                     << "❓";
        // Has a letter as avatar and no emoji before the name, unlike the rows above.
        QTest::addRow("device german") << "Gerätedaten" << true << "Gerätedaten"
                                       << "D";
        QTest::addRow("documents") << "Documents" << false << "Documents"
                                   << "F";
        QTest::addRow("other") << "Weather" << false << "Weather"
                               << "?";
    }
    void looks()
    {
        QFETCH(QString, category);
        QFETCH(bool, german);
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        // The language is passed in, so the expected names do not depend on the system's locale.
        const SuggestionDisplay::CategoryLook look = SuggestionDisplay::lookOf(
            category, lookupAppLocalizations(QLocale(german ? QLocale::German : QLocale::English)));
        QCOMPARE(look.displayName, name);
        QCOMPARE(look.avatar, avatar);
        QVERIFY(!look.colour.isEmpty());
    }

    void subtitleCutsAfterEighty()
    {
        // The limit is inclusive: 80 characters pass unchanged, while 81 become the first 80 plus
        // three dots, 83 in all.
        const QString eighty(80, QLatin1Char('x'));
        QCOMPARE(SuggestionDisplay::subtitle(eighty), eighty);
        QCOMPARE(SuggestionDisplay::subtitle(eighty + QLatin1Char('y')), eighty + QStringLiteral("..."));
    }

    void helpIsItsOwnTab()
    {
        // Five groups shrink to two sections. Both spellings of help are taken out, "Empty" falls
        // away because its one prompt is blank, and Station Data keeps 1 of its 2 entries.
        const SuggestionsByCategory pack {
            { "Station Data",
                { s("Station Data", "List", "List stations"), s("Station Data", "Blank", "  ") } },
            { "help",
                { s("help", "Tips", "!show_tips"), s("help", "How", "How do I chart?"),
                    s("help", "Empty", "") } },
            { "Help", { s("Help", "Hidden", "never shown") } },
            { "Empty", { s("Empty", "Blank", " ") } },
            { "Charts/Maps", { s("Charts/Maps", "Map", "Draw a map") } },
        };
        const SuggestionsByCategory sections = SuggestionDisplay::suggestionSections(pack);
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections[0].first, QStringLiteral("Station Data"));
        QCOMPARE(sections[0].second.size(), 1);
        QCOMPARE(sections[1].first, QStringLiteral("Charts/Maps"));
        const QList<PromptSuggestion> help = SuggestionDisplay::helpEntries(pack);
        // Three entries less the empty one. The second group, "Help", adds nothing: the first
        // match supplies the tab.
        QCOMPARE(help.size(), 2);
        QVERIFY(SuggestionDisplay::isTipsEntry(help[0]));
        QVERIFY(!SuggestionDisplay::isTipsEntry(help[1]));

        // A pack with nothing but help gives no sections, yet its help entry is still found.
        const SuggestionsByCategory onlyHelp { { "help", { s("help", "How", "How?") } } };
        QVERIFY(SuggestionDisplay::suggestionSections(onlyHelp).isEmpty());
        QCOMPARE(SuggestionDisplay::helpEntries(onlyHelp).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSuggestionDisplay)
#include "tst_suggestion_display.moc"
