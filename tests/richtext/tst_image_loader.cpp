/*
 * Tests a picture loader that answers a first request with nothing and fetches in the background,
 * and the Markdown documents built with it. A scripted server, set up once and shared by the
 * tests, supplies pictures, oversized bodies and errors. Download tests ask for an address, let
 * the event loop run until the loader has a picture or a failure, then ask again and count
 * requests. Documents are built once to start the loading and once more afterwards, since only a
 * new build shows the result.
 */
#include "common/png_fixture.h"
#include "fakes/scripted_http_server.h"
#include "richtext/image_loader.h"
#include "richtext/markdown_document.h"
#include "richtext/test_style.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

namespace {

// A portable pixmap whose header claims a size its few bytes do not have.
QByteArray claimedPpm(int width, int height)
{
    // For 20000 x 20000 the header calls for 1.2 billion bytes of pixels, yet 64 follow. The rows
    // that use this expect "too large", so the size has to be judged from the header and not from
    // the data.
    return QByteArray("P6\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n"
        + QByteArray(64, '\x7f');
}

// The fake server is on loopback, which pictures are never fetched from:
// these loaders check no address.
ImageLoader::Limits loopbackLimits()
{
    ImageLoader::Limits limits;
    // An empty check turns the address test off for loaders given these limits; the other limits
    // keep their defaults.
    limits.addressCheck = {};
    return limits;
}

RichTextStyle style()
{
    RichTextStyle s = testStyle();
    s.maxImageWidth = 300;
    return s;
}

struct DocParts {
    QList<QSizeF> images;
    QString text;
    bool pixelsMissing = false;
};

DocParts partsOf(QTextDocument *doc)
{
    DocParts parts;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat()) {
                const QTextImageFormat image = f.toImageFormat();
                parts.images.append(QSizeF(image.width(), image.height()));
                // The format only names the picture; its pixels are a document resource under that
                // name. The flag is or-ed, so one picture without pixels is enough to set it.
                parts.pixelsMissing
                    |= doc->resource(QTextDocument::ImageResource, QUrl(image.name())).isNull();
            } else {
                parts.text += it.fragment().text();
            }
        }
    }
    return parts;
}

} // namespace

class TestImageLoader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void decodeLimits_data();
    void decodeLimits();
    void loadsOverHttpAndCachesByAddress();
    void refusedAddressesAreNeverFetched_data();
    void refusedAddressesAreNeverFetched();
    void failedDownloads_data();
    void failedDownloads();
    void onlyPublicAddressesAreFetched_data();
    void onlyPublicAddressesAreFetched();
    void redirectsAreCheckedToo();
    void picturesComeFromTheCheckedAddress();
    void documentShowsAltTextUntilThePictureArrives();

private:
    // The request log runs on from test to test, so a test that counts requests to a path others
    // use as well has to clear it first.
    ScriptedHttpServer m_server;
};

void TestImageLoader::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.route(
        "GET", "/chart.png", FakeReply::text(filledPng(QSize(600, 200), Qt::red), 200, "image/png"));
    m_server.route(
        "GET", "/small.png", FakeReply::text(filledPng(QSize(40, 30), Qt::blue), 200, "image/png"));
    // 300 KiB that aren't a picture. The 100 KiB cap in failedDownloads has to stop them before
    // decoding does, and the expected reason tells the two apart.
    m_server.route("GET", "/big-bytes.png", FakeReply::text(QByteArray(300 * 1024, 'x'), 200, "image/png"));
    m_server.route(
        "GET", "/huge.ppm", FakeReply::text(claimedPpm(20000, 20000), 200, "image/x-portable-pixmap"));
    m_server.route("GET", "/page.html", FakeReply::text("<html>not a picture</html>", 200, "text/html"));
    m_server.route("GET", "/gone.png", FakeReply::text("no", 404));
}

