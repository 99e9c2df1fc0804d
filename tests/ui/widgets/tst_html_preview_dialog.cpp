// The HTML preview dialog, headless: the page in the safe web view with its
// full-height styles, and "Open in Browser" through the loopback server.
#include "ui/widgets/html_preview_dialog.h"
#include "preview/web_engine.h"
#include "ui/widgets/html_renderer.h"
#include "ui/widgets/snack_bar.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "core/platform/url_opener.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The script below finds the heading by its id and the map by its class. The fragment has no style
// element of its own, so each one counted in the loaded page was added on the way.
const QString kFragment = QStringLiteral("<h1 id=\"t\">Report</h1><div class=\"folium-map\">map</div>");

} // namespace

class TestHtmlPreviewDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        appLogger().setConsoleOutput(false);
        // An invalid folder would make the path below useless, so the set-up stops here and no
        // test runs.
        QVERIFY(m_temp.isValid());
        auto folders = std::make_unique<FixedStandardFolders>();
        folders->temporaryPath = m_temp.path();
        Platform::setFolders(std::move(folders));
    }

    void init()
    {
        // Each test gets a new recorder, so the list of opened addresses starts empty and a result
        // set by one test does not reach the next. The plain pointer is taken before the move,
        // which leaves opener null.
        auto opener = std::make_unique<RecordingUrlOpener>();
        m_opener = opener.get();
        Platform::setUrlOpener(std::move(opener));
    }

    // The page loads with the full-height block ahead of the fragment, in the
    // renderer's document, and sees no object of the program.
    void showsThePageWithFullHeightStyles()
    {
        HtmlPreviewDialog dialog(kFragment);
        dialog.resize(900, 600);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("HTML Preview"));
        QCOMPARE(
            dialog.openInBrowserButton()->toolTip(), QStringLiteral("Open HTML in external web browser"));
        bool noticeFound = false;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            noticeFound |= label->text()
                == QStringLiteral(
                    "If this HTML contains interactive JavaScript or charts, use \"Open in Browser\" "
                    "in the top bar for full interactive rendering.");
        QVERIFY(noticeFound);

        // The script queries elements of the page, which are there only once it has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.renderer()->isLoading(), 30000);
        QVariant probe;
        bool answered = false;
        // The answer comes later through a callback, hence the wait on answered. The map passes
        // when it is at most 40 pixels short of the view: for an inner height of 540 it must be at
        // least 500 high, far more than its one line of text needs.
        dialog.renderer()->page()->runJavaScript(
            QStringLiteral("[document.querySelector('.folium-map').getBoundingClientRect().height >= "
                           "window.innerHeight - 40, document.querySelectorAll('style').length,"
                           " getComputedStyle(document.getElementById('t')).color, typeof qt]"),
            [&](const QVariant &result) {
                probe = result;
                answered = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        const QVariantList values = probe.toList();
        QCOMPARE(values.size(), 4);
        QCOMPARE(values[0].toBool(), true); // the map fills the page
        QCOMPARE(values[1].toInt(), 2); // the renderer's rules and the full-height block
        QCOMPARE(
            values[2].toString(), QStringLiteral("rgb(26, 115, 232)")); // headings in the renderer's blue
        // typeof gives the text undefined for a name that does not exist, where reading qt itself
        // would throw and spoil the whole answer.
        QCOMPARE(values[3].toString(), QStringLiteral("undefined"));
    }

    // The browser gets the page as it came, from the loopback server.
    void opensThePageInTheBrowser()
    {
        HtmlPreviewDialog dialog(kFragment);
        dialog.show();
        QTest::mouseClick(dialog.openInBrowserButton(), Qt::LeftButton);
        // Success is silent. This check and the next do not wait, so the address has to be handed
        // over within the click.
        QVERIFY(!SnackBar::current(&dialog));
        QCOMPARE(m_opener->opened.size(), 1);
        const QUrl url = m_opener->opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));

        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(QString::fromUtf8(reply->readAll()), kFragment);
    }

    // The user reads why, over the dialog, in the failure's colour.
    void reportsWhenTheBrowserCannotBeOpened()
    {
        // Set after init() has installed the new recorder and before the click that tries to open
        // the page.
        m_opener->result = false;
        QWidget window;
        window.resize(900, 600);
        window.show();
        auto *dialog = HtmlPreviewDialog::showPreview(&window, kFragment);
        QTest::mouseClick(dialog->openInBrowserButton(), Qt::LeftButton);
        SnackBar *told = SnackBar::current(dialog);
        QVERIFY(told);
        QVERIFY2(told->text().startsWith(QStringLiteral("Failed to open external browser: ")),
            qPrintable(told->text()));
        QCOMPARE(told->kind(), SnackBar::Kind::failure);
        QVERIFY(told->isVisible());
        QCOMPARE(told->window(), dialog);
        dialog->close();
    }

private:
    QTemporaryDir m_temp;
    // Not owned: Platform holds the recorder, and the pointer is good until init() installs the
    // next one.
    RecordingUrlOpener *m_opener = nullptr;
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute counts only if set before the
    // application object is made. QTEST_MAIN would make that object itself, so the test has its
    // own main.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestHtmlPreviewDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_html_preview_dialog.moc"
