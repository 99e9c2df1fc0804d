// The suggestions and tools drawer with a prompt pack of its own.
#include "account/account_test_env.h"
#include "account/palvaneai_plugin.h"
#include "account/palvaneai_prompts.h"
#include "chat/chat_test_env.h"
#include "chat/fake_tool_client.h"
#include "desktop/app_theme.h"
#include "desktop/language_service.h"
#include "fakes/palvane_cloud_fake.h"
#include "plugins/plugin_manager.h"
#include "ui/chat/tools_drawer.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/theme_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>

namespace {

// Each row stands for a rule: a prompt of spaces, one to be cut, the !show_tips command, and
// German rows that must not mix with the English ones. The category "help" feeds the help tab,
// while "Help" with a capital appears neither there nor among the suggestions. init() replaces
// PROMPT with a long text.
const char *kPack = R"({"palvaneai":[
 {"language":"en","category":"Station Data","title":"List stations","prompt":"List all my stations"},
 {"language":"en","category":"Station Data","title":"Blank","prompt":"   "},
 {"language":"en","category":"Measurements","title":"Long","prompt":"PROMPT"},
 {"language":"en","category":"help","title":"Tips","prompt":"!show_tips"},
 {"language":"en","category":"help","title":"Charts","prompt":"How do I draw a chart?"},
 {"language":"en","category":"Help","title":"Hidden","prompt":"never shown"},
 {"language":"de","category":"Station Data","title":"Stationen","prompt":"Liste meine Stationen"},
 {"language":"de","category":"help","title":"Tipps","prompt":"!show_tips"}
]})";

// True only when every byte was written. WriteOnly truncates an existing file, so init() can write
// the same pack again for each test, which also brings back the tips file one test removes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Finds labels on hidden tab pages too, as findChildren() does not look at visibility, and returns
// them in child order, so tests can read a tab without switching to it.
QStringList texts(QWidget *root, const QString &objectName)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>(objectName))
        out << label->text();
    return out;
}

} // namespace

