/*
 * Sets up the application with in-memory stores, fixed data and loopback servers, and brings its
 * window to a state that can be grabbed. prepareEnvironment replaces process-wide services, so it
 * belongs before the first AppFixture. A shot then builds a fixture, shows it for a variant,
 * closes the dialog the chat opens by itself, and saves. Most steps start something asynchronous
 * and then run the event loop through ShotContext::settleUntil until a condition holds, so a
 * condition that never comes true holds up the whole run.
 */
#include "shot_support.h"

#include "desktop/language_service.h"
#include "desktop/theme_service.h"

#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/standard_folders.h"
#include "desktop/language_service.h"
#include "plugins/plugin_manager.h"
#include "shot_registry.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/chat_screen_dialogs.h"
#include <QWidget>

#include "llm/llm_provider.h"
#include "llm/llm_service.h"

#include <QApplication>
#include <QDialog>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpSocket>
#include <QWindow>

namespace ShotSupport {

void prepareEnvironment()
{
    appLogger().setConsoleOutput(false);
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    // Static, so the directory outlives this call: the paths handed out below stay valid until the
    // process ends. All three folders are the same directory, so a file saved as a download also
    // turns up among the documents.
    static QTemporaryDir temp;
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->documentsPath = temp.path();
    folders->downloadsPath = temp.path();
    folders->temporaryPath = temp.path();
    // The paths have to be filled in before this, as the move leaves folders null.
    Platform::setFolders(std::move(folders));
    // Nothing listens on the discard port of loopback.
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::CloudOrigin, QStringLiteral("http://127.0.0.1:9"));
}

// Builds in order of dependence: the app takes references to the plug-ins and the language, and
// the window is started with the app. The account plug-in is fully loaded before the app is
// constructed, so the app never sees it half loaded.
AppFixture::AppFixture(bool withAccountPlugin)
{
    language = std::make_unique<LanguageService>();
    plugins = std::make_unique<PluginManager>();
    if (withAccountPlugin) {
        bool done = false;
        // The coroutine gets its pointers as parameters, not captures: parameters are copied into
        // its frame, while captures would die with the temporary lambda at the first suspension.
        // Pointing at the local done is fine because the wait below does not return before it is
        // set.
        [](PluginManager *manager, bool *finished) -> QCoro::Task<> {
            co_await manager->loadPlugin(std::make_shared<PalvaneAIPlugin>());
            *finished = true;
        }(plugins.get(), &done);
        ShotContext::settleUntil([&done] { return done; });
    }
    app = std::make_unique<DovrelAIApp>(*plugins, *language);
    // Set between construction and start, so that the window already finds it off when it starts
    // with this app.
    app->startLocationFix = false;
    window = std::make_unique<AppShell>();
    window->start(*app);
}

// Tears down against the order of construction: the window uses the app, and the app holds
// references to the plug-ins and the language. The plug-ins are disposed of once nothing uses
// them, and the remaining members are then destroyed, plug-ins before language.
AppFixture::~AppFixture()
{
    window.reset();
    app.reset();
    if (plugins)
        plugins->dispose();
}

void followVariant(AppFixture &fixture, const ShotVariant &variant)
{
    fixture.app->themeService().setThemeMode(variant.dark ? ThemeMode::Dark : ThemeMode::Light);
    fixture.app->languageService().changeLocale(variant.language);
    // The window puts the palette in place at once and fades the change in
    // on screen: done when the fade is over, however long a busy machine
    // takes for it.
    ShotContext::settleUntil([&] {
        // All three are needed: the dark flag already matches while the fade still runs, and the
        // language is confirmed separately from the theme. A grab taken before that could show
        // blended colours or texts of the previous language.
        return fixture.window->isDarkApplied() == variant.dark && !fixture.window->isThemeChanging()
            && fixture.app->languageService().currentLanguage() == variant.language;
    });
    // The last change may have posted layouts and repaints; they are run here so that the caller
    // finds the window up to date.
    ShotContext::flush();
}

void showForVariant(AppFixture &fixture, ShotContext &ctx, const ShotVariant &variant)
{
    // The language as the tool sets it; the theme through the window's own path.
    ctx.applyLanguage(variant);
    // Resized before it is shown, so the first layout is already made at the variant's size.
    fixture.window->resize(variant.size);
    fixture.window->show();
    followVariant(fixture, variant);
}