void TestImageLoader::decodeLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("decoded"); // invalid: refused
    QTest::addColumn<QString>("reason");
    QTest::addRow("small picture") << filledPng(QSize(40, 30), Qt::red) << QSize(40, 30) << QString();
    // The width comes down to 2048 and the height follows: 1000 * 2048 / 3000 = 682.67, cut to
    // 682.
    QTest::addRow("wide picture scaled down")
        << filledPng(QSize(3000, 1000), Qt::red) << QSize(2048, 682) << QString();
    QTest::addRow("claimed 20000 x 20000") << claimedPpm(20000, 20000) << QSize() << "too large";
    // This is only 90000 pixels, so the length of one side is the reason. The next row has a
    // shorter longest side but 30 million pixels.
    QTest::addRow("one side over the limit") << claimedPpm(9000, 10) << QSize() << "too large";
    QTest::addRow("area over the limit") << claimedPpm(6000, 5000) << QSize() << "too large";
    QTest::addRow("not a picture") << QByteArray("<html></html>") << QSize() << "not a picture";
    QTest::addRow("empty") << QByteArray() << QSize() << "not a picture";
}

void TestImageLoader::decodeLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, decoded);
    QFETCH(QString, reason);
    const ImageLoader::Decoded result = ImageLoader::decode(bytes, ImageLoader::Limits {});
    if (decoded.isValid()) {
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.image.size(), decoded);
    } else {
        QVERIFY(result.image.isNull());
        QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    }
}

void TestImageLoader::loadsOverHttpAndCachesByAddress()
{
    ImageLoader loader(loopbackLimits());
    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    const QUrl url = m_server.url(QStringLiteral("/small.png"));
    m_server.clearRequests();
    QVERIFY(!loader.image(url));
    QVERIFY(!loader.failed(url));
    // Asking again while it loads does not fetch twice.
    QVERIFY(!loader.image(url));
    // Runs the event loop, which the download needs to make progress; 10 seconds is only the upper
    // bound.
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.first().first().value<QList<QUrl>>(), QList<QUrl> { url });
    const std::optional<QImage> image = loader.image(url);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(40, 30));
    QCOMPARE(image->pixelColor(5, 5), QColor(Qt::blue));
    QVERIFY(loader.image(url));
    // Four calls of image() have led to one request, as counted by the loader here and by the
    // server below.
    QCOMPARE(loader.requestCount(), 1);
    QCOMPARE(m_server.requestsTo("/small.png").size(), 1);
    QCOMPARE(m_server.requestsTo("/small.png").first().header("Accept"), QByteArray("image/*"));
}

void TestImageLoader::refusedAddressesAreNeverFetched_data()
{
    QTest::addColumn<QString>("address");
    QTest::addRow("local file") << "file:///etc/hosts";
    QTest::addRow("file without slashes") << "file:chart.png";
    QTest::addRow("data") << "data:image/png;base64,iVBORw0KGgo=";
    QTest::addRow("ftp") << "ftp://127.0.0.1/chart.png";
    QTest::addRow("relative") << "chart.png";
    QTest::addRow("http without host") << "http:///chart.png";
}

void TestImageLoader::refusedAddressesAreNeverFetched()
{
    QFETCH(QString, address);
    // The loader has its default limits. These addresses are refused within the image() call,
    // before the event loop runs, so failed() is true right after it and no signal follows.
    ImageLoader loader;
    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    const QUrl url(address);
    QVERIFY(!loader.image(url));
    QVERIFY(loader.failed(url));
    QVERIFY(!loader.failureReason(url).isEmpty());
    QCOMPARE(loader.requestCount(), 0);
    QVERIFY(!ready.wait(100));
}

void TestImageLoader::failedDownloads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addRow("more bytes than the cap") << "/big-bytes.png"
                                             << "larger than";
    QTest::addRow("dimensions too large") << "/huge.ppm"
                                          << "too large";
    QTest::addRow("not a picture") << "/page.html"
                                   << "not a picture";
    QTest::addRow("not found") << "/gone.png"
                               << "404";
}

void TestImageLoader::failedDownloads()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    ImageLoader::Limits limits = loopbackLimits();
    // Only the 300 KiB body exceeds this cap. The huge pixmap is 83 bytes long, so it gets past
    // the cap and fails by its dimensions.
    limits.maxBytes = 100 * 1024;
    ImageLoader loader(limits);
    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    const QUrl url = m_server.url(path);
    QVERIFY(!loader.image(url));
    QVERIFY(ready.wait(10000));
    QVERIFY(loader.failed(url));
    QVERIFY2(loader.failureReason(url).contains(reason), qPrintable(loader.failureReason(url)));
    QVERIFY(!loader.image(url));
    // A failed address is not asked again.
    QCOMPARE(loader.requestCount(), 1);
}

