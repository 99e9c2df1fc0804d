// The screens follow the theme: at start, and after any number of changes
// each part is drawn as it is when made in that theme.
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "common/chat_app_env.h"
#include "common/coro_test.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "llm/llm_service.h"
#include "desktop/theme_service.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/settings/llm_config_dialog.h"
#include "ui/settings/location_settings_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/app_style.h"

#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QTest>

namespace {

// The colour most of the picture has (its ground), in steps of 8 levels.
QColor groundOf(const QImage &picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2)
            ++counts[picture.pixel(x, y) & 0xF8F8F8];
    }
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    return QColor::fromRgb(ground);
}

// Pixels that differ by more than a faint shade.
qint64 differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return qint64(a.width()) * a.height();
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            differing += std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)) })
                    > 24
                ? 1
                : 0;
        }
    }
    return differing;
}

} // namespace

class TestThemeFollow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void partsFollowTheTheme_data();
    void partsFollowTheTheme();

private:
    // Opens the part named view in the window; the widget to look at.
    QWidget *open(const QString &view);
    QImage settledPicture(QWidget *part);
    void setDark(bool dark);

    ChatAppEnv m_env;
    std::unique_ptr<AppShell> m_window;
};

void TestThemeFollow::initTestCase()
{
    QApplication::setStyle(new AppStyle);
    // A steady text cursor: the pictures are compared.
    QApplication::setCursorFlashTime(0);
    appLogger().setConsoleOutput(false);
}

void TestThemeFollow::init()
{
    ChatAppEnv::useMemoryStores();
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::CloudOrigin, QStringLiteral("http://127.0.0.1:9"));
}

void TestThemeFollow::cleanup()
{
    m_window.reset();
    m_env.tearDown();
}

void TestThemeFollow::partsFollowTheTheme_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("startDark");
    for (const char *view : { "sign-in page", "menu drawer", "suggestions drawer", "input bar",
             "model dialog", "settings dialog", "location dialog" }) {
        QTest::addRow("%s, started light", view) << QString::fromLatin1(view) << false;
        QTest::addRow("%s, started dark", view) << QString::fromLatin1(view) << true;
    }
}

void TestThemeFollow::setDark(bool dark)
{
    runTask(m_env.app->themeService().setThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
    QTRY_COMPARE(m_window->isDarkApplied(), dark);
    QTRY_VERIFY(!m_window->isThemeChanging());
}

QImage TestThemeFollow::settledPicture(QWidget *part)
{
    // Whatever a change posted (layouts, updates) has run.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return part->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QWidget *TestThemeFollow::open(const QString &view)
{
    ChatScreen *screen = m_window->chatScreen();
    if (view == QLatin1String("sign-in page"))
        return screen->isShowingLogin() ? screen : nullptr;
    if (view == QLatin1String("model dialog")) {
        auto *dialog = new LLMConfigDialog(*m_env.app, false, m_window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        return dialog;
    }
    if (view == QLatin1String("menu drawer")) {
        screen->openMenuDrawer();
        return screen->menuDrawer();
    }
    if (view == QLatin1String("suggestions drawer")) {
        screen->setEndDrawerOpen(true);
        return screen->endDrawer();
    }
    if (view == QLatin1String("input bar"))
        return screen->input().bar;
    if (view == QLatin1String("settings dialog")) {
        Q_EMIT screen->menuDrawer()->settingsClicked();
        QWidget *settings = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] { return (settings = m_window->findChild<SettingsDialog *>()) && settings->isVisible(); });
        return shown ? settings : nullptr;
    }
    auto *location = new LocationSettingsDialog(*m_env.app, m_window.get());
    location->setAttribute(Qt::WA_DeleteOnClose);
    location->show();
    return location;
}

void TestThemeFollow::partsFollowTheTheme()
{
    QFETCH(QString, view);
    QFETCH(bool, startDark);
    // The theme as stored by an earlier run, as the program starts with it.
    Platform::preferences().setValue(QStringLiteral("theme_mode"), startDark ? 2 : 1);
    std::shared_ptr<ProjectPlugin> plugin;
    if (view == QLatin1String("sign-in page"))
        plugin = std::make_shared<PalvaneAIPlugin>();
    QVERIFY(m_env.make(plugin));
    // A model set up: the chat opens no model dialog by itself.
    QVERIFY(runTask(m_env.app->llmService().connectProvider(LLMProvider::gemini,
        { .model = QStringLiteral("gemini-2.5-flash"),
            .apiKey = QStringLiteral("AIza-test"),
            .persist = false,
            .checkModel = false })));
    m_window = std::make_unique<AppShell>();
    m_window->start(*m_env.app);
    m_window->resize(1000, 720);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(m_window->isDarkApplied(), startDark);
    QTRY_VERIFY(!m_window->isThemeChanging());
    QWidget *part = open(view);
    QVERIFY2(part, "the part did not open");
    QVERIFY(QTest::qWaitForWindowExposed(part->window()));
    // Focus settles with the window's activation, not with the theme.
    QVERIFY(QTest::qWaitForWindowActive(part->window()));

    // Each picture has the ground of its theme: dark or light, not the other.
    const auto groundFits = [](const QImage &picture, bool dark) {
        const int lightness = groundOf(picture).lightness();
        return dark ? lightness < 90 : lightness > 170;
    };
    const QImage first = settledPicture(part);
    QVERIFY2(groundFits(first, startDark), qPrintable(groundOf(first).name()));
    setDark(!startDark);
    const QImage other = settledPicture(part);
    QVERIFY2(groundFits(other, !startDark), qPrintable(groundOf(other).name()));
    setDark(startDark);
    setDark(!startDark);
    setDark(startDark);
    // Back where it started, after three changes: as it was drawn first.
    const QImage back = settledPicture(part);
    // Drawn the same to the pixel but for a few (an icon in a colour of the
    // other theme is tens of pixels).
    const qint64 differing = differingPixels(first, back);
    if (differing > 8) {
        first.save(QStringLiteral("theme_follow_first.png"));
        back.save(QStringLiteral("theme_follow_back.png"));
    }
    QVERIFY2(differing <= 8, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
}

QTEST_MAIN(TestThemeFollow)
#include "tst_theme_follow.moc"
