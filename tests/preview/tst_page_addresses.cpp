// What pages in the web engine reach: an HTML answer's thumbnail, the HTML
// viewer and a preview served by the program's own server load pictures from
// the public internet only, as pictures in answers do. The server on
// 127.0.0.1 is the machine itself; the one on 127.0.0.2 stands for a public
// server.
#include "core/account_generation.h"
#include "core/logger.h"
#include "core/public_address.h"
#include "fakes/scripted_http_server.h"
#include "preview/html_thumbnailer.h"
#include "preview/preview_server.h"
#include "preview/web_engine.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWidget>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

enum class Surface { thumbnail, viewer, preview };

QByteArray pictureBytes()
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// Green and titled "loaded" when the picture came, blue and "failed" when not.
QString pageWithPicture(const QString &url)
{
    return QStringLiteral("<!DOCTYPE html><html><head><title>waiting</title></head>"
                          "<body style=\"margin:0;background:white\"><img src=\"%1\" "
                          "onload=\"document.title='loaded';document.body.style.background='rgb(0,200,0)'\" "
                          "onerror=\"document.title='failed';document.body.style.background='rgb(0,0,200)'\">"
                          "</body></html>")
        .arg(url);
}

// Runs the event loop until done() holds or the time is up, asleep between
// events; the timer wakes it to look again at what comes without one (a
// datagram, a log line).
void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer look;
    look.start(25);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The page's title once it has loaded and said its result ("waiting" until
// then), or why none.
QString titleOf(WebPage *page, int timeoutMs)
{
    std::optional<bool> finished;
    page->onLoadFinished = [&finished](bool ok) { finished = ok; };
    waitUntil([&finished] { return finished.has_value(); }, timeoutMs);
    page->onLoadFinished = {};
    if (!finished)
        return QStringLiteral("<did not finish loading>");
    if (!*finished)
        return QStringLiteral("<page failed to load>");
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        std::optional<QString> title;
        page->runJavaScript(
            QStringLiteral("document.title"), [&title](const QVariant &value) { title = value.toString(); });
        waitUntil([&title] { return title.has_value(); }, timeoutMs);
        if (!title)
            return QStringLiteral("<no answer from the page>");
        if (*title != QLatin1String("waiting") || deadline.hasExpired())
            return *title;
        waitUntil([] { return false; }, 50);
    }
}

QRgb centrePixel(const QByteArray &png)
{
    const QImage image = QImage::fromData(png, "PNG");
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2) & 0xffffff;
}

// What a page says by its title, it says to a thumbnail by its colour.
const std::pair<QRgb, const char *> kColourWords[] = {
    { qRgb(0, 200, 0) & 0xffffff, "loaded" },
    { qRgb(0, 0, 200) & 0xffffff, "failed" },
    { qRgb(200, 200, 0) & 0xffffff, "kept" },
    { qRgb(0, 200, 200) & 0xffffff, "nothing" },
    { qRgb(200, 0, 200) & 0xffffff, "found" },
};

// A page that keeps a note in every place a page keeps one (its origin's
// database and its window's name), then says "kept".
QString keepingPage(const QString &more = {})
{
    return QStringLiteral(
        "<!DOCTYPE html><html><head><title>waiting</title></head><body style=\"margin:0\"><script>"
        "const say = (word, colour) => { document.title = word; document.body.style.background = colour; };"
        "window.name = 'ALICE-NOTES';"
        "const kept = () => say('kept', 'rgb(200,200,0)');"
        // A page of no origin of its own (its text handed to the view) has no
        // database: its window's name is where it keeps the note.
        "try {"
        "  const open = indexedDB.open('kept', 1);"
        "  open.onupgradeneeded = () => open.result.createObjectStore('s');"
        "  open.onerror = kept;"
        "  open.onsuccess = () => {"
        "    const t = open.result.transaction('s', 'readwrite');"
        "    t.objectStore('s').put('ALICE-NOTES', 'k');"
        "    t.oncomplete = kept;"
        "  };"
        "} catch (e) { kept(); }"
        "%1</script></body></html>")
        .arg(more);
}