// Puts the screens side by side without overlap: the large one covers x 0 to 2399, the small one
// starts at x = 2400, both at y = 0. Equal logical and base DPI and a ratio of 1 keep one layout
// unit at one pixel, so a widget 1100 wide gives a picture 1100 wide. Returns false if the file
// cannot be opened or nothing is written.
bool writeScreenConfig(const QString &path)
{
    const auto screen = [](const char *name, QRect geometry) {
        return QJsonObject { { QStringLiteral("name"), QString::fromLatin1(name) },
            { QStringLiteral("x"), geometry.x() }, { QStringLiteral("y"), geometry.y() },
            { QStringLiteral("width"), geometry.width() }, { QStringLiteral("height"), geometry.height() },
            { QStringLiteral("logicalDpi"), 96 }, { QStringLiteral("logicalBaseDpi"), 96 },
            { QStringLiteral("dpr"), 1 } };
    };
    const QJsonObject config { { QStringLiteral("screens"),
        QJsonArray { screen("shots", QRect(QPoint(0, 0), kShotScreen)),
            screen("small", QRect(QPoint(kShotScreen.width(), 0), kSmallScreen)) } } };
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(config).toJson()) > 0;
}

// Finds the screen by its size, not its name. Null when the platform was started without the
// two-screen configuration, so callers have to check.
QScreen *smallScreen()
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->size() == kSmallScreen)
            return screen;
    }
    return nullptr;
}

QList<ChatMessage> fixtureHistory()
{
    // A fixed start instead of the current time, so the times shown are the same on every run.
    // Messages are placed by seconds from here: the answer at 14 is stamped 09:05:17, the second
    // prompt at 60 is stamped 09:06:03.
    const QDateTime t0 = QDateTime(QDate(2026, 3, 14), QTime(9, 5, 3));
    QList<ChatMessage> list;
    // Returns a reference into the list, which the next append may invalidate by moving the
    // elements. Whatever a message needs beyond its text therefore has to be set before add is
    // called again, as with tool and reset below.
    auto add = [&](QString id, ChatRole role, QString text, int secondsAfter) -> ChatMessage & {
        ChatMessage m = ChatMessage::text(std::move(id), std::move(text), role);
        m.timestamp = t0.addSecs(secondsAfter);
        list.append(m);
        return list.last();
    };
    add(QStringLiteral("u1"), ChatRole::user,
        QStringLiteral(
            "Compare the three weather stations of the north site for last week and show the formula "
            "you use for the mean."),
        0);
    // Covers a table, an inline and a display formula, a code block and a link in one message. The
    // two prices put plain dollar signs beside real formulas, so the picture also shows how the
    // text between them is treated.
    add(QStringLiteral("a1"), ChatRole::assistant,
        QStringLiteral("Here is last week at the **north site**:\n\n"
                       "| Station | Mean °C | Rain mm |\n|---|---:|---:|\n| North-1 | 11.4 | 12.0 |\n"
                       "| North-2 | 10.9 | 14.5 |\n| Hilltop | 8.2 | 21.3 |\n\n"
                       "The mean is $\\bar{x} = \\frac{1}{n}\\sum_{i=1}^{n} x_i$, and the spread\n\n"
                       "$$\\sigma = \\sqrt{\\frac{1}{n}\\sum_{i=1}^{n}(x_i-\\bar{x})^2}$$\n\n"
                       "The sensor upgrade costs $5 and $6 per unit. Computed with:\n\n"
                       "```python\ndef mean(values):\n    # plain arithmetic mean\n    return sum(values) / "
                       "len(values)\n```\n"
                       "Details: https://palvane.example/stations/north"),
        14);
    ChatMessage &tool = add(QStringLiteral("t1"), ChatRole::tool,
        QStringLiteral("Called tool: get_station_data\nArguments: {\"station\": \"Hilltop\", "
                       "\"from\": \"2026-03-07\", \"to\": \"2026-03-14\"}"),
        20);
    tool.toolResult
        = MCPToolResult::text(QStringLiteral("{\"station\":\"Hilltop\",\"mean\":8.2,\"rain\":21.3}"));
    ChatMessage &reset = add(QStringLiteral("s1"), ChatRole::system,
        QStringLiteral("\U0001F9F9 **Chat Cleanup Suggested**\n\nThe conversation is long; a "
                       "reset keeps answers quick and cheap."),
        22);
    reset.actionType = QStringLiteral("reset");
    // Nine lines, numbered 1 to 9, make a prompt tall enough to count as long. Each ends in a
    // newline, and trimmed() drops the last one so the bubble does not end in an empty line.
    QString longPrompt;
    for (int i = 1; i <= 9; ++i)
        longPrompt
            += QStringLiteral("Step %1: check the logger battery level and the last upload time of every "
                              "station.\n")
                   .arg(i);
    add(QStringLiteral("u2"), ChatRole::user, longPrompt.trimmed(), 60);
    add(QStringLiteral("a2"), ChatRole::assistant,
        QStringLiteral("All loggers report a battery level above **80 %**. The last upload was `09:04`."),
        75);
    return list;
}

