// Thumbnails of HTML pages, each in an off-screen web view of its own, headless.
#include "preview/html_thumbnailer.h"
#include "common/wait_until.h"
#include "core/logger.h"
#include "core/public_address.h"
#include "preview/web_engine.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A canvas filled by script: green when the page sees no object of the
// program (no web channel), red when it does.
const QString kScriptPage
    = QStringLiteral("<!DOCTYPE html><html><body style=\"margin:0\">"
                     "<canvas id=\"c\" width=\"1024\" height=\"768\"></canvas><script>"
                     "var clean = typeof qt === 'undefined' && typeof QWebChannel === 'undefined';"
                     "var g = document.getElementById('c').getContext('2d');"
                     "g.fillStyle = clean ? 'rgb(0,200,0)' : 'rgb(200,0,0)'; g.fillRect(0, 0, 1024, 768);"
                     "</script></body></html>");

// Counts by class name over all widgets of the application, so it also finds a view that the
// thumbnailer itself has already let go of.
int liveWebViews()
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->inherits("QWebEngineView"))
            ++count;
    }
    return count;
}

// The mask removes the alpha byte, so expected colours must be masked the same way. An image that
// cannot be decoded gives 0, the same as black, which is why no test expects black.
QRgb centrePixel(const QByteArray &png)
{
    const QImage image = QImage::fromData(png, "PNG");
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2) & 0xffffff;
}

} // namespace

class TestHtmlThumbnailer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scriptDrawnPageBecomesPng();
    void localFilesStayOut();
    void cachedPerMessage();
    void everyOutcomeReleasesTheView_data();
    void everyOutcomeReleasesTheView();

private:
    // Waits for key's attempt to end (the thumbnailer's own time-out ends
    // one that hangs) and gives its thumbnail.
    HtmlThumbnailer::Thumbnail waitFor(const QString &key, const QString &html);

    // New for each test and data row, so no cached thumbnail, time-out or grabber carries over.
    std::unique_ptr<HtmlThumbnailer> m_maker;
    QTcpServer m_silent; // accepts and never answers
    QList<QTcpSocket *> m_held;
};

void TestHtmlThumbnailer::initTestCase()
{
    appLogger().setConsoleOutput(false);
    // A public server that never answers: a page's pictures come from the
    // public internet only.
    const QHostAddress publicOne(QStringLiteral("127.0.0.2"));
    PublicAddress::setPublicForTesting({ publicOne });
    // Port 0 lets the system pick a free port; the test reads it back through serverPort().
    QVERIFY(m_silent.listen(publicOne, 0));
    // One signal may stand for several waiting connections, hence the loop. The sockets are kept
    // open without an answer, so a page loading from here does not finish.
    connect(&m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_silent.nextPendingConnection())
            m_held.append(socket);
    });
}

void TestHtmlThumbnailer::init() { m_maker = std::make_unique<HtmlThumbnailer>(); }

void TestHtmlThumbnailer::cleanup()
{
    // The thumbnailer goes first, so no page is still loading when its connections are closed. The
    // list must then be emptied, or the next cleanup would delete the same sockets again.
    m_maker.reset();
    qDeleteAll(m_held);
    m_held.clear();
}

// Starts with what request() returns, so an outcome known at once needs no signal. After that it
// polls; while thumbnail() has nothing for the key, the last known state stands. If the wait
// itself runs out, the result still says isGenerating, so callers check that.
HtmlThumbnailer::Thumbnail TestHtmlThumbnailer::waitFor(const QString &key, const QString &html)
{
    HtmlThumbnailer::Thumbnail thumbnail = m_maker->request(key, html);
    waitUntil([&] {
        if (const auto current = m_maker->thumbnail(key))
            thumbnail = *current;
        return !thumbnail.isGenerating;
    });
    return thumbnail;
}

void TestHtmlThumbnailer::scriptDrawnPageBecomesPng()
{
    const HtmlThumbnailer::Thumbnail thumbnail = waitFor(QStringLiteral("m1"), kScriptPage);
    QVERIFY(!thumbnail.isGenerating);
    QVERIFY2(thumbnail.errorText.isEmpty(), qPrintable(thumbnail.errorText));
    QVERIFY(thumbnail.png.startsWith("\x89PNG"));
    QCOMPARE(QImage::fromData(thumbnail.png, "PNG").size(), HtmlThumbnailer::ViewSize);
    // Green proves two things at once: the script ran before the picture was taken, and it found
    // neither qt nor QWebChannel.
    QCOMPARE(centrePixel(thumbnail.png), qRgb(0, 200, 0) & 0xffffff);
    QVERIFY(!thumbnail.image.isNull());
}