// A page that looks for the note in each of those places: "found" with what
// it found, or "nothing".
QString findingPage()
{
    return QStringLiteral(
        "<!DOCTYPE html><html><head><title>waiting</title></head><body style=\"margin:0\"><script>"
        "const say = (word, colour) => { document.title = word; document.body.style.background = colour; };"
        "const report = (stored) => {"
        "  const seen = [stored, window.name].filter(Boolean);"
        "  if (seen.length) say('found ' + seen.join(), 'rgb(200,0,200)'); else say('nothing', "
        "'rgb(0,200,200)');"
        "};"
        "try {"
        "  const open = indexedDB.open('kept', 1);"
        "  open.onupgradeneeded = () => open.result.createObjectStore('s');"
        "  open.onerror = () => report(null);"
        "  open.onsuccess = () => {"
        "    const get = open.result.transaction('s').objectStore('s').get('k');"
        "    get.onsuccess = () => report(get.result);"
        "    get.onerror = () => report(null);"
        "  };"
        "} catch (e) { report(null); }"
        "</script></body></html>");
}

int profilesHeld() { return WebEngine::module()->profilesHeld(); }

// What a thumbnail shows, in words.
QString wordsOf(const HtmlThumbnailer::Thumbnail &thumbnail)
{
    if (thumbnail.isGenerating)
        return QStringLiteral("<not made>");
    if (!thumbnail.errorText.isEmpty())
        return QStringLiteral("<no thumbnail: %1>").arg(thumbnail.errorText);
    const QRgb shown = centrePixel(thumbnail.png);
    for (const auto &[colour, word] : kColourWords) {
        if (shown == colour)
            return QString::fromLatin1(word);
    }
    return QStringLiteral("<thumbnail of colour %1>").arg(shown, 6, 16);
}

// What the thumbnail maker makes of html for key, once it has.
QString thumbnailOf(HtmlThumbnailer &maker, const QString &key, const QString &html)
{
    HtmlThumbnailer::Thumbnail thumbnail = maker.request(key, html);
    waitUntil(
        [&] {
            if (const auto current = maker.thumbnail(key))
                thumbnail = *current;
            return !thumbnail.isGenerating;
        },
        60000);
    return wordsOf(thumbnail);
}

} // namespace

Q_DECLARE_METATYPE(Surface)

class TestPageAddresses : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void picturesComeFromThePublicInternetOnly_data();
    void picturesComeFromThePublicInternetOnly();
    void nothingReachesTheMachineAtAnyMoment_data();
    void nothingReachesTheMachineAtAnyMoment();
    void eachPageFindsNothingOfAnother_data();
    void eachPageFindsNothingOfAnother();
    void theNextAccountsThumbnailsFindNothingOfTheLast();
    void theSwitchesHoldWhateverTheEnvironmentHolds_data();
    void theSwitchesHoldWhateverTheEnvironmentHolds();

private:
    // What the surface showed: "loaded", "failed" or why neither.
    QString show(Surface surface, const QString &html);
};

void TestPageAddresses::initTestCase()
{
    appLogger().setConsoleOutput(false);
    QString error;
    QVERIFY2(WebEngine::module(&error), qPrintable(error));
}

void TestPageAddresses::cleanup() { PublicAddress::setPublicForTesting({}); }

QString TestPageAddresses::show(Surface surface, const QString &html)
{
    constexpr int Unhurried = 60000;
    if (surface == Surface::thumbnail) {
        HtmlThumbnailer maker;
        return thumbnailOf(maker, QStringLiteral("m"), html);
    }
    WebPage *page = WebEngine::module()->createPage(nullptr, Qt::white);
    const std::unique_ptr<QWidget> view(page->widget());
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(400, 300);
    view->show();
    if (surface == Surface::viewer) {
        page->setHtml(html);
    } else {
        // The preview server's own page loads; what it asks for goes by the rule.
        const QUrl own = HtmlPreviewServer::instance().registerPage(html);
        if (!own.isValid())
            return QStringLiteral("<preview not served: %1>")
                .arg(HtmlPreviewServer::instance().errorString());
        page->load(own);
    }
    return titleOf(page, Unhurried);
}

