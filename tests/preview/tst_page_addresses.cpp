// What pages in the web engine reach: an HTML answer's thumbnail, the HTML
// viewer and a preview served by the program's own server load pictures from
// the public internet only, as pictures in answers do. The server on
// 127.0.0.1 is the machine itself; the one on 127.0.0.2 stands for a public
// server.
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
#include <QTest>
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

void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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
    void theNextAccountsPagesFindNothingKept();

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
        maker.setIdleRelease(0ms);
        HtmlThumbnailer::Thumbnail thumbnail = maker.request(QStringLiteral("m"), html);
        waitUntil(
            [&] {
                if (const auto current = maker.thumbnail(QStringLiteral("m")))
                    thumbnail = *current;
                return !thumbnail.isGenerating;
            },
            Unhurried);
        if (!thumbnail.errorText.isEmpty() || thumbnail.isGenerating)
            return QStringLiteral("<no thumbnail: %1>").arg(thumbnail.errorText);
        const QRgb shown = centrePixel(thumbnail.png);
        if (shown == (qRgb(0, 200, 0) & 0xffffff))
            return QStringLiteral("loaded");
        if (shown == (qRgb(0, 0, 200) & 0xffffff))
            return QStringLiteral("failed");
        return QStringLiteral("<thumbnail of colour %1>").arg(shown, 6, 16);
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
};

void TestPageAddresses::nothingReachesTheMachineAtAnyMoment_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("script");

    // <in>: the machine itself over http, <tcp> and <udp>: its ports, <public>:
    // the stand-in for a public server. done() says, once the row's attempt is
    // over, that the page still lives; closing() is what the page sends last
    // as it goes, refused by the rule or not.
    const LifeRow rows[] = {
        { "beacon in visibilitychange", "",
            "document.addEventListener('visibilitychange', () =>"
            "  navigator.sendBeacon('<in>/beacon?d=users-private-notes', 'users-private-notes'));" },
        { "beacon in pagehide", "",
            "addEventListener('pagehide', () =>"
            "  navigator.sendBeacon('<in>/beacon?d=users-private-notes', 'users-private-notes'));" },
        { "keep-alive fetch in visibilitychange", "",
            "document.addEventListener('visibilitychange', () => fetch('<in>/keep?d=users-private-notes',"
            "  { method: 'POST', body: 'users-private-notes', keepalive: true, mode: 'no-cors' }).catch(() "
            "=> {}));" },
        { "keep-alive fetch in pagehide", "",
            "addEventListener('pagehide', () => fetch('<in>/keep?d=users-private-notes',"
            "  { method: 'POST', body: 'users-private-notes', keepalive: true, mode: 'no-cors' }).catch(() "
            "=> {}));" },
        { "navigation during close", "",
            "addEventListener('pagehide', () => { location.href = '<in>/away?d=users-private-notes'; });" },
        { "favicon on 127.0.0.1, closed right after loading",
            "<link rel=\"icon\" href=\"http://127.0.0.1:<tcp>/favicon.ico\">", "" },
        { "favicon on 0.0.0.0, closed right after loading",
            "<link rel=\"icon\" href=\"http://0.0.0.0:<tcp>/favicon.ico\">", "" },
        { "favicon on ::ffff:127.0.0.1, closed right after loading",
            "<link rel=\"icon\" href=\"http://[::ffff:127.0.0.1]:<tcp>/favicon.ico\">", "" },
        { "connection opened ahead", "<link rel=\"preconnect\" href=\"http://127.0.0.1:<tcp>\">",
            "setTimeout(done, 200);" },
        { "peer connection from the page", "", "peer(window);" },
        { "peer connection from a frame that loads a document", "",
            "const f = document.createElement('iframe'); f.srcdoc = '<p>inside</p>';"
            "f.onload = () => peer(f.contentWindow); document.body.append(f);" },
        { "peer connection from a frame the page makes", "",
            "const f = document.createElement('iframe'); document.body.append(f); peer(f.contentWindow);" },
        { "peer connection from a window.open window", "",
            "let w = null; try { w = window.open('about:blank'); } catch (e) {} peer(w || window);" },
        { "peer connection and a socket from a worker", "",
            "const worker = new Worker(URL.createObjectURL(new Blob([`"
            "  try { new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:<udp>' }] }); } catch (e) "
            "{}"
            "  fetch('<in>/worker', { method: 'POST', body: 'x', keepalive: true }).catch(() => {});"
            "  const ws = new WebSocket('ws://127.0.0.1:<tcp>/');"
            "  ws.onerror = ws.onclose = () => postMessage('over');`])));"
            "worker.onmessage = done;" },
    };
    const std::pair<Surface, const char *> surfaces[] = { { Surface::thumbnail, "thumbnail" },
        { Surface::viewer, "viewer" }, { Surface::preview, "preview page" } };
    for (const LifeRow &row : rows) {
        for (const auto &[surface, name] : surfaces)
            QTest::addRow("%s, %s", row.name, name)
                << surface << QString::fromLatin1(row.head) << QString::fromLatin1(row.script);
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
    PublicAddress::setPublicForTesting({ QHostAddress(QStringLiteral("127.0.0.2")) });
    appLogger().clearHistory();

    const QString page
        = QStringLiteral(
            "<!DOCTYPE html><html><head><title>open</title>%1</head><body><p>page</p><script>"
            "const done = () => { new Image().src = '<public>/done.png'; };"
            "const closing = () => navigator.sendBeacon('<public>/done-closing', 'closed');"
            "addEventListener('pagehide', closing);"
            "document.addEventListener('visibilitychange', closing);"
            "const peer = (w) => {"
            "  try {"
            "    const pc = new w.RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:<udp>' }] });"
            "    pc.createDataChannel('d');"
            "    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') done(); };"
            "    pc.createOffer().then(offer => pc.setLocalDescription(offer));"
            "  } catch (e) { done(); }"
            "};"
            "%2</script></body></html>")
              .arg(head, script)
              .replace(QLatin1String("<in>"), QStringLiteral("http://127.0.0.1:%1").arg(machine.serverPort()))
              .replace(QLatin1String("<tcp>"), QString::number(machine.serverPort()))
              .replace(QLatin1String("<udp>"), QString::number(stun.localPort()))
              .replace(QLatin1String("<public>"), outside.baseUrl());
    const bool waitsOpen = script.contains(QLatin1String("done")) || script.contains(QLatin1String("peer("));
    const auto reached = [&accepts, &stun] { return accepts > 0 || stun.hasPendingDatagrams(); };
    const auto openOver = [&outside] { return !outside.requestsTo("/done.png").isEmpty(); };
    const QString closedRefused = QStringLiteral("Blocked a page's POST request to ") + outside.baseUrl();
    const auto closeOver = [&outside, &closedRefused] {
        if (!outside.requestsTo("/done-closing").isEmpty())
            return true;
        for (const LogRecord &record : appLogger().history()) {
            if (record.message.contains(closedRefused))
                return true;
        }
        return false;
    };
    constexpr int Unhurried = 60000;
    // A page's last word is not always said (an engine may end a page before
    // its handlers run): what it would have sent then was never sent either.
    // The wait for it only gives what must not come its time.
    constexpr int LastWord = 3000;

    if (surface == Surface::thumbnail) {
        HtmlThumbnailer maker;
        // The view goes as soon as the picture is taken.
        maker.setIdleRelease(0ms);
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
            waitUntil([&] { return openOver() || reached(); }, LastWord);
        shown->onLoadFinished = {};
    }
    // The view is gone (the thumbnailer lets its view go once the picture
    // is taken).
    waitUntil([&] { return closeOver() || reached(); }, LastWord);
    // What the engine sends by itself may come a little after the page's
    // last word.
    waitUntil(reached, 500);
    QCOMPARE(accepts, 0);
    QVERIFY2(!stun.hasPendingDatagrams(), "a datagram reached the machine");
}