// Each test gets a fresh chat environment, cloud fake and plugin, while the prompt pack is
// rewritten in one temporary folder. open() builds a drawer and returns once its prompts are
// loaded; clickCard() then presses a card by its prompt. Prompts the drawer hands over land in
// m_sent, each with the number of resets seen so far, so that the order of reset and send can be
// checked.
class TestToolsDrawer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_chatEnv = std::make_unique<ChatEnv>();
        QVERIFY(m_chatEnv->setUp());
        m_platform.install();
        m_cloud = std::make_unique<PalvaneCloudFake>();
        QVERIFY(m_cloud->listen());
        // The address is taken once the fake is listening.
        AccountTestEnv::pointCloudAt(m_cloud->baseUrl());
        QVERIFY(m_pack.isValid());
        QByteArray pack(kPack);
        // One character over the limit of 80, the shortest prompt that has to be cut.
        pack.replace("PROMPT", QByteArray(81, 'p'));
        QVERIFY(writeFile(m_pack.filePath("prompt_suggestions.json"), pack));
        QVERIFY(writeFile(m_pack.filePath("system_prompt.txt"), "System."));
        QVERIFY(writeFile(m_pack.filePath("warmup_prompt.txt"), "Warm up."));
        QVERIFY(writeFile(m_pack.filePath("help_tips.md"), "# Tips\n\n- Ask **short** questions"));
        PalvaneAIPrompts::setAssetRoot(m_pack.path());
        // The prompts are kept outside the drawer, so what an earlier test loaded is dropped
        // before the new folder is read.
        PalvaneAIPrompts::reset();
        m_plugins = std::make_unique<PluginManager>();
        QVERIFY(runTask(m_plugins->loadPlugin(std::make_shared<PalvaneAIPlugin>())).value_or(false));
        m_language = std::make_unique<LanguageService>();
        // Qt Test runs all test functions on one object, so the records are cleared by hand.
        m_resetCount = 0;
        m_sent.clear();
        m_resetsWhenSent.clear();
        // The chat service is rebuilt for each test and the old connection goes with it, so a
        // reset is not counted twice.
        connect(m_chatEnv->chat.get(), &ChatService::conversationReset, this, [this] { ++m_resetCount; });
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
    }
    void cleanup()
    {
        // The drawer goes first: it was given references to the plugins, the chat service and the
        // language service. It is also a child of m_window, so if the window went first, Qt would
        // delete the drawer and m_drawer would then delete it again.
        m_drawer.reset();
        m_window.reset();
        m_plugins.reset();
        m_language.reset();
        m_cloud.reset();
        m_chatEnv.reset();
        // The asset root is shared by the whole process, so it is put back and the loaded pack
        // dropped.
        PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
        PalvaneAIPrompts::reset();
    }

    void suggestionsLeaveHelpOut()
    {
        open();
        // Station Data has two English rows but one heading, and the icon is part of the title.
        // Neither spelling of the help category gets a section here.
        QCOMPARE(texts(m_drawer.get(), QStringLiteral("sectionTitle")),
            (QStringList { QStringLiteral("📡 Station Data"), QStringLiteral("📊 Measurements") }));
        const QStringList subtitles = texts(m_drawer.get(), QStringLiteral("suggestionSubtitle"));
        QVERIFY(subtitles.contains(QStringLiteral("List all my stations")));
        // The 81 letters become the first 80 followed by three dots.
        QVERIFY(subtitles.contains(QString(80, QLatin1Char('p')) + QStringLiteral("...")));
        QVERIFY(!subtitles.join(QLatin1Char('|')).contains(QStringLiteral("never shown")));
        // 600 still counts as narrow; the wide drawer starts at 601.
        QCOMPARE(ToolsDrawer::widthFor(601), 480);
        QCOMPARE(ToolsDrawer::widthFor(600), 360);
    }

    // Closes the drawer, waits, resets the conversation, then hands the prompt over.
    void choosingASuggestionResetsThenSends()
    {
        open();
        // Both spies are set before the click, because the request to close comes during the click
        // itself and is checked without waiting.
        QSignalSpy closing(m_drawer.get(), &ToolsDrawer::closeRequested);
        QSignalSpy resets(m_chatEnv->chat.get(), &ChatService::conversationReset);
        // The lower bound checked below is 300 ms less 5 %, that is 300 - 15 = 285.
        QElapsedTimer timer;
        timer.start();
        clickCard(QStringLiteral("List all my stations"));
        QCOMPARE(closing.size(), 1);
        QTRY_COMPARE(m_sent.size(), 1);
        // The wait is a coarse timer, which may end up to 5 % early.
        QVERIFY2(timer.elapsed() >= 285, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_sent.first(), QStringLiteral("List all my stations"));
        QCOMPARE(resets.size(), 1);
        // The count of resets alone would not show the order. This one was noted as the prompt was
        // handed over, so 1 means the reset came first. value(0) gives 0 for an empty list, so a
        // missing entry fails the check instead of crashing.
        QCOMPARE(m_resetsWhenSent.value(0), 1);
        QTRY_COMPARE(
            SnackBar::current(m_window.get())->text(), QStringLiteral("📝 Prompt loaded and executing..."));
    }

    void helpTabTipsAndPrompts()
    {
        open();
        // The command card shows a readable text in place of !show_tips, and the row with the
        // category "Help" is missing here as well.
        QCOMPARE(texts(m_drawer->tabs()->widget(1), QStringLiteral("suggestionSubtitle")),
            (QStringList {
                QStringLiteral("Show tips and tricks"), QStringLiteral("How do I draw a chart?") }));
        clickCard(QStringLiteral("!show_tips"));
        QDialog *tips = nullptr;
        // The dialog appears some time after the click, so each try looks it up again and keeps
        // the pointer once it is found.
        QTRY_VERIFY(
            (tips = m_window->findChild<QDialog *>(QStringLiteral("tipsDialog"))) && tips->isVisible());
        QCOMPARE(tips->windowTitle(), QStringLiteral("Tips"));
        // The asterisks around "short" are gone, which shows that the file was rendered as
        // Markdown.
        QVERIFY(
            tips->findChild<QTextBrowser *>()->toPlainText().contains(QStringLiteral("Ask short questions")));
        tips->findChild<QToolButton *>(QStringLiteral("closeTips"))->click();

        clickCard(QStringLiteral("How do I draw a chart?"));
        // Exactly one prompt was sent: the tips command opened its dialog and was not passed to
        // the chat.
        QTRY_COMPARE(m_sent, QStringList { QStringLiteral("How do I draw a chart?") });
        QCOMPARE(m_resetsWhenSent.value(0), 1);
    }

    void missingTipsFileIsReported()
    {
        // Removed before the drawer opens; the next init() writes it again.
        QFile::remove(m_pack.filePath("help_tips.md"));
        open();
        QSignalSpy closing(m_drawer.get(), &ToolsDrawer::closeRequested);
        clickCard(QStringLiteral("!show_tips"));
        QTRY_VERIFY(SnackBar::current(m_window.get()));
        QVERIFY(
            SnackBar::current(m_window.get())->text().startsWith(QStringLiteral("❌ Could not load tips: ")));
        // After a failed load the drawer does not ask to be closed, so the user stays where the
        // card is.
        QCOMPARE(closing.size(), 0);
    }

    // Each opening reloads the pack for the interface language.
    void everyOpeningReloadsForTheLanguage()
    {
        QVERIFY(runTask(m_language->changeLocale(QStringLiteral("de"))));
        open();
        QTRY_COMPARE(texts(m_drawer->tabs()->widget(0), QStringLiteral("suggestionSubtitle")),
            QStringList { QStringLiteral("Liste meine Stationen") });
        // This wording is not in the pack, whose German row is titled "Tipps", so the text of the
        // command card comes from the interface translation.
        QCOMPARE(texts(m_drawer->tabs()->widget(1), QStringLiteral("suggestionSubtitle")),
            QStringList { QStringLiteral("Tipps und Tricks anzeigen") });
        QCOMPARE(PalvaneAIPrompts::currentLanguage(), std::optional<QString>(QStringLiteral("de")));
        // With the known language cleared, the next check can pass only if the second opening
        // loads the pack again.
        PalvaneAIPrompts::reset();
        open();
        QTRY_COMPARE(PalvaneAIPrompts::currentLanguage(), std::optional<QString>(QStringLiteral("de")));
        QCOMPARE(m_drawer->selectedServer(), QStringLiteral("All"));
    }

    void toolsTabFiltersByServer()
    {
        // A server without tools. It is declared before the manager that points to it, so it is
        // destroyed after it.
        FakeToolClient empty({});
        MultiMCPManager manager(QList<MCPClientDef> {
            MCPClientDef(QStringLiteral("scripted"), &m_chatEnv->tools, QStringLiteral("Scripted")),
            MCPClientDef(QStringLiteral("geocode"), &empty, QStringLiteral("Geocode")) });
        open(&manager);
        auto *filter = m_drawer->findChild<QComboBox *>(QStringLiteral("serverFilter"));
        QStringList entries;
        for (int i = 0; i < filter->count(); ++i)
            entries << filter->itemText(i);
        // The total is not the sum of the servers: 2 + 0 come from the two listed ones, and the
        // third tool, execute_js_code, belongs to neither. It is therefore shown under All and
        // gone once a server is chosen.
        QCOMPARE(entries, (QStringList { "All (3)", "Scripted (2)", "Geocode (0)" }));
        QCOMPARE(cardsShown(), (QStringList { "execute_js_code", "get_weather", "get_time" }));
        m_drawer->setSelectedServer(QStringLiteral("Scripted"));
        QCOMPARE(cardsShown(), (QStringList { "get_weather", "get_time" }));
        m_drawer->setSelectedServer(QStringLiteral("Geocode"));
        QCOMPARE(texts(m_drawer->tabs()->widget(2), QStringLiteral("emptyTitle")),
            QStringList { QStringLiteral("No tools available for Geocode") });

        // The filter still stands on the server without tools, so it is set back before a card is
        // looked up.
        m_drawer->setSelectedServer(QStringLiteral("All"));
        QWidget *weather = toolCard(QStringLiteral("get_weather"));
        weather->findChild<QToolButton *>(QStringLiteral("toolCardHeader"))->click();
        weather->findChild<QToolButton *>(QStringLiteral("copySchema"))->click();
        // The schema is copied as compact JSON with "type" first. QJsonObject sorts its keys, so a
        // plain round trip through it would put "properties" first and fail here.
        QCOMPARE(QApplication::clipboard()->text(),
            QStringLiteral(
                R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})"));
        QCOMPARE(SnackBar::current(m_window.get())->text(), QStringLiteral("Copied to clipboard"));
        m_drawer.reset(); // before the manager it shows goes
    }

    // The screen keeps one drawer and hides it between openings: each
    // opening still starts at "All" and reloads the pack.
    void reopeningTheSameDrawerStartsAfresh()
    {
        open();
        m_drawer->setSelectedServer(QStringLiteral("Scripted"));
        m_drawer->hide();
        // Clears the language, so that a value at the end proves that show() reloaded the pack.
        PalvaneAIPrompts::reset();
        QSignalSpy reloaded(m_drawer.get(), &ToolsDrawer::promptsReloaded);
        m_drawer->show();
        QVERIFY(reloaded.wait(5000));
        QCOMPARE(m_drawer->selectedServer(), QStringLiteral("All"));
        QVERIFY(PalvaneAIPrompts::currentLanguage().has_value());
    }

    // An empty page has the theme's background, as the pages that list
    // something have: in the dark theme too, where the tab frame's grey
    // showed through it.
    void resourcesTabIsEmpty()
    {
        // The palette is applied before the drawer is built, so its pages are created in the dark
        // theme.
        ThemePalette::apply(AppTheme::palette(AppTheme::dark(), true));
        open();
        m_drawer->tabs()->setCurrentIndex(3);
        QCOMPARE(m_drawer->tabs()->tabText(3), QStringLiteral("Resources"));
        QWidget *page = m_drawer->tabs()->widget(3);
        QVERIFY(texts(page, QStringLiteral("emptyTitle")).contains(QStringLiteral("No resources available")));
        const QColor ground = page->palette().color(QPalette::Window);
        QCOMPARE(ground, AppTheme::dark().background);
        // The whole drawer is grabbed, not the page alone, so that anything showing through the
        // page from behind is in the picture.
        const QImage picture = m_drawer->grab().toImage();
        // Just inside the page's corner, clear of its centred text, and mapped to the drawer
        // because the picture is in drawer coordinates.
        const QPoint corner = page->mapTo(m_drawer.get(), QPoint(4, 4));
        QCOMPARE(picture.pixelColor(corner).name(), ground.name());
        // The palette applies to the whole application, so the light one is put back for the tests
        // that follow.
        ThemePalette::apply(AppTheme::palette(AppTheme::light(), false));
    }