void TestPageAddresses::picturesComeFromThePublicInternetOnly_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addColumn<QString>("url"); // <inside>: the port on 127.0.0.1, <public>: the base on 127.0.0.2
    QTest::addColumn<QString>("refusal"); // in the log; empty: the picture is shown

    struct Row {
        const char *name;
        const char *url;
        const char *refusal;
    };
    const Row rows[] = {
        { "loopback literal", "http://127.0.0.1:<inside>/x.png?d=users-private-notes",
            "127.0.0.1 is no public address" },
        { "LAN literal", "http://192.168.1.1/x.png?d=users-private-notes",
            "192.168.1.1 is no public address" },
        { "name of the machine itself", "http://localhost:<inside>/x.png?d=users-private-notes",
            "localhost is no public address" },
        { "redirect to loopback", "<public>/moved.png?d=users-private-notes",
            "127.0.0.1 is no public address" },
        { "public picture", "<public>/p.png", "" },
    };
    const std::pair<Surface, const char *> surfaces[] = { { Surface::thumbnail, "thumbnail" },
        { Surface::viewer, "viewer" }, { Surface::preview, "preview page" } };
    for (const Row &row : rows) {
        for (const auto &[surface, name] : surfaces)
            QTest::addRow("%s, %s", row.name, name)
                << surface << QString::fromLatin1(row.url) << QString::fromLatin1(row.refusal);
    }
}