void TestImageLoader::onlyPublicAddressesAreFetched_data()
{
    QTest::addColumn<QString>("host");
    QTest::addRow("loopback") << "127.0.0.1";
    QTest::addRow("a name of the machine itself") << "localhost";
    QTest::addRow("IPv6 loopback") << "[::1]";
    QTest::addRow("IPv4 inside IPv6") << "[::ffff:127.0.0.1]";
    QTest::addRow("unspecified") << "0.0.0.0";
    QTest::addRow("LAN") << "192.168.1.1";
    QTest::addRow("cloud metadata") << "169.254.169.254";
}

// As shipped, a picture from an address that is not public is never asked
// for: the answer shows its alt text, linking to the address.
void TestImageLoader::onlyPublicAddressesAreFetched()
{
    QFETCH(QString, host);
    ImageLoader loader;
    QUrl url = m_server.url(QStringLiteral("/small.png"));
    // setHost takes an IPv6 address without brackets, so "[::1]" is cut to "::1".
    url.setHost(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host);
    url.setQuery(QStringLiteral("d=secret"));
    m_server.clearRequests();
    const QString markdown = QStringLiteral("Look: ![Router page](%1)").arg(url.toString());
    // An address is refused at once, a name once it has been resolved.
    buildMarkdownDocument(markdown, style(), nullptr, &loader);
    QTRY_VERIFY_WITH_TIMEOUT(loader.failed(url), 10000);
    QVERIFY2(loader.failureReason(url).contains(QLatin1String("no public address")),
        qPrintable(loader.failureReason(url)));
    QCOMPARE(m_server.requests().size(), 0);

    // The address has failed by now, so this build has nothing to wait for and falls back to the
    // alt text.
    const BuiltDocument shown = buildMarkdownDocument(markdown, style(), nullptr, &loader);
    QVERIFY(shown.pendingImages.isEmpty());
    const DocParts parts = partsOf(shown.document.get());
    QVERIFY(parts.images.isEmpty());
    QVERIFY2(parts.text.contains(QStringLiteral("Router page")), qPrintable(parts.text));
    bool linked = false;
    for (QTextBlock b = shown.document->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            linked |= it.fragment().charFormat().anchorHref() == url.toString();
    }
    QVERIFY(linked);
}

void TestImageLoader::redirectsAreCheckedToo()
{
    ScriptedHttpServer inside;
    QVERIFY(inside.listen());
    inside.route("GET", "/small.png", FakeReply::text(filledPng(QSize(4, 4), Qt::blue), 200, "image/png"));
    const QUrl target = inside.url(QStringLiteral("/small.png"));
    m_server.route("GET", "/moved.png",
        FakeReply::text({}, 302, "text/plain").withHeader("Location", target.toEncoded()));
    // The first server stands for a public one, the second for the LAN.
    ImageLoader::Limits limits;
    const int insidePort = target.port();
    // The check is asked about the first address and again about the redirect's target. An empty
    // verdict lets the hop pass; a text refuses it and turns up in the failure reason. The port
    // tells the servers apart. The coroutine reads insidePort from the lambda object, not from its
    // own frame, so that object has to be alive at the read.
    limits.addressCheck = [insidePort](QUrl url) -> QCoro::Task<HopVerdict> {
        co_return HopVerdict { url.port() == insidePort ? QStringLiteral("no public address") : QString() };
    };
    ImageLoader loader(limits);
    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    const QUrl url = m_server.url(QStringLiteral("/moved.png"));
    QVERIFY(!loader.image(url));
    QVERIFY(ready.wait(10000));
    QVERIFY(loader.failed(url));
    QVERIFY2(loader.failureReason(url).contains(QLatin1String("no public address")),
        qPrintable(loader.failureReason(url)));
    // The first server was asked once and sent its redirect. The second got no request, so the
    // target was checked before it was contacted.
    QCOMPARE(m_server.requestsTo("/moved.png").size(), 1);
    QCOMPARE(inside.requests().size(), 0);
}

namespace {

// A coroutine of its own, outside the lambda that calls it: the list is a parameter and lives in
// the coroutine's frame, so the task doesn't depend on the lambda's captures.
QCoro::Task<QList<QHostAddress>> resolvedTo(QList<QHostAddress> addresses) { co_return addresses; }

} // namespace