// Searches the whole tree below parent, not just direct children, and skips hidden dialogs, since
// a closed one may still exist as a child. A null name, the default, matches every dialog.
QDialog *visibleDialog(QWidget *parent, const QString &name)
{
    for (QDialog *d : parent->findChildren<QDialog *>(name)) {
        if (d->isVisible())
            return d;
    }
    return nullptr;
}

// Compares names exactly, so unlike in visibleDialog an empty name does not mean any window: it
// matches only windows without a name.
QWidget *visibleTopLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

void settleShown(QWidget *window)
{
    // Any widget inside the window may be passed; the native handle asked for below belongs to the
    // top level. That handle is null until the window has been created, hence the check before
    // isExposed().
    window = window->window();
    ShotContext::settleUntil(
        [window] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    ShotContext::flush();
}

// The search covers the descendants of root but not root itself. A bar's maximum is known only
// after layout, so the window should have settled before this call; an area whose content fits has
// a maximum equal to its minimum and stays where it is.
void scrollToEnd(QWidget *root)
{
    for (QScrollArea *area : root->findChildren<QScrollArea *>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

void runTask(QCoro::Task<> task)
{
    auto finished = std::make_shared<bool>(false);
    // The wrapper takes the task and the flag by value, so its frame owns both while it is
    // suspended. The flag is set only after the inner task has completed, which is what the wait
    // below looks for.
    [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(inner);
        *flag = true;
    }(std::move(task), finished);
    ShotContext::settleUntil([finished] { return *finished; });
}

void configureModels(DovrelAIApp &app, bool withLlm2)
{
    LLMService &llm = app.llmService();
    // Each runTask blocks until its task is done, so the first model is in place before the second
    // is saved.
    runTask(llm.connectProvider(LLMProvider::gemini,
        { .model = QStringLiteral("gemini-2.5-flash"),
            .apiKey = QStringLiteral("AIza-shot"),
            .persist = false,
            .checkModel = false }));
    if (withLlm2) {
        Llm2Config config;
        config.provider = LLMProvider::ollama;
        config.model = QStringLiteral("qwen3:4b");
        config.url = QStringLiteral("http://127.0.0.1:11434");
        runTask(llm.saveLlm2Config(config));
    }
    ShotContext::flush();
}

// Popups are windows of their own and so are missing from the window's own grab. Null and hidden
// entries are skipped, later entries are painted over earlier ones, and whatever reaches beyond
// the window is cut off because the picture keeps the window's size.
QPixmap grabWithPopups(QWidget *window, const QList<QWidget *> &popups)
{
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    // Global positions are turned into picture positions by subtracting this: with the window at
    // (100, 50), a menu at (340, 90) is painted at (240, 40).
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    for (QWidget *w : popups) {
        if (w && w->isVisible())
            painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - origin, w->grab());
    }
    return picture;
}

QDialog *startupModelDialog(ShotContext &ctx, AppFixture &fixture)
{
    ChatScreen *chat = fixture.window->chatScreen();
    ChatScreenDialogs *dialogs = chat ? chat->dialogs() : nullptr;
    if (!dialogs) {
        ctx.fail(QStringLiteral("the chat screen has no dialogs"));
        return nullptr;
    }
    // The chat opens it once the tool servers have answered or given up;
    // on a busy machine that takes a while.
    QPointer<QDialog> dialog;
    // The dialog does not exist yet when the wait begins, so the pointer is fetched anew on each
    // pass. Being a QPointer, it turns null if the dialog is deleted meanwhile.
    ShotContext::settleUntil([&] {
        dialog = dialogs->modelDialog();
        return dialog && dialog->isVisible();
    });
    return dialog;
}

void dismissStartupDialog(ShotContext &ctx, AppFixture &fixture)
{
    QPointer<QDialog> dialog = startupModelDialog(ctx, fixture);
    // The failure has already been recorded by startupModelDialog, so nothing more is reported
    // here.
    if (!dialog)
        return;
    dialog->reject();
    // Closing may hide the dialog or delete it; the captured QPointer covers both, as it becomes
    // null on deletion.
    ShotContext::settleUntil([dialog] { return !dialog || !dialog->isVisible(); });
    ShotContext::settle(fixture.window.get());
}

namespace {

// The length is counted in bytes of the encoded body, as HTTP requires. Connection: close matches
// answerWith, which ends each connection after its reply.
QByteArray httpReply(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Answers each request on server with reply(first request line).
void answerWith(QTcpServer *server, std::function<QByteArray(const QByteArray &requestLine)> reply)
{
    QObject::connect(server, &QTcpServer::newConnection, server, [server, reply] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] {
                const QByteArray request = socket->readAll();
                // Only the text before the first carriage return is passed on, for example "GET
                // /tools HTTP/1.1"; headers and body are ignored. disconnectFromHost then still
                // sends what was written before it closes.
                socket->write(reply(request.left(request.indexOf('\r'))));
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port, so several servers can run side by side; url()
    // reads the chosen one back. Listening comes last, when the handler is already connected.
    server->listen(QHostAddress::LocalHost, 0);
}

QByteArray skillRecord(
    const char *id, const char *name, const char *goal, const char *description, const QStringList &tools)
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["goal"] = goal;
    j["description"] = description;
    // Starts from a std::string because the parts are C strings, which cannot be joined with +
    // among themselves.
    j["skill_def"]
        = std::string("---\nname: ") + name + "\ndescription: " + description + "\n---\n## Steps\n1. ...";
    // Made an array explicitly, so a skill without tools gets [] and not null.
    Json names = Json::array();
    for (const QString &t : tools)
        names.push_back(t.toStdString());
    j["tool_names"] = names;
    j["created_at"] = "2026-03-14T09:05:03.000Z";
    j["updated_at"] = "2026-03-14T09:05:03.000Z";
    return JsonUtil::dump(j);
}

} // namespace

FixtureSkillStore::FixtureSkillStore()
{
    // The three records differ on purpose in what they fill: the first has a goal and no
    // description, the second a description and no goal, the third no tools at all.
    const QByteArray body = "{\"skills\":["
        + skillRecord("1", "Daily weather report", "Summarise yesterday's weather of every station", "",
            { "get_stations", "get_measurements" })
        + ","
        + skillRecord("2", "Rain alert", "", "Warn when a station measures more than 20 mm in an hour",
            { "get_measurements", "send_notification", "get_stations" })
        + "," + skillRecord("3", "Station map", "Draw all stations on a map", "", {}) + "]}";
    m_reply = httpReply(body);
    const QByteArray reply = m_reply;
    answerWith(this, [reply](const QByteArray &) { return reply; });
}

QString FixtureSkillStore::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

FixtureGeocodeServer::FixtureGeocodeServer()
{
    // The tool list is given for any request line containing "/tools"; everything else, the health
    // check included, is answered with the ok status.
    answerWith(this, [](const QByteArray &requestLine) {
        if (requestLine.contains("/tools"))
            return httpReply(
                R"({"tools":[{"name":"geocode","description":"Coordinates of a place name",)"
                R"("inputSchema":{"type":"object","properties":{"query":{"type":"string"}}}}]})");
        return httpReply(R"({"status":"ok"})");
    });
}

QString FixtureGeocodeServer::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

FixtureTaskServer::FixtureTaskServer(const QByteArray &tasksJson)
{
    answerWith(this, [tasksJson](const QByteArray &requestLine) {
        if (requestLine.contains("/auth/token"))
            return httpReply(R"({"access_token":"fixture","expires_in":3600})");
        // Only the plain list matches: "GET /palvaneorvix/tasks HTTP/1.1" does, while a path such
        // as /tasks/7 or one with a query falls through to the empty object. Testing the end of
        // the line keeps this independent of the base path in url().
        if (requestLine.startsWith("GET") && requestLine.endsWith("/tasks HTTP/1.1"))
            return httpReply(tasksJson);
        return httpReply("{}");
    });
}

QString FixtureTaskServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/palvaneorvix").arg(serverPort());
}

} // namespace ShotSupport