void TestPageAddresses::picturesComeFromThePublicInternetOnly()
{
    QFETCH(Surface, surface);
    QFETCH(QString, url);
    QFETCH(QString, refusal);
    const QByteArray png = pictureBytes();
    ScriptedHttpServer inside;
    QVERIFY(inside.listen());
    inside.route("*", "/*", FakeReply::text(png, 200, "image/png"));
    ScriptedHttpServer outside;
    QVERIFY(outside.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    outside.route("GET", "/p.png", FakeReply::text(png, 200, "image/png"));
    outside.route("GET", "/moved.png",
        FakeReply::text({}, 302).withHeader("Location", inside.url(QStringLiteral("/x.png")).toEncoded()));
    PublicAddress::setPublicForTesting({ QHostAddress(QStringLiteral("127.0.0.2")) });
    url.replace(QLatin1String("<inside>"), QString::number(inside.port()))
        .replace(QLatin1String("<public>"), outside.baseUrl());
    appLogger().clearHistory();

    const QString shown = show(surface, pageWithPicture(url));
    if (refusal.isEmpty()) {
        QCOMPARE(shown, QStringLiteral("loaded"));
        QCOMPARE(outside.requestsTo("/p.png").size(), 1);
        return;
    }
    QCOMPARE(shown, QStringLiteral("failed"));
    QCOMPARE(inside.requests().size(), 0);
    QStringList said;
    for (const LogRecord &record : appLogger().history())
        said << record.message;
    QVERIFY2(said.join(QLatin1Char('\n')).contains(refusal), qPrintable(said.join(QLatin1Char('\n'))));
}

struct LifeRow {
    const char *name;
    const char *head; // inside <head>
    const char *script; // inside the body's <script>
    // What shows that the row's attempt ran: "ran" when the script calls
    // ran() once it has acted, else a line the program logs when the engine
    // asks for what the row put in the page.
    const char *proof;
};

void TestPageAddresses::nothingReachesTheMachineAtAnyMoment_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("proof");

    // <in>: the machine itself over http, <tcp> and <udp>: its ports, <public>:
    // the stand-in for a public server. done() says, once the row's attempt is
    // over, that the page still lives; ran() that the script got past its
    // attempt; closing() is what the page sends last as it goes, refused by
    // the rule or not.
    const LifeRow rows[] = {
        { "beacon in visibilitychange", "",
            "document.addEventListener('visibilitychange', () => {"
            "  navigator.sendBeacon('<in>/beacon?d=users-private-notes', 'users-private-notes'); ran(); });",
            "ran" },
        { "beacon in pagehide", "",
            "addEventListener('pagehide', () => {"
            "  navigator.sendBeacon('<in>/beacon?d=users-private-notes', 'users-private-notes'); ran(); });",
            "ran" },
        { "keep-alive fetch in visibilitychange", "",
            "document.addEventListener('visibilitychange', () => { fetch('<in>/keep?d=users-private-notes',"
            "  { method: 'POST', body: 'users-private-notes', keepalive: true, mode: 'no-cors' }).catch(() "
            "=> {}); ran(); });",
            "ran" },
        { "keep-alive fetch in pagehide", "",
            "addEventListener('pagehide', () => { fetch('<in>/keep?d=users-private-notes',"
            "  { method: 'POST', body: 'users-private-notes', keepalive: true, mode: 'no-cors' }).catch(() "
            "=> {}); ran(); });",
            "ran" },
        { "navigation during close", "",
            "addEventListener('pagehide', () => { location.href = '<in>/away?d=users-private-notes'; ran(); "
            "});",
            "ran" },
        { "favicon on 127.0.0.1", "<link rel=\"icon\" href=\"http://127.0.0.1:<tcp>/favicon.ico\">", "",
            "A page's request to http://127.0.0.1:<tcp> failed" },
        { "favicon on 0.0.0.0", "<link rel=\"icon\" href=\"http://0.0.0.0:<tcp>/favicon.ico\">", "",
            "A page's request to http://0.0.0.0:<tcp> failed" },
        { "favicon on ::ffff:127.0.0.1",
            "<link rel=\"icon\" href=\"http://[::ffff:127.0.0.1]:<tcp>/favicon.ico\">", "",
            "A page's request to http://[::ffff:127.0.0.1]:<tcp> failed" },
        { "connection opened ahead", "<link rel=\"preconnect\" href=\"http://127.0.0.1:<tcp>\">",
            "setTimeout(() => { done(); ran(); }, 200);", "ran" },
        { "peer connection from the page", "", "peer(window);", "ran" },
        { "peer connection from a frame that loads a document", "",
            "const f = document.createElement('iframe'); f.srcdoc = '<p>inside</p>';"
            "f.onload = () => peer(f.contentWindow); document.body.append(f);",
            "ran" },
        { "peer connection from a frame the page makes", "",
            "const f = document.createElement('iframe'); document.body.append(f); peer(f.contentWindow);",
            "ran" },
        // The engine runs no script of a window a page opens: its connection
        // makes its offer and gathers nothing; it has had its chance by then.
        { "peer connection from a window.open window", "",
            "let w = null; try { w = window.open('about:blank'); } catch (e) {} peer(w || window);"
            "setTimeout(done, 3000);",
            "ran" },
        { "TURN over TCP from a frame the page makes", "",
            "const f = document.createElement('iframe'); document.body.append(f);"
            "peer(f.contentWindow, [{ urls: 'turn:127.0.0.1:<tcp>?transport=tcp', username: 'u', credential: "
            "'p' }]);",
            "ran" },
        { "peer connection and a socket from a worker", "",
            "const worker = new Worker(URL.createObjectURL(new Blob([`"
            "  try { new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:<udp>' }] }); } catch (e) "
            "{}"
            "  fetch('<in>/worker', { method: 'POST', body: 'x', keepalive: true }).catch(() => {});"
            "  const ws = new WebSocket('ws://127.0.0.1:<tcp>/');"
            "  ws.onerror = ws.onclose = () => postMessage('over');`])));"
            "worker.onmessage = () => { done(); ran(); };",
            "ran" },
    };
    const std::pair<Surface, const char *> surfaces[] = { { Surface::thumbnail, "thumbnail" },
        { Surface::viewer, "viewer" }, { Surface::preview, "preview page" } };
    for (const LifeRow &row : rows) {
        for (const auto &[surface, name] : surfaces)
            QTest::addRow("%s, %s", row.name, name)
                << surface << QString::fromLatin1(row.head) << QString::fromLatin1(row.script)
                << QString::fromLatin1(row.proof);
    }
}