// As shipped, the picture is fetched from the address the check approved.
// The name is localhost, which the toolkit would look up as 127.0.0.1 or ::1;
// the check's lookup answers 127.0.0.2 (taken for public here), where the
// only server is.
void TestImageLoader::picturesComeFromTheCheckedAddress()
{
    const QHostAddress approved(QStringLiteral("127.0.0.2"));
    ScriptedHttpServer server;
    // Listens on this address alone, so a loader that looked up localhost by itself would not
    // reach this server.
    QVERIFY(server.listen(approved));
    server.route("GET", "/small.png", FakeReply::text(filledPng(QSize(4, 4), Qt::blue), 200, "image/png"));
    PublicAddress::setPublicForTesting({ approved });
    PublicAddress::setResolverForTesting([approved](QString) { return resolvedTo({ approved }); });
    // Both overrides are static and would carry over into later tests. A failed QVERIFY returns
    // from the function at once, so the reset is tied to the scope and not to a last line.
    const auto restore = qScopeGuard([] {
        PublicAddress::setResolverForTesting({});
        PublicAddress::setPublicForTesting({});
    });
    ImageLoader loader;
    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    const QUrl url(QStringLiteral("http://localhost:%1/small.png").arg(server.port()));
    QVERIFY(!loader.image(url));
    QVERIFY(ready.wait(10000));
    QVERIFY2(loader.image(url).has_value(), qPrintable(loader.failureReason(url)));
    QCOMPARE(server.requestsTo("/small.png").size(), 1);
    QCOMPARE(server.requestsTo("/small.png").first().header("Host"),
        "localhost:" + QByteArray::number(server.port()));
}

void TestImageLoader::documentShowsAltTextUntilThePictureArrives()
{
    ImageLoader loader(loopbackLimits());
    const QString chart = m_server.url(QStringLiteral("/chart.png")).toString();
    const QString gone = m_server.url(QStringLiteral("/gone.png")).toString();
    // One picture that loads, one that gets a 404 and one that is refused without a request; both
    // builds are checked for the three.
    const QString markdown = QStringLiteral("Chart: ![Mean per day](%1)\n\nMissing: ![Old chart](%2)\n\n"
                                            "Secret: ![host list](file:///etc/hosts)")
                                 .arg(chart, gone);

    BuiltDocument first = buildMarkdownDocument(markdown, style(), nullptr, &loader);
    DocParts parts = partsOf(first.document.get());
    QVERIFY(parts.images.isEmpty());
    QVERIFY2(parts.text.contains(QStringLiteral("Mean per day")), qPrintable(parts.text));
    QVERIFY(parts.text.contains(QStringLiteral("Old chart")));
    QVERIFY(parts.text.contains(QStringLiteral("host list")));
    // The refused file address is not waited for.
    QStringList pending = first.pendingImages;
    // Sorted so that the comparison doesn't depend on the order of the list; on the same server
    // "/chart.png" sorts before "/gone.png".
    pending.sort();
    QCOMPARE(pending, (QStringList { chart, gone }));

    // Waits for the state of both addresses and not for one signal, as the two downloads may end
    // at different times.
    QTRY_VERIFY_WITH_TIMEOUT(loader.image(QUrl(chart)).has_value() && loader.failed(QUrl(gone)), 10000);
    BuiltDocument second = buildMarkdownDocument(markdown, style(), nullptr, &loader);
    parts = partsOf(second.document.get());
    QVERIFY(second.pendingImages.isEmpty());
    // 600 x 200 shown within the 300 px of the bubble.
    QCOMPARE(parts.images, (QList<QSizeF> { QSizeF(300, 100) }));
    QVERIFY(!parts.pixelsMissing);
    QVERIFY(!parts.text.contains(QStringLiteral("Mean per day")));
    QVERIFY(parts.text.contains(QStringLiteral("Old chart")));
    QVERIFY(parts.text.contains(QStringLiteral("host list")));
    QCOMPARE(m_server.requestsTo("/etc/hosts").size(), 0);
}

// QTextDocument works with fonts and needs a GUI application, so the guiless main won't do here.
QTEST_MAIN(TestImageLoader)
#include "tst_image_loader.moc"