// What a page keeps in memory (its origin's database) the next page of the
// same account finds, and no page made after a sign-out does.
void TestPageAddresses::theNextAccountsPagesFindNothingKept()
{
    const QString keep
        = QStringLiteral("<!DOCTYPE html><html><head><title>waiting</title></head><body><script>"
                         "const open = indexedDB.open('kept', 1);"
                         "open.onupgradeneeded = () => open.result.createObjectStore('s');"
                         "open.onerror = () => { document.title = 'no database'; };"
                         "open.onsuccess = () => {"
                         "  const t = open.result.transaction('s', 'readwrite');"
                         "  t.objectStore('s').put('ALICE-NOTES', 'k');"
                         "  t.oncomplete = () => { document.title = 'kept'; };"
                         "};"
                         "</script></body></html>");
    const QString find
        = QStringLiteral("<!DOCTYPE html><html><head><title>waiting</title></head><body><script>"
                         "const open = indexedDB.open('kept', 1);"
                         "open.onupgradeneeded = () => open.result.createObjectStore('s');"
                         "open.onerror = () => { document.title = 'no database'; };"
                         "open.onsuccess = () => {"
                         "  const get = open.result.transaction('s').objectStore('s').get('k');"
                         "  get.onsuccess = () => { document.title = get.result || 'nothing'; };"
                         "};"
                         "</script></body></html>");
    QCOMPARE(show(Surface::preview, keep), QStringLiteral("kept"));
    QCOMPARE(show(Surface::preview, find), QStringLiteral("ALICE-NOTES"));
    WebEngine::startNewProfile();
    QCOMPARE(show(Surface::preview, find), QStringLiteral("nothing"));
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestPageAddresses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_addresses.moc"