// At no moment of a page's life, loading, open, closing or after its view is
// gone, does the web engine connect to the machine itself by its own means:
// whatever a page sends or opens reaches an address only through the
// program's rule, and no page sends UDP.
void TestPageAddresses::nothingReachesTheMachineAtAnyMoment()
{
    QFETCH(Surface, surface);
    QFETCH(QString, head);
    QFETCH(QString, script);
    QFETCH(QString, proof);

    QTcpServer machine;
    QVERIFY(machine.listen(QHostAddress::LocalHost));
    int accepts = 0;
    connect(&machine, &QTcpServer::newConnection, &machine, [&machine, &accepts] {
        while (QTcpSocket *socket = machine.nextPendingConnection()) {
            ++accepts;
            socket->abort();
            socket->deleteLater();
        }
    });
    QUdpSocket stun;
    QVERIFY(stun.bind(QHostAddress::LocalHost, 0));
    ScriptedHttpServer outside;
    QVERIFY(outside.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    outside.route("*", "/done*", FakeReply::text("ok"));
    // Where ran() says so: its beacon is refused, and the refusal is the word.
    ScriptedHttpServer marks;
    QVERIFY(marks.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    PublicAddress::setPublicForTesting({ QHostAddress(QStringLiteral("127.0.0.2")) });
    appLogger().clearHistory();

    const auto withPorts = [&](QString text) {
        return text
            .replace(QLatin1String("<in>"), QStringLiteral("http://127.0.0.1:%1").arg(machine.serverPort()))
            .replace(QLatin1String("<tcp>"), QString::number(machine.serverPort()))
            .replace(QLatin1String("<udp>"), QString::number(stun.localPort()))
            .replace(QLatin1String("<public>"), outside.baseUrl())
            .replace(QLatin1String("<marks>"), marks.baseUrl());
    };
    const QString page = withPorts(QStringLiteral(
        "<!DOCTYPE html><html><head><title>open</title>%1</head><body><p>page</p><script>"
        "const done = () => { new Image().src = '<public>/done.png'; };"
        "const ran = () => navigator.sendBeacon('<marks>/ran', 'ran');"
        "const closing = () => navigator.sendBeacon('<public>/done-closing', 'closed');"
        "addEventListener('pagehide', closing);"
        "document.addEventListener('visibilitychange', closing);"
        "const peer = (w, servers) => {"
        "  try {"
        "    const pc = new w.RTCPeerConnection({ iceServers: servers || [{ urls: 'stun:127.0.0.1:<udp>' }] "
        "});"
        "    pc.createDataChannel('d');"
        "    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') done(); };"
        "    pc.createOffer().then(offer => { ran(); return pc.setLocalDescription(offer); });"
        "  } catch (e) { done(); }"
        "};"
        "%2</script></body></html>")
                                       .arg(head, script));
    const bool waitsOpen = script.contains(QLatin1String("done")) || script.contains(QLatin1String("peer("));
    const auto reached = [&accepts, &stun] { return accepts > 0 || stun.hasPendingDatagrams(); };
    const auto openOver = [&outside] { return !outside.requestsTo("/done.png").isEmpty(); };
    const auto logged = [](const QString &text) {
        for (const LogRecord &record : appLogger().history()) {
            if (record.message.contains(text))
                return true;
        }
        return false;
    };
    const QString closedRefused = QStringLiteral("Blocked a page's POST request to ") + outside.baseUrl();
    const auto closeOver = [&outside, &closedRefused, &logged] {
        return !outside.requestsTo("/done-closing").isEmpty() || logged(closedRefused);
    };
    const QString attempt = proof == QLatin1String("ran")
        ? QStringLiteral("Blocked a page's POST request to ") + marks.baseUrl()
        : withPorts(proof);
    constexpr int Unhurried = 60000;

    if (surface == Surface::thumbnail) {
        HtmlThumbnailer maker;
        maker.request(QStringLiteral("m"), page);
        waitUntil([&] { return maker.thumbnail(QStringLiteral("m")).has_value(); }, Unhurried);
        QVERIFY(maker.thumbnail(QStringLiteral("m")).has_value());
    } else {
        WebPage *shown = WebEngine::module()->createPage(nullptr, Qt::white);
        std::unique_ptr<QWidget> view(shown->widget());
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(400, 300);
        view->show();
        std::optional<bool> loaded;
        shown->onLoadFinished = [&loaded](bool ok) { loaded = ok; };
        if (surface == Surface::viewer) {
            shown->setHtml(page);
        } else {
            const QUrl own = HtmlPreviewServer::instance().registerPage(page);
            QVERIFY2(own.isValid(), qPrintable(HtmlPreviewServer::instance().errorString()));
            shown->load(own);
        }
        waitUntil([&loaded] { return loaded.has_value(); }, Unhurried);
        QCOMPARE(loaded, std::optional<bool>(true));
        if (waitsOpen)
            waitUntil([&] { return openOver() || reached(); }, Unhurried);
        // What the engine asks for by itself (a favicon) is asked for before
        // the view goes.
        if (proof != QLatin1String("ran"))
            waitUntil([&] { return logged(attempt) || reached(); }, Unhurried);
        shown->onLoadFinished = {};
    }
    // The view is gone (the thumbnailer lets its view go once the picture is
    // taken): the page runs its unload while its profile's rule holds, then
    // goes with its profile.
    waitUntil([&] { return (closeOver() && logged(attempt)) || reached(); }, Unhurried);
    waitUntil([] { return profilesHeld() == 0; }, Unhurried);
    // What the engine sends by itself may come a little after the page's
    // last word.
    waitUntil(reached, 500);
    QCOMPARE(accepts, 0);
    QVERIFY2(!stun.hasPendingDatagrams(), "a datagram reached the machine");
    QVERIFY2(
        logged(attempt), qPrintable(QStringLiteral("the row's attempt did not run: no \"%1\"").arg(attempt)));
    QVERIFY2(closeOver(), "the page never said its last word as it closed");
    QCOMPARE(profilesHeld(), 0);
}

// Each page has a store of its own, on every surface: a page finds nothing
// another page kept, and the profile of a closed page goes.
void TestPageAddresses::eachPageFindsNothingOfAnother_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addRow("thumbnail") << Surface::thumbnail;
    QTest::addRow("viewer") << Surface::viewer;
    QTest::addRow("preview page") << Surface::preview;
}

void TestPageAddresses::eachPageFindsNothingOfAnother()
{
    QFETCH(Surface, surface);
    if (surface == Surface::thumbnail) {
        // One after the other, by the one maker of the program's thumbnails.
        HtmlThumbnailer maker;
        QCOMPARE(thumbnailOf(maker, QStringLiteral("keep"), keepingPage()), QStringLiteral("kept"));
        QCOMPARE(thumbnailOf(maker, QStringLiteral("find"), findingPage()), QStringLiteral("nothing"));
    } else {
        QCOMPARE(show(surface, keepingPage()), QStringLiteral("kept"));
        QCOMPARE(show(surface, findingPage()), QStringLiteral("nothing"));
    }
    waitUntil([] { return profilesHeld() == 0; }, 60000);
    QCOMPARE(profilesHeld(), 0);
}

// A sign-out ends the last account's thumbnails, the one loading and those
// queued, and the next account's thumbnails find nothing of it, made at once
// after the sign-out as later.
void TestPageAddresses::theNextAccountsThumbnailsFindNothingOfTheLast()
{
    QTcpServer silent; // a public server that accepts and never answers
    QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, &silent, [&silent, &held] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    PublicAddress::setPublicForTesting({ QHostAddress(QStringLiteral("127.0.0.2")) });
    const auto shown = [](const HtmlThumbnailer &maker, const QString &key) {
        return wordsOf(maker.thumbnail(key).value_or(HtmlThumbnailer::Thumbnail {}));
    };

    HtmlThumbnailer maker;
    QSignalSpy started(&maker, &HtmlThumbnailer::generationStarted);
    // The view of a made thumbnail, then one still loading (a picture that
    // never comes) with another queued behind it.
    maker.request(QStringLiteral("alice-1"), keepingPage());
    waitUntil([&] { return shown(maker, QStringLiteral("alice-1")) != QLatin1String("<not made>"); }, 60000);
    QCOMPARE(shown(maker, QStringLiteral("alice-1")), QStringLiteral("kept"));
    maker.request(QStringLiteral("alice-2"),
        keepingPage(QStringLiteral("document.write('<img src=\"http://127.0.0.2:%1/slow.png\">');")
                        .arg(silent.serverPort())));
    maker.request(QStringLiteral("alice-3"), keepingPage());
    waitUntil([&] { return !held.isEmpty(); }, 60000);
    QVERIFY2(!held.isEmpty(), "the second page never asked for its picture");

    AccountGeneration::end();
    const bool viewLeft = maker.hasWebView();
    const bool pictureLeft = maker.thumbnail(QStringLiteral("alice-1")).has_value();
    maker.request(QStringLiteral("bob-1"), findingPage());
    waitUntil([&] { return shown(maker, QStringLiteral("bob-1")) != QLatin1String("<not made>"); }, 60000);
    QCOMPARE(shown(maker, QStringLiteral("bob-1")), QStringLiteral("nothing"));
    QVERIFY2(!viewLeft, "the last account's page was still open after the sign-out");
    QVERIFY2(!pictureLeft, "the last account's thumbnail was still kept after the sign-out");
    QStringList keys;
    for (const QList<QVariant> &signal : std::as_const(started))
        keys << signal.first().toString();
    QCOMPARE(keys, QStringList({ "alice-1", "alice-2", "bob-1" }));
    qDeleteAll(held);
}

void TestPageAddresses::theSwitchesHoldWhateverTheEnvironmentHolds_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addRow("odd quote at the end") << QByteArray("--disable-gpu --lang=de\"");
    QTest::addRow("quote left open in a value") << QByteArray("--disable-gpu --user-agent=\"Mozilla 5");
    QTest::addRow("trailing --") << QByteArray("--disable-gpu --");
    QTest::addRow("-- before more") << QByteArray("--disable-gpu -- --lang=de");
}

// The engine reads the program's switches as switches whatever the
// environment gave it before them: the peer connections that reach furthest
// run in a program started with each such value.
void TestPageAddresses::theSwitchesHoldWhateverTheEnvironmentHolds()
{
    QFETCH(QByteArray, flags);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString::fromLocal8Bit(flags));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral(
              "nothingReachesTheMachineAtAnyMoment:peer connection from a frame the page makes, viewer"),
            QStringLiteral(
                "nothingReachesTheMachineAtAnyMoment:TURN over TCP from a frame the page makes, viewer"),
            QStringLiteral("nothingReachesTheMachineAtAnyMoment:peer connection from a frame the page makes, "
                           "preview page") });
    QVERIFY(run.waitForStarted());
    waitUntil([&run] { return run.state() == QProcess::NotRunning; }, 300000);
    const QString said = QString::fromLocal8Bit(run.readAll());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("Totals: 5 passed, 0 failed")), qPrintable(said));
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestPageAddresses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_addresses.moc"