private:
    // Builds a new drawer on the given manager, or on the chat environment's own when there is
    // none. A manager passed in must outlive the drawer.
    void open(MultiMCPManager *manager = nullptr)
    {
        // Assigning the new drawer directly would build it while the old one still existed; this
        // way two never share the window.
        m_drawer.reset();
        m_drawer = std::make_unique<ToolsDrawer>(
            *m_plugins, manager ? *manager : *m_chatEnv->manager, *m_chatEnv->chat, *m_language,
            [this](const QString &prompt) {
                m_sent << prompt;
                // Noted at the very moment of sending; read later, the count could no longer tell
                // which came first.
                m_resetsWhenSent << m_resetCount;
            },
            m_window.get());
        // The spy is set before show(), which starts the reload. wait() needs a signal that
        // arrives while it runs, and returns false after five seconds without one.
        QSignalSpy reloaded(m_drawer.get(), &ToolsDrawer::promptsReloaded);
        m_drawer->show();
        QVERIFY(reloaded.wait(5000));
    }
    // Looks a card up by its prompt property, since the visible text may be cut short or, for a
    // command, replaced.
    void clickCard(const QString &prompt)
    {
        for (QWidget *w : m_drawer->findChildren<QWidget *>(QStringLiteral("suggestionCard"))) {
            if (w->property("prompt").toString() == prompt) {
                // A card on a tab page in the background is not visible, so the page that holds it
                // is brought to the front before the click.
                for (int i = 0; i < m_drawer->tabs()->count(); ++i) {
                    if (m_drawer->tabs()->widget(i)->isAncestorOf(w))
                        m_drawer->tabs()->setCurrentIndex(i);
                }
                QVERIFY(w->isVisible());
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4));
                return;
            }
        }
        // Reached only when no card carries the prompt, as a match returns from inside the loop.
        QFAIL(qPrintable(QStringLiteral("no card for ") + prompt));
    }
    QStringList cardsShown() const
    {
        QStringList names;
        for (QWidget *w : m_drawer->findChildren<QWidget *>(QStringLiteral("toolCard")))
            names << w->property("toolName").toString();
        return names;
    }
    // Gives nullptr when the filter leaves the tool out, so choose a server that has it first.
    QWidget *toolCard(const QString &name) const
    {
        for (QWidget *w : m_drawer->findChildren<QWidget *>(QStringLiteral("toolCard"))) {
            if (w->property("toolName").toString() == name)
                return w;
        }
        return nullptr;
    }

    // This and the prompt folder serve the whole run, while the objects held by pointers are made
    // anew in init().
    AccountTestEnv m_platform;
    std::unique_ptr<ChatEnv> m_chatEnv;
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    QTemporaryDir m_pack;
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<LanguageService> m_language;
    std::unique_ptr<QWidget> m_window;
    // Declared after what it refers to and after its parent window, so it is destroyed before them
    // even without cleanup().
    std::unique_ptr<ToolsDrawer> m_drawer;
    // Entry i belongs with entry i of the list below; both grow together in the callback given to
    // the drawer.
    QStringList m_sent;
    // How many resets had happened when each prompt was handed over.
    QList<int> m_resetsWhenSent;
    int m_resetCount = 0;
};

QTEST_MAIN(TestToolsDrawer)
#include "tst_tools_drawer.moc"