void TestHtmlThumbnailer::localFilesStayOut()
{
    // Must live until the end of the test: the file has to exist while the page loads, or blue
    // would merely mean that it was missing.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString local = dir.filePath(QStringLiteral("secret.png"));
    QImage secret(8, 8, QImage::Format_RGB32);
    secret.fill(Qt::yellow);
    QVERIFY(secret.save(local));
    // Red when the file could be read, blue when it was refused.
    const QString page
        = QStringLiteral("<!DOCTYPE html><html><body style=\"margin:0;background:white\">"
                         "<img src=\"%1\" onload=\"document.body.style.background='rgb(200,0,0)'\" "
                         "onerror=\"document.body.style.background='rgb(0,0,200)'\"></body></html>")
              .arg(QUrl::fromLocalFile(local).toString());
    const HtmlThumbnailer::Thumbnail thumbnail = waitFor(QStringLiteral("m2"), page);
    QVERIFY2(thumbnail.errorText.isEmpty(), qPrintable(thumbnail.errorText));
    // The page starts out white, so a picture taken before either handler ran fails here as well.
    QCOMPARE(centrePixel(thumbnail.png), qRgb(0, 0, 200) & 0xffffff);
}

void TestHtmlThumbnailer::cachedPerMessage()
{
    QSignalSpy started(m_maker.get(), &HtmlThumbnailer::generationStarted);
    const HtmlThumbnailer::Thumbnail first = waitFor(QStringLiteral("m1"), kScriptPage);
    QVERIFY(!first.png.isEmpty());
    // Scrolling back: the same message asks again and gets the same image.
    const HtmlThumbnailer::Thumbnail again = m_maker->request(QStringLiteral("m1"), kScriptPage);
    // Finished on return, without waiting, so the image came from the cache; the unchanged count
    // of starts below confirms it.
    QVERIFY(!again.isGenerating);
    QCOMPARE(again.png, first.png);
    QCOMPARE(started.count(), 1);
    // Asking twice while it is made starts it once.
    m_maker->request(QStringLiteral("m2"), kScriptPage);
    // Asks for "m2" a second time while the first request is still being worked on. Two starts in
    // all, one for "m1" and one for "m2", show that the second request joined the first.
    const HtmlThumbnailer::Thumbnail other = waitFor(QStringLiteral("m2"), kScriptPage);
    QVERIFY(!other.png.isEmpty());
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.last().first().toString(), QStringLiteral("m2"));
}

void TestHtmlThumbnailer::everyOutcomeReleasesTheView_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("emptyScreenshot");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("loadTimeoutMs"); // generous unless the row is about the time-out
    QTest::addRow("success") << kScriptPage << false << QString() << 60000;
    QTest::addRow("screenshot without bytes") << kScriptPage << true << "Failed to capture preview" << 60000;
    QTest::addRow("page moves to an address that refuses")
        << QStringLiteral("<script>location.href = 'http://127.0.0.1:1/';</script>") << false
        << "Preview generation failed" << 60000;
    // One byte above the limit, as each "x" takes a single byte.
    QTest::addRow("page too large for the view")
        << QString(HtmlThumbnailer::MaxHtmlBytes + 1, QLatin1Char('x')) << false
        << "Could not generate preview" << 60000;
    // The picture comes from the silent server, so the load ends through the time-out alone; 4
    // seconds keep the row short.
    QTest::addRow("page that never finishes loading")
        << QStringLiteral("<img src=\"http://127.0.0.2:<port>/slow.png\">") << false
        << "Preview generation failed" << 4000;
}

void TestHtmlThumbnailer::everyOutcomeReleasesTheView()
{
    QFETCH(QString, html);
    QFETCH(bool, emptyScreenshot);
    QFETCH(QString, errorText);
    QFETCH(int, loadTimeoutMs);
    // The port is known only once the server listens, so the row carries a placeholder. In the
    // other rows this replaces nothing.
    html.replace(QLatin1String("<port>"), QString::number(m_silent.serverPort()));
    // Set before waitFor makes the request, so that the attempt runs under the row's limit.
    m_maker->setLoadTimeout(std::chrono::milliseconds(loadTimeoutMs));
    // A null image has no bytes to encode, which forces the capture error although the page itself
    // loads.
    if (emptyScreenshot)
        m_maker->setGrabber([](QWidget *) { return QImage(); });

    QSignalSpy changed(m_maker.get(), &HtmlThumbnailer::thumbnailChanged);
    const HtmlThumbnailer::Thumbnail thumbnail = waitFor(QStringLiteral("m"), html);
    QVERIFY(!thumbnail.isGenerating);
    QCOMPARE(thumbnail.errorText, errorText);
    // Holds in both directions: an error comes without a picture, and a success with one.
    QCOMPARE(thumbnail.png.isEmpty(), !errorText.isEmpty());
    QCOMPARE(changed.count(), 1);
    QVERIFY(!m_maker->hasWebView());
    // QTRY_COMPARE keeps the event loop running while it polls, so a view whose deletion was put
    // off can still go away.
    QTRY_COMPARE(liveWebViews(), 0);
    // The page's profile goes once the page has run its unload.
    QTRY_COMPARE_WITH_TIMEOUT(WebEngine::module()->profilesHeld(), 0, 30000);
}

// Written out instead of using a QTEST macro because the attribute has to be set before the
// application object exists; Qt WebEngine needs the shared OpenGL contexts. The test object is
// declared after the application and so is destroyed before it.
int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestHtmlThumbnailer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_html_thumbnailer.moc"
