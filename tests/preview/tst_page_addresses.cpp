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

// The page's title once it has loaded: "loaded" or "failed", or why none.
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
    std::optional<QString> title;
    page->runJavaScript(
        QStringLiteral("document.title"), [&title](const QVariant &value) { title = value.toString(); });
    waitUntil([&title] { return title.has_value(); }, timeoutMs);
    return title.value_or(QStringLiteral("<no answer from the page>"));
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
    void pagesMakeNoPeerConnections_data();
    void pagesMakeNoPeerConnections();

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

void TestPageAddresses::pagesMakeNoPeerConnections_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addRow("viewer") << Surface::viewer;
    QTest::addRow("preview") << Surface::preview;
}

void TestPageAddresses::pagesMakeNoPeerConnections()
{
    QFETCH(Surface, surface);
    // A peer connection's address check goes out over UDP, outside every
    // request the program sees: here, to a STUN server on the machine itself.
    QUdpSocket stun;
    QVERIFY(stun.bind(QHostAddress::LocalHost, 0));
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><title>waiting</title></head><body>"
        "<iframe id=\"f\" srcdoc=\"<p>inside</p>\"></iframe><script>"
        "window.onload = () => {"
        "  let made = 'refused';"
        "  try {"
        "    const pc = new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:%1' }] });"
        "    pc.createDataChannel('d');"
        "    pc.createOffer().then(offer => pc.setLocalDescription(offer));"
        "    made = 'made';"
        "  } catch (e) {}"
        "  const inner = document.getElementById('f').contentWindow;"
        "  document.title = [typeof RTCPeerConnection, typeof webkitRTCPeerConnection,"
        "    typeof inner.RTCPeerConnection, made].join('/');"
        "};"
        "</script></body></html>")
                             .arg(stun.localPort());
    const QString shown = show(surface, html);
    QCOMPARE(shown, QStringLiteral("undefined/undefined/undefined/refused"));
    // A negative check: time for the datagram that must not come.
    waitUntil([&stun] { return stun.hasPendingDatagrams(); }, 500);
    QVERIFY(!stun.hasPendingDatagrams());
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestPageAddresses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_addresses.moc"
