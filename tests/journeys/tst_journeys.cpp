// The program as a user meets it: the real start-up sequence and window in a
// real X server, the account cloud, a model server and a task server on
// loopback, and the user's clicks and keys. Each journey starts the program
// afresh and checks what the user sees.

#include "journey_support.h"

#include "account/palvaneai_auth_provider.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "common/coro_test.h"
#include "common/memory_platform.h"
#include "common/loopback_endpoints.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/standard_folders.h"
#include "desktop/language_service.h"
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"
#include "fakes/task_server_fake.h"
#include "llm/llm_service.h"
#include "workflows/orvix_service.h"
#include "plugins/auth_provider.h"
#include "plugins/mcp_provider.h"
#include "plugins/project_plugin.h"
#include "plugins/plugin_manager.h"
#include "startup/app_startup.h"
#include "ui/app_shell.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"
#include "ui/chat/input/input_actions.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/tools_drawer.h"
#include "ui/chat/transcript/transcript_view.h"
#include "ui/widgets/keyboard_use.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/html_preview_dialog.h"
#include "ui/widgets/html_renderer.h"
#include "ui/chat/cards/html_card.h"
#include "ui/chat/cards/message_cards.h"
#include "preview/html_thumbnailer.h"
#include "core/platform/url_opener.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"
#include "desktop/theme_service.h"
#include "desktop/windows_tray_service.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/chat/dialogs/statistics_dialog.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextImageFormat>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <memory>

using namespace Journey;

namespace {

const QString kEmail = QStringLiteral("demo@palvane.online");
const QString kPassword = QStringLiteral("secret");

// Clicks the entry of the popup menu that the next click opens, once the
// menu is on screen (the click runs the menu's own event loop, so the wait
// is a timer that looks again until the menu is shown or 5 s have passed).
void chooseFromNextMenu(const QString &actionObjectName)
{
    auto *poll = new QTimer;
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, actionObjectName] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        const bool shown
            = menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
        if (!shown) {
            if (waited->elapsed() > 5000)
                poll->deleteLater();
            return;
        }
        poll->deleteLater();
        for (QAction *action : menu->actions()) {
            if (action->objectName() == actionObjectName) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        menu->close();
    });
    poll->start();
}

// Saves what the window shows when JOURNEY_SHOTS names a folder (to look at).
void keepShot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("JOURNEY_SHOTS");
    if (!dir.isEmpty())
        screenOf(w).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

class Journeys : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signIn_data();
    void signIn();
    void modelSetUp();
    void chat();
    void toolCall();
    void longAnswer();
    void brokenAndStoppedAnswers();
    void exportResetImport();
    void pasteLargeText_data();
    void pasteLargeText();
    void pasteFromASlowProgram();
    void settings();
    void workflowTestMode();
    void skillWizard();
    void signOut();
    void htmlPreview();
    void darkTheme();
    void smallScreen();
    void closeToTray();
    void keyboardOnly();

private:
    // Starts the program as main does, with its window at size (the size
    // the window opens at when none is given).
    void start(QSize size = {});
    // Signs in through the card with the right password.
    void signInThroughTheCard();
    // A dialog that has just opened: wholly on the screen, and each of its
    // buttons can be reached and clicked there.
    void checkDialogOnScreen(QWidget *dialog);
    // The drawer, the input bar and an open dialog drawn in the theme's
    // colours, with the edges and text a user needs to see.
    void checkDrawnDark(bool dark);
    // The colours the chat's background picture shows at points of the
    // transcript's sides, away from where the sign-in card stands.
    QList<std::pair<QPoint, QColor>> pictureBesideTheCard();
    // The sign-in page shows the picture there too: the card stands on it,
    // no sheet of the page's own round the card.
    void checkCardOnThePicture(const QList<std::pair<QPoint, QColor>> &picture, const QString &shot);
    // Signs in through the card and saves the model dialog the sign-in opens,
    // pointed at the provider fake.
    void signInAndSetUpModel();
    // Opens the menu drawer and clicks the item, once it is whole on screen.
    void clickMenuItem(const QString &objectName);
    void setUpModelInDialog();
    void dismissWelcome();
    ChatScreen *screen() const { return m_running->window->chatScreen(); }
    bool busy() const { return m_running->app->chatService().processingType() != ProcessingType::none; }
    StepTextEdit *input() const;
    // Types text into the input and sends it with the send button; waits for
    // the answer to finish.
    void send(const QString &text);
    // Text pixels in the visible part of a transcript row's text block, the
    // nth from the end.
    int inkOfRowLine(int row, int fromBottom);
    // Where a row's typeset formulas are shown (window coordinates), in
    // the order of the text.
    QList<QRect> formulaRects(int row);
    QRect toWindow(int row, const MessageLayoutBlock &text, const QRectF &inDocument) const;
    // Clicks a bubble's button (copy, full screen, ...) where it is drawn.
    void clickBubbleAction(int row, BubbleAction action);

    QTemporaryDir m_dir;
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    std::unique_ptr<ProviderFake> m_provider;
    std::unique_ptr<RunningApp> m_running;
    FixedFileDialogs *m_files = nullptr;
};

void Journeys::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "the journeys run in a real X server");
    appLogger().setConsoleOutput(false);
}

void Journeys::init()
{
    useMemoryPlatform(m_dir.path());
    auto files = std::make_unique<FixedFileDialogs>();
    m_files = files.get();
    Platform::setFileDialogs(std::move(files));
    m_cloud = std::make_unique<PalvaneCloudFake>();
    QVERIFY(m_cloud->listen());
    m_cloud->addDemoAccount();
    m_cloud->setPromptSuggestions(
        R"({"palvaneai":[{"language":"en","category":"Tools","title":"Echo","prompt":"Echo hello"}]})");
    m_cloud->mcpTools = Json::parse(R"([{"name":"station_weather","description":"The weather at a station",
        "inputSchema":{"type":"object","properties":{"station":{"type":"string"}},"required":["station"]}}])");
    m_provider = std::make_unique<ProviderFake>();
    QVERIFY(m_provider->listen());
    PalvaneAIConfig::clearOverrides();
    Platform::preferences().setValue(QString::fromLatin1(kCloudOriginKey), m_cloud->baseUrl());
    Platform::preferences().setValue(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), kEmail);
}

void Journeys::cleanup()
{
    if (m_running && m_running->app)
        runTask(shutdownApplication(m_running.get()));
    m_running.reset();
    m_provider.reset();
    m_cloud.reset();
    PalvaneAIConfig::clearOverrides();
    FileLogObserver::instance().close();
}

void Journeys::start(QSize size)
{
    m_running = std::make_unique<RunningApp>();
    StartupOptions options;
    options.startLocationFix = false; // no position lookups beyond loopback
    QVERIFY(runTask(startApplication(m_running.get(), options)));
    m_running->app->llmService().setEndpoints(loopbackEndpoints(*m_provider));
    if (size.isValid())
        m_running->window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(m_running->window.get()));
    if (size.isValid())
        QTRY_COMPARE(m_running->window->size(), size);
}

void Journeys::signInThroughTheCard()
{
    QVERIFY(screen()->isShowingLogin());
    auto *password = visible<QLineEdit>(screen(), QStringLiteral("passwordField"));
    QVERIFY(password);
    QCOMPARE(whyNotUsable(password), QString());
    click(password);
    QTest::keyClicks(password, kPassword);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen()->isShowingLogin(), 10000);
}

void Journeys::checkDialogOnScreen(QWidget *dialog)
{
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The window manager frames and places it, then it holds still.
    QTRY_COMPARE_WITH_TIMEOUT(whyOffScreen(dialog), QString(), 3000);
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(dialog) || qobject_cast<QAbstractItemView *>(button->parentWidget()))
            continue;
        for (QWidget *p = button->parentWidget(); p && p != dialog; p = p->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(p))
                scroll->ensureWidgetVisible(button, 0, 0);
        }
        QApplication::processEvents();
        // Only what the user can reach: the tab bar's scroll arrows, say,
        // show only when needed.
        if (!button->isVisible())
            continue;
        const QString why = whyNotUsable(button);
        QVERIFY2(why.isEmpty(), qPrintable(dialog->objectName() + QStringLiteral(": ") + why));
    }
}

StepTextEdit *Journeys::input() const { return visible<StepTextEdit>(screen(), QStringLiteral("stepText")); }

void Journeys::dismissWelcome()
{
    // The welcome comes once the model dialog after the sign-in is saved.
    QPushButton *gotIt = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (gotIt = visible<QPushButton>(openDialog(QStringLiteral("gotIt")), QStringLiteral("gotIt"))), 10000);
    QCOMPARE(whyNotUsable(gotIt), QString());
    // A click sent before the X server shows the dialog is lost, as a user's
    // would be on a window not yet there: it is made once the dialog is shown.
    QVERIFY(QTest::qWaitForWindowExposed(gotIt->window(), 20000));
    click(gotIt);
    QTRY_VERIFY_WITH_TIMEOUT(!openDialog(QStringLiteral("gotIt")), 20000);
}

void Journeys::setUpModelInDialog()
{
    QWidget *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window(QStringLiteral("LLMConfigDialog"))), 10000);
    auto *kind = visible<QComboBox>(dialog, QStringLiteral("llm1Provider"));
    QVERIFY(kind);
    QCOMPARE(whyNotUsable(kind), QString());
    // Chosen with the keyboard, as the list's own keys do.
    kind->setFocus();
    for (int i = 0; i < kind->count() && kind->currentText() != QLatin1String("OpenAI Compatible"); ++i)
        QTest::keyClick(kind,
            kind->currentIndex() < kind->findText(QStringLiteral("OpenAI Compatible")) ? Qt::Key_Down
                                                                                       : Qt::Key_Up);
    QCOMPARE(kind->currentText(), QStringLiteral("OpenAI Compatible"));
    QLineEdit *url = nullptr;
    QTRY_VERIFY((url = field(dialog, QStringLiteral("API Base URL"))));
    QCOMPARE(whyNotUsable(url), QString());
    click(url);
    url->selectAll();
    QTest::keyClicks(url, m_provider->openAIBaseUrl());
    auto *model = visible<QLineEdit>(dialog, QStringLiteral("llm1Model"));
    QVERIFY(model);
    click(model);
    model->selectAll();
    QTest::keyClicks(model, QStringLiteral("gpt-4o"));

    auto *test = visible<QPushButton>(dialog, QStringLiteral("testConnection"));
    QCOMPARE(whyNotUsable(test), QString());
    click(test);
    QDialog *result = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (result = dialog->findChild<QDialog *>(QStringLiteral("resultDialog"))) && result->isVisible(),
        10000);
    auto *title = result->findChild<QLabel *>(QStringLiteral("resultTitle"));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("<b>Connection Success</b>"));
    auto *message = result->findChild<QPlainTextEdit *>(QStringLiteral("resultMessage"));
    QVERIFY(message);
    QVERIFY2(message->toPlainText().startsWith(QStringLiteral("Connection successful! Loaded ")),
        qPrintable(message->toPlainText()));
    // Shown is not yet laid out: the layout comes with the next pass of the
    // event loop, late on a slow build.
    QTRY_COMPARE(whyNotUsable(title), QString());
    result->accept();

    auto *save = visible<QPushButton>(dialog, QStringLiteral("save"));
    QCOMPARE(whyNotUsable(save), QString());
    click(save);
    QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("LLMConfigDialog")), 10000);
    QTRY_VERIFY(m_running->app->llmService().isConfigured());
    QCOMPARE(m_running->app->llmService().currentModel(), QStringLiteral("gpt-4o"));
}

void Journeys::signInAndSetUpModel()
{
    start(QSize(1100, 760));
    signInThroughTheCard();
    setUpModelInDialog();
    dismissWelcome();
    QTRY_VERIFY(input() && input()->isEnabled());
}

void Journeys::clickMenuItem(const QString &objectName)
{
    screen()->openMenuDrawer();
    QPushButton *item = nullptr;
    QTRY_VERIFY((item = visible<QPushButton>(screen(), objectName)));
    QTRY_COMPARE(whyNotUsable(item), QString());
    click(item);
}

void Journeys::send(const QString &text)
{
    StepTextEdit *edit = input();
    QVERIFY(edit);
    click(edit);
    QTest::keyClicks(edit, text);
    auto *sendButton = visible<QToolButton>(screen(), QStringLiteral("sendButton"));
    QCOMPARE(whyNotUsable(sendButton), QString());
    const int rows = screen()->messageModel()->rowCount();
    click(sendButton);
    QTRY_VERIFY_WITH_TIMEOUT(screen()->messageModel()->rowCount() >= rows + 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), 20000);
}

QRect Journeys::toWindow(int row, const MessageLayoutBlock &text, const QRectF &inDocument) const
{
    TranscriptView *view = screen()->transcript();
    const QRect inRow = inDocument.toAlignedRect().translated(text.rect.topLeft());
    const QRect inViewport = inRow.translated(view->visualRect(view->model()->index(row, 0)).topLeft());
    const QRect shown = inViewport.intersected(view->viewport()->rect());
    return QRect(view->viewport()->mapTo(view->window(), shown.topLeft()), shown.size());
}

void Journeys::clickBubbleAction(int row, BubbleAction action)
{
    TranscriptView *view = screen()->transcript();
    view->scrollTo(view->model()->index(row, 0));
    QApplication::processEvents();
    const MessageLayout &layout = view->messageDelegate()->layoutFor(row, view->viewport()->width());
    const auto button = std::find_if(layout.blocks.cbegin(), layout.blocks.cend(),
        [&action](const MessageLayoutBlock &b) { return b.action == action; });
    const QString name = QString::number(int(action));
    QVERIFY2(button != layout.blocks.cend(), qPrintable(name));
    const QPoint at = view->visualRect(view->model()->index(row, 0)).topLeft() + button->rect.center();
    QVERIFY2(view->viewport()->rect().contains(at), qPrintable(name));
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

QList<QRect> Journeys::formulaRects(int row)
{
    TranscriptView *view = screen()->transcript();
    const MessageLayout &layout = view->messageDelegate()->layoutFor(row, view->viewport()->width());
    QList<QRect> rects;
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type != MessageLayoutBlock::Type::Document)
            continue;
        for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next()) {
            const QPointF origin = b.document->documentLayout()->blockBoundingRect(block).topLeft();
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (!f.charFormat().isImageFormat()
                    || !f.charFormat().toImageFormat().name().startsWith(QLatin1String("formula:")))
                    continue;
                const QTextImageFormat image = f.charFormat().toImageFormat();
                const QTextLine line = block.layout()->lineForTextPosition(f.position() - block.position());
                const qreal x = line.cursorToX(f.position() - block.position());
                rects.append(toWindow(
                    row, b, QRectF(origin + QPointF(x, line.y()), QSizeF(image.width(), line.height()))));
            }
        }
    }
    return rects;
}

int Journeys::inkOfRowLine(int row, int fromBottom)
{
    TranscriptView *view = screen()->transcript();
    MessageDelegate *delegate = view->messageDelegate();
    const MessageLayout &layout = delegate->layoutFor(row, view->viewport()->width());
    const MessageLayoutBlock *text = nullptr;
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type == MessageLayoutBlock::Type::Document)
            text = &b;
    }
    if (!text)
        return -1;
    QTextBlock block = text->document->lastBlock();
    for (int i = 0; i < fromBottom && block.isValid(); ++i)
        block = block.previous();
    const QRectF box = text->document->documentLayout()->blockBoundingRect(block);
    return inkIn(screenOf(view), toWindow(row, *text, box));
}

// ---------------------------------------------------------------------------

void Journeys::signIn_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("germanDark");
    QTest::addRow("1400x900") << QSize(1400, 900) << false;
    QTest::addRow("800x600") << QSize(800, 600) << false;
    QTest::addRow("German dark 1100x760") << QSize(1100, 760) << true;
}

// Share of a picture's pixels that are pure black (never painted).
static double blackShare(const QImage &picture)
{
    qint64 black = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            black += (picture.pixel(x, y) & 0xFFFFFF) == 0 ? 1 : 0;
    }
    return picture.isNull() ? 1.0 : double(black) / (double(picture.width()) * picture.height());
}

void Journeys::signIn()
{
    QFETCH(QSize, size);
    QFETCH(bool, germanDark);
    if (germanDark) {
        Platform::preferences().setValue(QStringLiteral("selected_locale"), QStringLiteral("de"));
        Platform::preferences().setValue(QStringLiteral("theme_mode"), 2);
    }
    start(size);
    QVERIFY(screen()->isShowingLogin());
    QWidget *card = visible<QWidget>(screen(), QStringLiteral("loginCard"));
    QVERIFY(card);
    // The card is at least as large as it asks to be, and its fields and
    // button are whole and in view (after the card's own scrolling).
    QVERIFY2(card->width() >= card->sizeHint().width(), qPrintable(whyNotUsable(card)));
    auto *email = visible<QLineEdit>(card, QStringLiteral("emailField"));
    auto *password = visible<QLineEdit>(card, QStringLiteral("passwordField"));
    auto *signInButton = visible<QPushButton>(card, QStringLiteral("signInButton"));
    for (QWidget *w : { static_cast<QWidget *>(email), static_cast<QWidget *>(password),
             static_cast<QWidget *>(signInButton) }) {
        QVERIFY(w);
        for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(p))
                scroll->ensureWidgetVisible(w, 0, 0);
        }
        QCOMPARE(whyNotUsable(w), QString());
    }
    QTRY_COMPARE(email->text(), kEmail);
    keepShot(card, QStringLiteral("login_") + QTest::currentDataTag());

    // A wrong password: the error text is shown whole.
    click(password);
    QTest::keyClicks(password, QStringLiteral("wrong"));
    click(signInButton);
    QLabel *error = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((error = visible<QLabel>(card, QStringLiteral("errorText"))), 10000);
    QVERIFY(!error->text().trimmed().isEmpty());
    for (QWidget *p = error->parentWidget(); p; p = p->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(p))
            scroll->ensureWidgetVisible(error, 0, 0);
    }
    QCOMPARE(whyNotUsable(error), QString());
    QVERIFY(screen()->isShowingLogin());

    // The right one, sent with Enter.
    click(password);
    password->selectAll();
    QTest::keyClicks(password, kPassword);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen()->isShowingLogin(), 10000);
    QWidget *modelDialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((modelDialog = window(QStringLiteral("LLMConfigDialog"))), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(modelDialog));
    // The model dialog the sign-in opens is painted, not left black.
    QTRY_VERIFY_WITH_TIMEOUT(blackShare(screenOf(modelDialog)) < 0.5, 3000);
    keepShot(modelDialog, QStringLiteral("model_dialog_") + QTest::currentDataTag());
}

void Journeys::modelSetUp()
{
    signInAndSetUpModel();
    // The connection test lists the server's models.
    QVERIFY(!m_provider->requestsTo("/v1/models").isEmpty());

    // The suggestions drawer offers the account's own suggestions.
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud->requestsTo(PalvaneCloudFake::kSuggestionsPath).isEmpty(), 10000);
    click(visible<QToolButton>(screen(), QStringLiteral("suggestionsButton")));
    QTRY_VERIFY(screen()->isEndDrawerOpen());
    const auto offered = [this] {
        QStringList prompts;
        for (QWidget *card :
            screen()->endDrawer()->findChildren<QWidget *>(QStringLiteral("suggestionCard"))) {
            if (card->isVisible())
                prompts << card->property("prompt").toString();
        }
        return prompts;
    };
    QTRY_VERIFY(!offered().isEmpty());
    keepShot(screen(), QStringLiteral("suggestions"));
    QCOMPARE(offered(), QStringList { QStringLiteral("Echo hello") });

    // The tools tab: another server picked; closed and opened again, the
    // drawer starts afresh and loads the suggestions again.
    auto *tabs = visible<QTabWidget>(screen()->endDrawer(), QStringLiteral("drawerTabs"));
    QVERIFY(tabs && tabs->count() >= 3);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    QComboBox *filter = nullptr;
    QTRY_VERIFY((filter = visible<QComboBox>(screen()->endDrawer(), QStringLiteral("serverFilter"))));
    const QString firstServer = filter->currentText();
    QVERIFY(filter->count() >= 2);
    filter->setFocus();
    QTest::keyClick(filter, filter->currentIndex() + 1 < filter->count() ? Qt::Key_Down : Qt::Key_Up);
    QTRY_VERIFY((filter = visible<QComboBox>(screen()->endDrawer(), QStringLiteral("serverFilter")))
        && filter->currentText() != firstServer);
    // The account's suggestions are fetched once after the sign-in; each
    // opening reloads the pack for the language from what was fetched.
    auto *drawer = screen()->endDrawer()->findChild<ToolsDrawer *>();
    QVERIFY(drawer);
    QSignalSpy reloaded(drawer, &ToolsDrawer::promptsReloaded);
    click(visible<QToolButton>(screen(), QStringLiteral("suggestionsButton")));
    QTRY_VERIFY(!screen()->isEndDrawerOpen());
    click(visible<QToolButton>(screen(), QStringLiteral("suggestionsButton")));
    QTRY_VERIFY(screen()->isEndDrawerOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), 2000);
    tabs = visible<QTabWidget>(screen()->endDrawer(), QStringLiteral("drawerTabs"));
    QVERIFY(tabs);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    QTRY_VERIFY((filter = visible<QComboBox>(screen()->endDrawer(), QStringLiteral("serverFilter"))));
    QCOMPARE(filter->currentText(), firstServer);
}

void Journeys::chat()
{
    signInAndSetUpModel();
    ChatMessageModel *model = screen()->messageModel();
    TranscriptView *view = screen()->transcript();

    // A plain answer, painted.
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Hello from the model server."));
    send(QStringLiteral("Hi"));
    QCOMPARE(model->messageAt(model->rowCount() - 1).content, QStringLiteral("Hello from the model server."));
    QTRY_VERIFY(inkOfRowLine(model->rowCount() - 1, 0) > 30);

    // Markdown: a table, code, an inline and a display formula.
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral(
        "| Day | Rain |\n|---|---|\n| Mon | 3 mm |\n\n```python\nprint('hi')\n```\n\n"
        "> A quoted line of the answer.\n\nInline $x^2$ here.\n\n$$\\int_0^1 x^2 dx=\\frac13$$\n"));
    send(QStringLiteral("Show me markdown"));
    const int mdRow = model->rowCount() - 1;
    // Both formulas typeset and painted: ink where each is shown, not a gap.
    QTRY_COMPARE_WITH_TIMEOUT(formulaRects(mdRow).size(), 2, 20000);
    // Typeset first, then drawn in the next frame.
    QTRY_VERIFY2(inkIn(screenOf(view), formulaRects(mdRow).value(0)) > 8, "the inline formula is blank");
    QTRY_VERIFY2(inkIn(screenOf(view), formulaRects(mdRow).value(1)) > 30, "the display formula is blank");
    const QImage shown = screenOf(view);
    keepShot(view, QStringLiteral("markdown"));
    // The block quote is drawn as a quote: a bar or a shade of its own, not
    // just indented text on the bubble.
    {
        const MessageLayout &md = view->messageDelegate()->layoutFor(mdRow, view->viewport()->width());
        const auto text = std::find_if(md.blocks.cbegin(), md.blocks.cend(),
            [](const MessageLayoutBlock &b) { return b.type == MessageLayoutBlock::Type::Document; });
        QVERIFY(text != md.blocks.cend());
        QTextBlock quote = text->document->begin();
        while (quote.isValid() && !quote.text().contains(QStringLiteral("A quoted line")))
            quote = quote.next();
        QVERIFY(quote.isValid());
        const QRectF box = text->document->documentLayout()->blockBoundingRect(quote);
        const qreal textStart = quote.layout()->position().x() + quote.layout()->lineAt(0).x();
        const QRect margin
            = toWindow(mdRow, *text, QRectF(0, box.top(), std::max<qreal>(4, textStart - 2), box.height()));
        const QRect beside = toWindow(mdRow, *text, QRectF(box.right() - 20, box.top(), 10, box.height()));
        const QRect bubble = toWindow(mdRow, *text, QRectF(box.right() - 20, box.top() - 40, 10, 10));
        const bool shaded
            = std::abs(qGray(shown.pixel(beside.center())) - qGray(shown.pixel(bubble.center()))) > 6;
        QVERIFY2(shaded, "the block quote has no tinted band");
        QVERIFY2(inkIn(shown, margin, 20) > 0, "the block quote has no bar beside it");
    }
    keepShot(view, QStringLiteral("markdown"));

    // The answer's text selected with the mouse and copied: what a user can
    // paste, with the table's cells and the formula's source, none of the
    // document's internal marks.
    {
        const MessageLayout &md = view->messageDelegate()->layoutFor(mdRow, view->viewport()->width());
        const auto text = std::find_if(md.blocks.cbegin(), md.blocks.cend(),
            [](const MessageLayoutBlock &b) { return b.type == MessageLayoutBlock::Type::Document; });
        QVERIFY(text != md.blocks.cend());
        view->scrollTo(model->index(mdRow, 0), QAbstractItemView::PositionAtTop);
        QApplication::processEvents();
        const QPoint row = view->visualRect(model->index(mdRow, 0)).topLeft();
        const QPoint from = row + text->rect.topLeft() + QPoint(1, 4);
        const QPoint to = QPoint(row.x() + text->rect.right() - 2,
            std::min(row.y() + text->rect.bottom() - 2, view->viewport()->height() - 2));
        QApplication::clipboard()->clear();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view->viewport(), (from + to) / 2);
        QTest::mouseMove(view->viewport(), to);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(!QApplication::clipboard()->text().isEmpty());
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.contains(QStringLiteral("Day\tRain\nMon\t3 mm")), qPrintable(copied));
        QVERIFY2(copied.contains(QStringLiteral("Inline $x^2$ here.")), qPrintable(copied));
        for (const QChar internal :
            { QChar(QChar::ObjectReplacementCharacter), QChar(0xFDD0), QChar(0xFDD1), QChar(0x2029) })
            QVERIFY2(!copied.contains(internal), qPrintable(copied));
    }

    // The bubble's own buttons: copy says so; full screen opens the tool
    // output dialog, whose copy says so too.
    clickBubbleAction(mdRow, BubbleAction::copy);
    QTRY_COMPARE(QApplication::clipboard()->text(), model->messageAt(mdRow).content);
    QTRY_COMPARE(screen()->lastSnackBarText(), QStringLiteral("Assistant message copied to clipboard"));
    clickBubbleAction(mdRow, BubbleAction::fullScreen);
    QWidget *output = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((output = window(QStringLiteral("toolOutputDialog"))), 2000);
    auto *copyOutput = visible<QToolButton>(output, QStringLiteral("copyButton"));
    QCOMPARE(whyNotUsable(copyOutput), QString());
    QApplication::clipboard()->clear();
    click(copyOutput);
    QTRY_VERIFY(QApplication::clipboard()->text().contains(QStringLiteral("A quoted line")));
    click(visible<QToolButton>(output, QStringLiteral("closeButton")));
    QTRY_VERIFY(!window(QStringLiteral("toolOutputDialog")));
}

// A tool call on the account's tool server, with its result shown.
void Journeys::toolCall()
{
    signInAndSetUpModel();
    ChatMessageModel *model = screen()->messageModel();
    TranscriptView *view = screen()->transcript();

    // A tool call on the account's tool server, with its result shown.
    m_cloud->toolHandler = [this](const QString &name, const Json &arguments) {
        // The model answers in words once the result is back.
        m_provider->defaultOutcome
            = ProviderFake::Outcome::reply(QStringLiteral("The station reports sunny skies."));
        Json result = Json::object();
        result["content"] = Json::array({ Json { { "type", "text" },
            { "text", "Station 7: sunny, 21 C (" + name.toStdString() + " " + arguments.dump() + ")" } } });
        result["isError"] = false;
        return result;
    };
    ProviderFake::Outcome call = ProviderFake::Outcome::reply(QString());
    call.toolCalls = Json::parse(
        R"([{"id":"call_1","type":"function","function":{"name":"station_weather","arguments":"{\"station\":\"7\"}"}}])");
    m_provider->defaultOutcome = call;
    send(QStringLiteral("How is the weather at station 7?"));
    QTRY_VERIFY_WITH_TIMEOUT(
        model->messageAt(model->rowCount() - 1).content == QLatin1String("The station reports sunny skies."),
        10000);
    keepShot(view, QStringLiteral("tool_call"));
    // The result's row shows a card, painted.
    int resultRow = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const std::optional<MCPToolResult> &result = model->messageAt(row).toolResult;
        if (result && result->firstText().contains(QStringLiteral("Station 7: sunny")))
            resultRow = row;
    }
    QVERIFY(resultRow >= 0);
    const MessageLayout &resultLayout
        = view->messageDelegate()->layoutFor(resultRow, view->viewport()->width());
    const auto card = std::find_if(resultLayout.blocks.cbegin(), resultLayout.blocks.cend(),
        [](const MessageLayoutBlock &b) { return b.type == MessageLayoutBlock::Type::Card; });
    QVERIFY(card != resultLayout.blocks.cend());
    const QRect cardInViewport
        = card->rect.translated(view->visualRect(model->index(resultRow, 0)).topLeft());
    QVERIFY(view->viewport()->rect().contains(cardInViewport));
    QVERIFY(
        inkIn(screenOf(view),
            QRect(view->viewport()->mapTo(view->window(), cardInViewport.topLeft()), cardInViewport.size()))
        > 100);
}

// A 200 KB answer, scrolled to its end: the last line is painted.
void Journeys::longAnswer()
{
    signInAndSetUpModel();
    ChatMessageModel *model = screen()->messageModel();
    TranscriptView *view = screen()->transcript();

    // A 200 KB answer, scrolled to its end: the last line is painted.
    QString longAnswer;
    for (int line = 1; longAnswer.size() < 200 * 1024; ++line)
        longAnswer += QStringLiteral(
            "Line %1 of the long answer, with words enough to fill a good part of a row.\n\n")
                          .arg(line);
    longAnswer += QStringLiteral("The last line of the long answer.");
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(longAnswer);
    send(QStringLiteral("A long one"));
    const int longRow = model->rowCount() - 1;
    QCOMPARE(model->messageAt(longRow).content.size(), longAnswer.size());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    QTRY_VERIFY_WITH_TIMEOUT(
        view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum(), 10000);
    waitUntil([&] { return view->messageDelegate()->isLaidOut(longRow); });
    // Measured in full once its layout is in (the next frame).
    QTRY_VERIFY(view->visualRect(model->index(longRow, 0)).height() > 32767);
    // Seen painted once the view is there; then again when the rest of the
    // answer is laid out, which must not take it away. (While slices still
    // come in, a layout may be a frame ahead of the screen: sampled then,
    // the line's place and the picture disagree.)
    bool lastLineSeen = false;
    QTRY_VERIFY2_WITH_TIMEOUT(lastLineSeen || (lastLineSeen = inkOfRowLine(longRow, 0) > 40),
        "the last line of a 200 KB answer is blank", 10000);
    waitUntil([&] {
        return view->messageDelegate()->layoutFor(longRow, view->viewport()->width()).pendingPieces == 0;
    });
    QTRY_VERIFY2_WITH_TIMEOUT(inkOfRowLine(longRow, 0) > 40,
        "the last line of a 200 KB answer is blank once it is all laid out", 10000);
    QVERIFY(view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum());
    keepShot(view, QStringLiteral("long_answer_end"));
}

// Answers that go wrong: a stream that breaks off, an answer that never comes.
void Journeys::brokenAndStoppedAnswers()
{
    signInAndSetUpModel();
    ChatMessageModel *model = screen()->messageModel();

    // Stop an answer halfway: what was shown of it stays, marked, above the notice.
    const QString answer
        = QStringLiteral("The first half of the answer. The second half of it, never shown.");
    const QString firstHalf = answer.left((answer.size() + 1) / 2);
    // The first half comes, then nothing more: the connection stays open.
    m_provider->defaultOutcome = ProviderFake::Outcome::of(ProviderFake::Outcome::Stall, firstHalf);
    // Sent once the start-up has primed the conversation: a priming that
    // comes later starts the conversation over.
    ChatService &chat = m_running->app->chatService();
    QTRY_VERIFY_WITH_TIMEOUT(chat.isConversationPrimed(), 30000);
    QTRY_VERIFY(input() && input()->isEnabled());
    StepTextEdit *edit = input();
    click(edit);
    QTest::keyClicks(edit, QStringLiteral("Answer slowly"));
    click(visible<QToolButton>(screen(), QStringLiteral("sendButton")));
    QTRY_COMPARE_WITH_TIMEOUT(chat.messages().last().content, firstHalf, 30000);
    QTRY_COMPARE(model->messageAt(model->rowCount() - 1).content, firstHalf);
    QAbstractButton *stop = nullptr;
    QTRY_VERIFY((stop = visible<QAbstractButton>(screen(), QStringLiteral("stopProcessingButton"))));
    click(stop);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), 10000);
    const auto lastRows = [model] {
        QStringList rows;
        for (int row = std::max(0, model->rowCount() - 3); row < model->rowCount(); ++row)
            rows << model->messageAt(row).content;
        return rows;
    };
    const QStringList stopped { QStringLiteral("Answer slowly"),
        firstHalf.trimmed() + QStringLiteral("\n\n*[Stopped]*"), taskCancelledNotice() };
    QTRY_COMPARE(lastRows(), stopped);
    // Both are drawn: the notice's row and the kept answer's carry text.
    QTRY_VERIFY(inkOfRowLine(model->rowCount() - 1, 0) > 0);
    QVERIFY(inkOfRowLine(model->rowCount() - 2, 0) > 0);
    keepShot(m_running->window.get(), QStringLiteral("stopped_answer"));

    // A stream that breaks off with a malformed event: the bubble tells the
    // real cause, not a made-up one.
    // Every attempt, the retries too, breaks off the same way.
    m_provider->defaultOutcome = ProviderFake::Outcome::empty();
    for (int attempt = 0; attempt < 4; ++attempt)
        m_provider->server().enqueue(FakeReply::sse(
            { QByteArray(
                  "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Part\"}}]}\n\n"),
                QByteArray("data: {\"choices\": [ this is not JSON\n\n") }));
    send(QStringLiteral("Break the stream"));
    const QString broken = model->messageAt(model->rowCount() - 1).content;
    QVERIFY2(broken.contains(QStringLiteral("stream"), Qt::CaseInsensitive)
            && !broken.contains(QStringLiteral("Tool output too large"))
            && !broken.contains(QStringLiteral("Context window exceeded")),
        qPrintable(broken));

    // Stop an answer that never comes.
    m_provider->defaultOutcome = ProviderFake::Outcome::hang();
    edit = input();
    click(edit);
    QTest::keyClicks(edit, QStringLiteral("Wait forever"));
    click(visible<QToolButton>(screen(), QStringLiteral("sendButton")));
    QTRY_VERIFY(busy());
    stop = nullptr;
    // The input bar's stop, shown while the answer is awaited.
    QTRY_VERIFY((stop = visible<QAbstractButton>(screen(), QStringLiteral("stopProcessingButton"))));
    click(stop);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), 10000);
    QTRY_VERIFY(input() && input()->isEnabled());
    // The notice shows where the answer would have been.
    QTRY_COMPARE(model->messageAt(model->rowCount() - 1).content, taskCancelledNotice());
    QCOMPARE(model->messageAt(model->rowCount() - 2).content, QStringLiteral("Wait forever"));
}

// Export, reset, import: the same conversation again.
void Journeys::exportResetImport()
{
    signInAndSetUpModel();
    ChatMessageModel *model = screen()->messageModel();
    // A conversation of three turns, one of them markdown.
    for (const QString &answer : { QStringLiteral("Hello from the model server."),
             QStringLiteral("| Day | Rain |\n|---|---|\n| Mon | 3 mm |\n\nInline $x^2$ here."),
             QStringLiteral("The last answer.") }) {
        m_provider->defaultOutcome = ProviderFake::Outcome::reply(answer);
        send(QStringLiteral("Tell me"));
    }

    // Export, reset, import: the same conversation again.
    // What the transcript shows, row by row.
    const auto shownRows = [model] {
        QStringList rows;
        for (int i = 0; i < model->rowCount(); ++i)
            rows << model->messageAt(i).content;
        return rows;
    };
    const QStringList before = shownRows();
    QVERIFY(before.size() >= 6);
    m_files->savePath = m_dir.filePath(QStringLiteral("chat.json"));
    click(visible<QToolButton>(screen(), QStringLiteral("statisticsButton")));
    QDialog *stats = nullptr;
    QTRY_VERIFY((stats = openDialog(QStringLiteral("exportChat"))));
    auto *exportButton = visible<QPushButton>(stats, QStringLiteral("exportChat"));
    QCOMPARE(whyNotUsable(exportButton), QString());
    click(exportButton);
    QTRY_VERIFY(QFile::exists(*m_files->savePath));
    stats->reject();

    click(visible<QToolButton>(screen(), QStringLiteral("resetButton")));
    // The reset confirmation of the chat, not a generic box.
    QTRY_VERIFY_WITH_TIMEOUT(openDialog(QStringLiteral("confirmReset")), 2000);
    click(visible<QPushButton>(openDialog(QStringLiteral("confirmReset")), QStringLiteral("confirmReset")));
    QTRY_COMPARE(model->rowCount(), 0);

    QFile saved(*m_files->savePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    m_files->openAnswer = PickedFile { QStringLiteral("chat.json"), saved.fileName(), saved.readAll() };
    click(visible<QToolButton>(screen(), QStringLiteral("statisticsButton")));
    QTRY_VERIFY((stats = openDialog(QStringLiteral("importChat"))));
    QCOMPARE(qobject_cast<StatisticsDialog *>(stats)->shownValue(
                 QStringLiteral("Chat Statistics"), QStringLiteral("User Messages")),
        std::optional<QString>(QStringLiteral("0")));
    click(visible<QPushButton>(stats, QStringLiteral("importChat")));
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), before.size(), 10000);
    // The dialog, left open, counts the restored conversation.
    const QString users
        = QString::number(m_running->app->chatService().getChatStats()["userMessages"].get<int>());
    QVERIFY(users.toInt() >= 2);
    QTRY_COMPARE(qobject_cast<StatisticsDialog *>(stats)->shownValue(
                     QStringLiteral("Chat Statistics"), QStringLiteral("User Messages")),
        std::optional<QString>(users));
    if (stats && stats->isVisible())
        stats->reject();
    QCOMPARE(shownRows(), before);
}

void Journeys::pasteLargeText_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("oneLine");
    QTest::addRow("100 KB of lines") << 100 * 1024 << false;
    QTest::addRow("1 MB of lines") << 1024 * 1024 << false;
    QTest::addRow("1 MB in one line") << 1024 * 1024 << true;
    QTest::addRow("10 MB of lines") << 10 * 1024 * 1024 << false;
}

void Journeys::pasteLargeText()
{
    QFETCH(int, bytes);
    QFETCH(bool, oneLine);
    signInAndSetUpModel();
    QString text;
    if (oneLine) {
        // Base64 as it is copied out of a file or a log: no line breaks.
        QByteArray data(bytes, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char &c : data)
            c = char(random.bounded(256));
        text = QString::fromLatin1(data.toBase64().left(bytes));
    } else {
        for (int line = 1; text.size() < bytes; ++line)
            text += QStringLiteral("%1: a copied log line with a few words on it, as long as most are\n")
                        .arg(line, 6);
        text.chop(1);
    }
    QFile file(m_dir.filePath(QStringLiteral("paste.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();

    // Another program owns the clipboard; the paste is a real X transfer.
    QProcess owner;
    owner.start(QStringLiteral(JOURNEY_CLIPBOARD_OWNER), { file.fileName() });
    QVERIFY(owner.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine() || owner.state() != QProcess::Running, 10000);
    QCOMPARE(owner.readLine().trimmed(), QByteArray("ready"));

    StepTextEdit *edit = input();
    click(edit);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    const TextController &typed = screen()->input().bar->textController();
    QTRY_VERIFY_WITH_TIMEOUT(typed.text().size() >= text.size(), 20000);
    QCOMPARE(typed.text(), text);
    // The field holds nothing it would take long to lay out (the window
    // would not answer meanwhile): the paste stands in one chip.
    QCOMPARE(input()->chipCount(), 1);
    // The row's tool, stop and add buttons stay whole below the field.
    QWidget *row = input()->parentWidget();
    QScrollArea *area = screen()->input().bar->editorScroll();
    const auto rowButtonsBelowTheField = [&] {
        for (QToolButton *b : row->findChildren<QToolButton *>()) {
            if (b->isVisible() && b->geometry().intersects(input()->geometry()))
                return false;
            if (b->isVisible()
                && !area->viewport()->rect().contains(QRect(b->mapTo(area->viewport(), QPoint()), b->size())))
                return false;
        }
        return true;
    };
    QTRY_VERIFY(rowButtonsBelowTheField());
    keepShot(
        m_running->window.get(), oneLine ? QStringLiteral("paste_one_line") : QStringLiteral("paste_lines"));

    // The window answers: the menu opens.
    click(visible<QToolButton>(screen(), QStringLiteral("menuButton")));
    QTRY_VERIFY(screen()->isMenuDrawerOpen());
    screen()->closeMenuDrawer();

    // Sent, the model gets the text as it was copied (the send trims it).
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Got your log."));
    const int rows = screen()->messageModel()->rowCount();
    click(visible<QToolButton>(screen(), QStringLiteral("sendButton")));
    QTRY_VERIFY_WITH_TIMEOUT(screen()->messageModel()->rowCount() >= rows + 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), 20000);
    const QList<RecordedRequest> asked = m_provider->requestsTo("/v1/chat/completions");
    QVERIFY(!asked.isEmpty());
    const Json body = Json::parse(asked.last().body.toStdString());
    QString sent;
    for (const Json &message : body.at("messages")) {
        if (message.value("role", std::string()) == "user" && message.at("content").is_string())
            sent = QString::fromStdString(message.at("content").get<std::string>());
    }
    QVERIFY(sent == text.trimmed());
    QTRY_VERIFY(input() && input()->toPlainText().isEmpty());
    owner.closeWriteChannel();
    QVERIFY(owner.waitForFinished(5000));
}

// Text a program hands over too slowly for the toolkit, which gives up on
// the transfer after a few seconds: the user is told, the field keeps what
// it had, and the window answers.
void Journeys::pasteFromASlowProgram()
{
    signInAndSetUpModel();
    QString text;
    for (int line = 1; text.size() < 10 * 1024 * 1024; ++line)
        text += QStringLiteral("%1: a copied log line with a few words on it, as long as most are\n")
                    .arg(line, 6);
    QFile file(m_dir.filePath(QStringLiteral("paste.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    QProcess owner;
    owner.start(QStringLiteral(JOURNEY_CLIPBOARD_OWNER), { file.fileName(), QStringLiteral("slow") });
    QVERIFY(owner.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine() || owner.state() != QProcess::Running, 10000);
    QCOMPARE(owner.readLine().trimmed(), QByteArray("ready"));

    StepTextEdit *edit = input();
    click(edit);
    QTest::keyClicks(edit, QStringLiteral("Look at this: "));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    const QString expected = QStringLiteral("The copied text is too large to paste: the clipboard did not "
                                            "hand it over in time. Save it to a file "
                                            "and attach the file instead.");
    QTRY_COMPARE_WITH_TIMEOUT(
        SnackBar::current(edit) ? SnackBar::current(edit)->text() : QString(), expected, 20000);
    QCOMPARE(screen()->input().bar->textController().text(), QStringLiteral("Look at this: "));
    keepShot(m_running->window.get(), QStringLiteral("paste_not_taken"));
    // The window answers: the menu opens.
    click(visible<QToolButton>(screen(), QStringLiteral("menuButton")));
    QTRY_VERIFY(screen()->isMenuDrawerOpen());
    screen()->closeMenuDrawer();
    owner.closeWriteChannel();
    QVERIFY(owner.waitForFinished(20000));
}

void Journeys::settings()
{
    signInAndSetUpModel();
    // Escape closes the menu drawer.
    screen()->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(screen()->window()));
    screen()->openMenuDrawer();
    QTRY_VERIFY(screen()->isMenuDrawerOpen());
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!screen()->isMenuDrawerOpen());
    // Tool messages on: the settings' switch is drawn on.
    m_running->app->chatService().setShowToolMessages(true);
    clickMenuItem(QStringLiteral("settingsItem"));
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(QStringLiteral("languageSelector"))));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    keepShot(dialog, QStringLiteral("settings"));
    {
        auto *toolSwitch = dialog->findChild<QCheckBox *>(QStringLiteral("toolMessagesSwitch"));
        QVERIFY(toolSwitch && toolSwitch->isChecked());
        dialog->findChild<QScrollArea *>()->ensureWidgetVisible(toolSwitch);
        // Drawn on: the thumb (white) at the track's right end.
        QTRY_VERIFY(qGray(toolSwitch->grab().toImage().pixel(2 + 34 - 9, toolSwitch->height() / 2))
            > qGray(toolSwitch->grab().toImage().pixel(2 + 9, toolSwitch->height() / 2)));
    }
    // The body is not squashed: every section's rows are whole in view once
    // the dialog's scroll area holds them, and that area is as tall as the
    // window lets it be (once the dialog's layout has settled).
    auto *body = dialog->findChild<QScrollArea *>();
    QVERIFY(body);
    const int contentHeight = body->widget()->minimumSizeHint().height();
    QTRY_VERIFY2(body->viewport()->height() >= std::min(contentHeight, dialog->height() / 2),
        qPrintable(QStringLiteral("body %1 px of %2 px content in a %3 px dialog")
                       .arg(body->viewport()->height())
                       .arg(contentHeight)
                       .arg(dialog->height())));
    for (QPushButton *row : body->widget()->findChildren<QPushButton *>()) {
        if (!row->isVisibleTo(dialog))
            continue;
        body->ensureWidgetVisible(row, 0, 0);
        QCOMPARE(whyNotUsable(row), QString());
    }

    // The task preferences, saved: the user is told so.
    QPushButton *prefsRow = nullptr;
    for (QPushButton *row : body->widget()->findChildren<QPushButton *>()) {
        if (row->isVisible() && row->text().startsWith(QStringLiteral("SFTP && E-mail Preferences")))
            prefsRow = row;
    }
    QVERIFY(prefsRow);
    body->ensureWidgetVisible(prefsRow, 0, 0);
    QSignalSpy prefsClicked(prefsRow, &QAbstractButton::clicked);
    click(prefsRow);
    QWidget *prefs = nullptr;
    // What stood in the way, if the dialog does not come.
    const auto shownWindows = [&] {
        QStringList shown;
        forEachWindow([&shown](QWidget *w) {
            shown << QStringLiteral("%1 \"%2\"")
                         .arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
        });
        return QStringLiteral("row clicked %1 times, %2, %3; windows: %4")
            .arg(prefsClicked.size())
            .arg(prefsRow->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"))
            .arg(prefsRow->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"))
            .arg(shown.join(QStringLiteral(", ")));
    };
    QTRY_VERIFY2(
        (prefs = window(QStringLiteral("PalvaneTaskPreferencesDialog"))), qPrintable(shownWindows()));
    QPushButton *savePrefs = nullptr;
    for (QPushButton *b : prefs->findChildren<QPushButton *>()) {
        if (b->isVisible() && b->text() == QLatin1String("Save"))
            savePrefs = b;
    }
    QCOMPARE(whyNotUsable(savePrefs), QString());
    click(savePrefs);
    QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("PalvaneTaskPreferencesDialog")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(screen()->lastSnackBarText(), QStringLiteral("Task preferences saved"), 2000);
    // Shown over the settings, which the user is looking at, not behind them.
    const auto noticeOver = [](QWidget *w) {
        for (QWidget *bar :
            w->findChildren<QWidget *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly)) {
            if (bar->isVisible())
                return bar->findChild<QLabel *>(QStringLiteral("snackText"))->text();
        }
        return QString();
    };
    QTRY_COMPARE(noticeOver(dialog), QStringLiteral("Task preferences saved"));

    // German and back, with the dialog's language selector.
    auto *language = visible<QToolButton>(dialog, QStringLiteral("languageSelector"));
    QVERIFY(language);
    body->ensureWidgetVisible(language, 0, 0);
    QCOMPARE(whyNotUsable(language), QString());
    chooseFromNextMenu(QStringLiteral("language_de"));
    click(language);
    QTRY_COMPARE(m_running->app->languageService().currentLanguage(), QStringLiteral("de"));
    // The screen behind speaks German now, and so does the open dialog.
    QTRY_COMPARE(screen()->menuDrawer()->item(QStringLiteral("settingsItem"))->text(),
        QStringLiteral("Einstellungen"));
    QTRY_VERIFY((dialog = openDialog(QStringLiteral("languageSelector"))));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Einstellungen"));
    QCOMPARE(dialog->findChild<QCheckBox *>(QStringLiteral("toolMessagesSwitch"))->text(),
        QStringLiteral("Tool-Nachrichten anzeigen"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("closeSettings"))->text(),
        QStringLiteral("Schließen"));
    keepShot(dialog, QStringLiteral("settings_de"));
    language = visible<QToolButton>(dialog, QStringLiteral("languageSelector"));
    QVERIFY(language);
    chooseFromNextMenu(QStringLiteral("language_en"));
    click(language);
    QTRY_COMPARE(m_running->app->languageService().currentLanguage(), QStringLiteral("en"));
    QTRY_COMPARE(
        screen()->menuDrawer()->item(QStringLiteral("settingsItem"))->text(), QStringLiteral("Settings"));
    dialog->reject();
}

void Journeys::workflowTestMode()
{
    TaskServerFake::useTestSecrets();
    TaskServerFake tasks;
    Json workflow = TaskServerFake::task(QStringLiteral("Weather Report"), 12);
    workflow["llm_provider"] = "openaiCompatible";
    workflow["llm_model"] = "gpt-4o-mini";
    workflow["llm_host"] = m_provider->openAIBaseUrl().toStdString();
    tasks.addTask(workflow);
    Platform::preferences().setValue(
        QString::fromLatin1(OrvixService::kCustomServerUrlKey), tasks.serverUrl());
    signInAndSetUpModel();
    auto *chip = visible<ModelChip>(screen(), QStringLiteral("modelChip"));
    QVERIFY(chip);
    QVERIFY2(chip->label().contains(QStringLiteral("gpt-4o")), qPrintable(chip->label()));

    // The workflow list, from the menu.
    clickMenuItem(QStringLiteral("workflowsItem"));
    QToolButton *load = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (load = visible<QToolButton>(m_running->window->currentPage(), QStringLiteral("loadButton"))), 10000);
    QWidget *listPage = m_running->window->currentPage();
    QCOMPARE(whyNotUsable(load), QString());
    click(load);

    // The chat in test mode: the workflow's prompt and model.
    QTRY_VERIFY(m_running->window->currentPage() != listPage);
    QTRY_VERIFY_WITH_TIMEOUT(
        input() && input()->toPlainText().contains(QStringLiteral("Prompt of Weather Report")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_running->app->llmService().currentModel(), QStringLiteral("gpt-4o-mini"), 10000);
    auto *leading = visible<QToolButton>(screen(), QStringLiteral("menuButton"));
    QVERIFY(leading);
    QTRY_COMPARE_WITH_TIMEOUT(leading->toolTip(), QStringLiteral("Back to Workflows"), 3000);

    // Back to Workflows: the list again, and the chat with the stored model.
    click(leading);
    QTRY_VERIFY_WITH_TIMEOUT(
        visible<QToolButton>(m_running->window->currentPage(), QStringLiteral("loadButton")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_running->app->llmService().currentModel(), QStringLiteral("gpt-4o"), 10000);
    // The chat screen is behind the list now; its chip already names the stored model.
    chip = screen()->findChild<ModelChip *>(QStringLiteral("modelChip"));
    QVERIFY(chip);
    QTRY_VERIFY2(
        chip->label().contains(QStringLiteral("gpt-4o")) && !chip->label().contains(QStringLiteral("mini")),
        qPrintable(chip->label()));
    QVERIFY(!screen()
                 ->appBar()
                 ->findChild<QLabel *>(QStringLiteral("appBarTitle"))
                 ->text()
                 .startsWith(QStringLiteral("Test")));
}

void Journeys::skillWizard()
{
    signInAndSetUpModel();
    clickMenuItem(QStringLiteral("skillsItem"));
    QToolButton *add = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (add = visible<QToolButton>(m_running->window->currentPage(), QStringLiteral("addSkill"))), 10000);
    click(add);
    QWidget *wizard = nullptr;
    QTRY_VERIFY((wizard = window(QStringLiteral("skillWizard"))));
    auto *name = visible<QLineEdit>(wizard, QStringLiteral("skillName"));
    auto *goal = visible<QWidget>(wizard, QStringLiteral("skillGoal"));
    QVERIFY(name && goal);
    click(name);
    QTest::keyClicks(name, QStringLiteral("Rain report"));
    click(goal);
    QTest::keyClicks(goal, QStringLiteral("Report the rain of the last week"));

    // The model answers with no skill in it (nothing at all): the wizard
    // says what came back instead of leaving the text empty.
    m_provider->defaultOutcome = ProviderFake::Outcome::empty();
    auto *generate = visible<QPushButton>(wizard, QStringLiteral("generateSkill"));
    QCOMPARE(whyNotUsable(generate), QString());
    click(generate);
    QTRY_VERIFY_WITH_TIMEOUT(!m_provider->requestsTo("/v1/chat/completions").isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(generate->isEnabled(), 10000);
    QLabel *snack = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((snack = visible<QLabel>(wizard, QStringLiteral("snackText"))), 2000);
    QVERIFY2(snack->text().startsWith(QStringLiteral("Generation failed: ")), qPrintable(snack->text()));
    QVERIFY(visible<QPlainTextEdit>(wizard, QStringLiteral("skillContent"))->toPlainText().isEmpty());
    keepShot(wizard, QStringLiteral("skill_wizard_no_skill"));
}

// Alice chats and signs out; Bob signs in at the same desk. He sees nothing
// of her conversation, and his first request carries none of her turns.
void Journeys::signOut()
{
    signInAndSetUpModel();
    m_running->window->resize(1400, 900);
    QTRY_COMPARE(m_running->window->size(), QSize(1400, 900));
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Hello! How can I help?"));
    send(QStringLiteral("hello there"));
    QVERIFY(screen()->messageModel()->rowCount() >= 2);
    const QList<std::pair<QPoint, QColor>> picture = pictureBesideTheCard();
    const auto closedSessions = [this] {
        const QList<RecordedRequest> requests = m_cloud->mcpRequests();
        return std::count_if(requests.cbegin(), requests.cend(),
            [](const RecordedRequest &r) { return r.method == "DELETE"; });
    };
    const auto closedBefore = closedSessions();
    clickMenuItem(QStringLiteral("logoutItem"));
    QPushButton *confirm = nullptr;
    QTRY_VERIFY((confirm = visible<QPushButton>(
                     openDialog(QStringLiteral("confirmLogout")), QStringLiteral("confirmLogout"))));
    QCOMPARE(whyNotUsable(confirm), QString());
    click(confirm);
    QTRY_VERIFY_WITH_TIMEOUT(screen()->isShowingLogin(), 10000);
    QWidget *card = visible<QWidget>(screen(), QStringLiteral("loginCard"));
    QVERIFY(card);
    QVERIFY(card->width() >= card->sizeHint().width());
    checkCardOnThePicture(picture, QStringLiteral("sign_in_after_sign_out"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!m_running->app->pluginManager().authProvider()->isAuthenticated());
    // The account's tool server is let go: its client disconnected and its
    // session closed on the server.
    const QList<MCPProvider *> servers = m_running->app->pluginManager().activePlugin()->mcpProviders();
    QVERIFY(!servers.isEmpty());
    for (const MCPProvider *server : servers)
        QTRY_VERIFY_WITH_TIMEOUT(!server->isConnected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(closedSessions() > closedBefore, 10000);

    // Bob, through the card that still offers the saved e-mail.
    m_cloud->addCustomer(QStringLiteral("bob@palvane.online"), QStringLiteral("bobs-secret"), 23, 14);
    auto *email = visible<QLineEdit>(card, QStringLiteral("emailField"));
    auto *password = visible<QLineEdit>(card, QStringLiteral("passwordField"));
    QVERIFY(email && password);
    click(email);
    email->selectAll();
    QTest::keyClicks(email, QStringLiteral("bob@palvane.online"));
    click(password);
    password->selectAll();
    QTest::keyClicks(password, QStringLiteral("bobs-secret"));
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen()->isShowingLogin(), 10000);
    // The model dialog of each sign-in shows what the user stored; saved as it is.
    QWidget *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window(QStringLiteral("LLMConfigDialog"))), 10000);
    auto *save = visible<QPushButton>(dialog, QStringLiteral("save"));
    QTRY_VERIFY_WITH_TIMEOUT(save && save->isEnabled(), 10000);
    click(save);
    QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("LLMConfigDialog")), 10000);
    QCOMPARE(screen()->messageModel()->rowCount(), 0);

    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("You are Bob."));
    send(QStringLiteral("who am i"));
    const QList<RecordedRequest> asked = m_provider->requestsTo("/v1/chat/completions");
    QVERIFY(!asked.isEmpty());
    const Json body = Json::parse(asked.last().body.toStdString());
    QStringList turns;
    for (const Json &message : body.at("messages")) {
        const std::string role = message.value("role", std::string());
        if (role != "system")
            turns << QString::fromStdString(role) + QLatin1Char(' ')
                    + (message.at("content").is_string()
                            ? QString::fromStdString(message.at("content").get<std::string>())
                            : QString::fromStdString(message.at("content").dump()));
    }
    QVERIFY2(turns == QStringList { QStringLiteral("user who am i") }, qPrintable(turns.join(" | ")));
    QCOMPARE(screen()->messageModel()->messageAt(0).content, QStringLiteral("who am i"));
    keepShot(m_running->window.get(), QStringLiteral("signed_in_as_another_account"));
}

// An HTML answer: "Show HTML" shows the page over the window, on the screen
// itself (an X server without a compositing GPU, as a virtual or remote
// desktop is), and "Open in Browser" with no browser to open says why.
void Journeys::htmlPreview()
{
    auto opener = std::make_unique<RecordingUrlOpener>();
    opener->result = false;
    Platform::setUrlOpener(std::move(opener));
    signInAndSetUpModel();
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral(
        "The week:\n\n```html\n<h1>Station 12</h1><table><tr><th>Day</th><th>Rain</th></tr>"
        "<tr><td>Mon</td><td>3 mm</td></tr><tr><td>Tue</td><td>0 mm</td></tr></table>\n```\n"));
    send(QStringLiteral("The week as a table, please"));
    TranscriptView *view = screen()->transcript();
    const int row = screen()->messageModel()->rowCount() - 1;
    view->scrollTo(view->model()->index(row, 0), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const MessageLayout &layout = view->messageDelegate()->layoutFor(row, view->viewport()->width());
    const auto card
        = std::find_if(layout.blocks.cbegin(), layout.blocks.cend(), [](const MessageLayoutBlock &b) {
              return b.type == MessageLayoutBlock::Type::Card && b.card.kind == MessageCardKind::Html;
          });
    QVERIFY2(card != layout.blocks.cend(), "the answer shows no HTML card");
    const QRect show = HtmlCard(card->card.payload.toString(), HtmlThumbnailer::Thumbnail {})
                           .layout(card->rect, view->font())
                           .showButton;
    const QPoint at = view->visualRect(view->model()->index(row, 0)).topLeft() + show.center();
    QVERIFY(view->viewport()->rect().contains(at));
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);

    HtmlPreviewDialog *preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = qobject_cast<HtmlPreviewDialog *>(window(QStringLiteral("htmlPreviewDialog")))), 5000);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->renderer()->isLoading(), 60000);
    // The table's header cells, in the page's blue, where the page is on
    // the screen.
    const QRect page(preview->renderer()->mapTo(preview, QPoint(0, 0)), preview->renderer()->size());
    const auto headerInk = [&] {
        const QImage shown = screenOf(preview);
        int blue = 0;
        for (int y = page.top(); y <= page.bottom(); y += 2) {
            for (int x = page.left(); x <= page.right(); x += 2) {
                const QColor c = shown.pixelColor(x, y);
                blue += std::abs(c.red() - 26) < 12 && std::abs(c.green() - 115) < 12
                    && std::abs(c.blue() - 232) < 12;
            }
        }
        return blue;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(headerInk() > 200, "the page area is blank on the screen", 30000);
    keepShot(preview, QStringLiteral("html_preview"));

    click(preview->openInBrowserButton());
    SnackBar *told = nullptr;
    QTRY_VERIFY((told = SnackBar::current(preview)));
    QVERIFY2(told->text().startsWith(QStringLiteral("Failed to open external browser: ")),
        qPrintable(told->text()));
    QVERIFY(told->isVisible());
    QVERIFY(preview->rect().contains(QRect(told->mapTo(preview, QPoint(0, 0)), told->size())));
    preview->close();
    QTRY_VERIFY(!window(QStringLiteral("htmlPreviewDialog")));
}

QList<std::pair<QPoint, QColor>> Journeys::pictureBesideTheCard()
{
    QList<std::pair<QPoint, QColor>> picture;
    auto *view = visible<QWidget>(screen(), QStringLiteral("messageList"));
    if (!view)
        return picture;
    const QRect area = inWindow(view);
    const QImage shown = screenOf(m_running->window.get());
    for (const int x : { area.left() + 40, area.right() - 40 }) {
        for (const int y : { area.bottom() - 30, area.bottom() - 120 }) {
            const QPoint at(x, y);
            picture.append({ at, shown.pixelColor(at) });
        }
    }
    return picture;
}

void Journeys::checkCardOnThePicture(const QList<std::pair<QPoint, QColor>> &picture, const QString &shot)
{
    QVERIFY(!picture.isEmpty());
    QWidget *card = visible<QWidget>(screen(), QStringLiteral("loginCard"));
    QVERIFY(card);
    const QRect cardRect = inWindow(card);
    // The X server shows the page once it has been painted.
    const auto away = [&] {
        const QImage shown = screenOf(m_running->window.get());
        QString worst;
        int most = 3;
        for (const auto &[at, colour] : picture) {
            if (cardRect.adjusted(-4, -4, 4, 4).contains(at))
                continue;
            const QColor is = shown.pixelColor(at);
            const int off = std::max({ std::abs(is.red() - colour.red()),
                std::abs(is.green() - colour.green()), std::abs(is.blue() - colour.blue()) });
            if (off > most) {
                most = off;
                worst = QStringLiteral("at %1,%2 the sign-in page shows %3 where the picture is %4")
                            .arg(at.x())
                            .arg(at.y())
                            .arg(is.name(), colour.name());
            }
        }
        return worst;
    };
    QTRY_COMPARE_WITH_TIMEOUT(away(), QString(), 3000);
    keepShot(m_running->window.get(), shot);
}

void Journeys::checkDrawnDark(bool dark)
{
    const auto fits
        = [dark](const QColor &ground) { return dark ? ground.lightness() < 80 : ground.lightness() > 170; };
    AppShell *window = m_running->window.get();
    QTRY_VERIFY(!window->isThemeChanging());

    // The input bar: its ground, and an edge between it and the chat.
    MultimediaInputWidget *bar = screen()->input().bar;
    QVERIFY(bar);
    auto *strip = bar->findChild<QFrame *>(QStringLiteral("inputBar"));
    QVERIFY(strip);
    const QRect stripRect = inWindow(strip);
    // The X server shows the window once it has been painted anew.
    QTRY_VERIFY2_WITH_TIMEOUT(fits(groundIn(screenOf(window), stripRect.adjusted(2, 2, -2, -2))),
        qPrintable(QStringLiteral("input bar ground ")
            + groundIn(screenOf(window), stripRect.adjusted(2, 2, -2, -2)).name()),
        3000);
    QImage shown = screenOf(window);
    const int stripEdge = edgeBetween(shown, QPoint(stripRect.center().x(), stripRect.top() - 5),
        QPoint(stripRect.center().x(), stripRect.top() + 3));
    QVERIFY2(stripEdge >= 40, qPrintable(QStringLiteral("input bar edge %1").arg(stripEdge)));
    // The attach icon reads on the bar.
    auto *attach = visible<QToolButton>(bar, QStringLiteral("attachButton"));
    if (attach)
        QVERIFY2(inkIn(shown, inWindow(attach), 80) > 20, "the attach icon does not show on the bar");

    // The menu drawer: its ground, and each item's label and icon readable on it.
    screen()->openMenuDrawer();
    QTRY_VERIFY(screen()->isMenuDrawerOpen());
    MenuDrawer *drawer = screen()->menuDrawer();
    QTRY_VERIFY2_WITH_TIMEOUT(fits(groundIn(screenOf(window), inWindow(drawer))),
        qPrintable(QStringLiteral("drawer ground ") + groundIn(screenOf(window), inWindow(drawer)).name()),
        3000);
    shown = screenOf(window);
    for (const char *name : { "skillsItem", "settingsItem", "aboutItem", "themeItem", "logoutItem" }) {
        QPushButton *item = drawer->item(QString::fromLatin1(name));
        QVERIFY(item);
        QVERIFY2(inkIn(shown, inWindow(item), 80) > 40, name);
    }
    keepShot(window, dark ? QStringLiteral("drawer_dark") : QStringLiteral("drawer_light"));
    screen()->closeMenuDrawer();

    // A dialog: the location settings, through the settings.
    clickMenuItem(QStringLiteral("settingsItem"));
    QDialog *settings = nullptr;
    QTRY_VERIFY((settings = openDialog(QStringLiteral("locationRow"))));
    auto *locationRow = visible<QPushButton>(settings, QStringLiteral("locationRow"));
    click(locationRow);
    QDialog *location = nullptr;
    QTRY_VERIFY((location = qobject_cast<QDialog *>(Journey::window(QStringLiteral("locationDialog")))));
    QVERIFY(QTest::qWaitForWindowExposed(location));
    QTRY_VERIFY2_WITH_TIMEOUT(fits(groundIn(screenOf(location), location->rect())),
        qPrintable(QStringLiteral("dialog ground ") + groundIn(screenOf(location), location->rect()).name()),
        3000);
    shown = screenOf(location);
    // Its status box is of the theme too, its text readable on it.
    auto *status = visible<QLabel>(location, QStringLiteral("locationStatus"));
    QVERIFY(status);
    const QColor statusGround = groundIn(shown, inWindow(status));
    QVERIFY2(fits(statusGround), qPrintable(QStringLiteral("status box ") + statusGround.name()));
    QVERIFY(inkIn(shown, inWindow(status), 80) > 20);
    keepShot(location, dark ? QStringLiteral("location_dark") : QStringLiteral("location_light"));
    // Its fields have an edge.
    QLineEdit *latitude = field(location, QStringLiteral("Latitude"));
    QVERIFY(latitude);
    const QRect fieldRect = inWindow(latitude);
    const auto fieldEdge = [&] {
        return edgeBetween(screenOf(location), QPoint(fieldRect.left() - 4, fieldRect.center().y()),
            QPoint(fieldRect.left() + 3, fieldRect.center().y()));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(fieldEdge() >= 40,
        qPrintable(QStringLiteral("latitude field edge %1 at %2,%3 (dark %4)")
                       .arg(fieldEdge())
                       .arg(fieldRect.left())
                       .arg(fieldRect.center().y())
                       .arg(dark)),
        3000);
    location->reject();
    QTRY_VERIFY(!Journey::window(QStringLiteral("locationDialog")));
    // The drawers come back once the settings are gone.
    QPointer<QDialog> settingsGone(settings);
    settings->reject();
    QTRY_VERIFY(!settingsGone);
}

void Journeys::darkTheme()
{
    // A user who chose the dark theme last time.
    Platform::preferences().setValue(QStringLiteral("theme_mode"), 2);
    start(QSize(1100, 760));
    AppShell *window = m_running->window.get();
    QTRY_VERIFY(window->isDarkApplied());
    QTRY_VERIFY(!window->isThemeChanging());
    QVERIFY(screen()->isShowingLogin());

    // The sign-in page and its card are dark from the start.
    QWidget *card = visible<QWidget>(screen(), QStringLiteral("loginCard"));
    QVERIFY(card);
    QImage shown = screenOf(window);
    const QColor page = groundIn(shown, QRect(0, 0, window->width(), window->height()));
    QVERIFY2(page.lightness() < 80, qPrintable(QStringLiteral("sign-in page ") + page.name()));
    const QColor cardGround = groundIn(shown, inWindow(card));
    QVERIFY2(cardGround.lightness() < 80, qPrintable(QStringLiteral("sign-in card ") + cardGround.name()));
    keepShot(window, QStringLiteral("sign_in_dark"));

    // The model dialog after the sign-in: dark, its fields edged.
    signInThroughTheCard();
    QWidget *modelDialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((modelDialog = Journey::window(QStringLiteral("LLMConfigDialog"))), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(modelDialog));
    auto *modelField = visible<QLineEdit>(modelDialog, QStringLiteral("llm1Model"));
    QVERIFY(modelField);
    QTRY_VERIFY_WITH_TIMEOUT(groundIn(screenOf(modelDialog), modelDialog->rect()).lightness() < 80, 3000);
    shown = screenOf(modelDialog);
    const QRect modelRect = inWindow(modelField);
    QVERIFY2(edgeBetween(shown, QPoint(modelRect.left() - 4, modelRect.center().y()),
                 QPoint(modelRect.left() + 3, modelRect.center().y()))
            >= 40,
        "the model field has no edge");
    keepShot(modelDialog, QStringLiteral("model_dialog_dark"));
    setUpModelInDialog();
    dismissWelcome();
    QTRY_VERIFY(input() && input()->isEnabled());
    checkDrawnDark(true);
    if (QTest::currentTestFailed())
        return;

    // Switched with the drawer's theme item: dark, system (light here),
    // light, dark; each switch drawn whole.
    const auto toggle = [this] {
        clickMenuItem(QStringLiteral("themeItem"));
        QTRY_VERIFY(!m_running->window->isThemeChanging());
        screen()->closeMenuDrawer();
    };
    const struct {
        ThemeMode mode;
        bool dark;
    } steps[] = { { ThemeMode::System, false }, { ThemeMode::Light, false }, { ThemeMode::Dark, true } };
    for (const auto &step : steps) {
        toggle();
        QCOMPARE(m_running->app->themeService().themeMode(), step.mode);
        QCOMPARE(window->isDarkApplied(), step.dark);
        checkDrawnDark(step.dark);
        if (QTest::currentTestFailed())
            return;
    }

    // Signed out: the sign-in page dark again, its card on the dark picture.
    const QList<std::pair<QPoint, QColor>> picture = pictureBesideTheCard();
    clickMenuItem(QStringLiteral("logoutItem"));
    QPushButton *confirm = nullptr;
    QTRY_VERIFY((confirm = visible<QPushButton>(
                     openDialog(QStringLiteral("confirmLogout")), QStringLiteral("confirmLogout"))));
    click(confirm);
    QTRY_VERIFY_WITH_TIMEOUT(screen()->isShowingLogin(), 10000);
    QApplication::processEvents();
    shown = screenOf(window);
    card = visible<QWidget>(screen(), QStringLiteral("loginCard"));
    QVERIFY(card);
    QVERIFY(groundIn(shown, QRect(0, 0, window->width(), window->height())).lightness() < 80);
    QVERIFY(groundIn(shown, inWindow(card)).lightness() < 80);
    checkCardOnThePicture(picture, QStringLiteral("sign_in_dark_after_sign_out"));
}

void Journeys::smallScreen()
{
    // Started on an 800 x 600 screen at the size the window opens at.
    start();
    AppShell *window = m_running->window.get();
    QCOMPARE(window->screen()->size(), QSize(800, 600));
    QTRY_COMPARE_WITH_TIMEOUT(whyOffScreen(window), QString(), 3000);
    keepShot(window, QStringLiteral("small_screen_sign_in"));

    // The model dialog after the sign-in opens on the screen, its buttons in reach.
    signInThroughTheCard();
    QWidget *modelDialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((modelDialog = Journey::window(QStringLiteral("LLMConfigDialog"))), 10000);
    checkDialogOnScreen(modelDialog);
    for (const char *name : { "testConnection", "close", "save" })
        QCOMPARE(whyNotUsable(visible<QPushButton>(modelDialog, QString::fromLatin1(name))), QString());
    keepShot(modelDialog, QStringLiteral("small_screen_model_dialog"));
    setUpModelInDialog();
    dismissWelcome();
    QTRY_VERIFY(input() && input()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(whyOffScreen(window), QString(), 3000);

    // The suggestions drawer beside the chat: the window stays on the screen.
    click(visible<QToolButton>(screen(), QStringLiteral("suggestionsButton")));
    QTRY_VERIFY(screen()->isEndDrawerOpen());
    QTRY_COMPARE_WITH_TIMEOUT(whyOffScreen(window), QString(), 3000);
    keepShot(window, QStringLiteral("small_screen_suggestions"));
    click(visible<QToolButton>(screen(), QStringLiteral("suggestionsButton")));
    QTRY_VERIFY(!screen()->isEndDrawerOpen());

    // The dialogs of the app bar.
    for (const char *button : { "logsButton", "statisticsButton", "cloudButton" }) {
        auto *opener = visible<QToolButton>(screen(), QString::fromLatin1(button));
        QVERIFY2(opener, button);
        QCOMPARE(whyNotUsable(opener), QString());
        click(opener);
        QDialog *dialog = nullptr;
        QTRY_VERIFY2((dialog = openDialog()), button);
        checkDialogOnScreen(dialog);
        keepShot(dialog, QStringLiteral("small_screen_") + QString::fromLatin1(button));
        QPointer<QDialog> gone(dialog);
        dialog->reject();
        // Closed: deleted, or hidden where the dialog is kept for next time.
        QTRY_VERIFY(!gone || !gone->isVisible());
        if (QTest::currentTestFailed())
            return;
    }
    // Those of the menu drawer.
    for (const char *item : { "settingsItem", "logsItem", "aboutItem", "logoutItem" }) {
        clickMenuItem(QString::fromLatin1(item));
        QDialog *dialog = nullptr;
        QTRY_VERIFY2((dialog = openDialog()), item);
        checkDialogOnScreen(dialog);
        keepShot(dialog, QStringLiteral("small_screen_") + QString::fromLatin1(item));
        if (std::string_view(item) == "settingsItem") {
            // The location and the model dialogs, from the settings.
            click(visible<QPushButton>(dialog, QStringLiteral("locationRow")));
            QWidget *location = nullptr;
            QTRY_VERIFY((location = Journey::window(QStringLiteral("locationDialog"))));
            checkDialogOnScreen(location);
            keepShot(location, QStringLiteral("small_screen_location"));
            qobject_cast<QDialog *>(location)->reject();
            QTRY_VERIFY(!Journey::window(QStringLiteral("locationDialog")));
        }
        // The drawers come back once a dialog that covers them is gone.
        QPointer<QDialog> gone(dialog);
        const bool deletes = dialog->testAttribute(Qt::WA_DeleteOnClose);
        dialog->reject();
        QTRY_VERIFY(deletes ? !gone : !gone->isVisible());
        if (QTest::currentTestFailed())
            return;
    }
    // The skill wizard, from the skills page.
    clickMenuItem(QStringLiteral("skillsItem"));
    QToolButton *add = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (add = visible<QToolButton>(m_running->window->currentPage(), QStringLiteral("addSkill"))), 10000);
    QCOMPARE(whyNotUsable(add), QString());
    click(add);
    QWidget *wizard = nullptr;
    QTRY_VERIFY((wizard = Journey::window(QStringLiteral("skillWizard"))));
    checkDialogOnScreen(wizard);
    keepShot(wizard, QStringLiteral("small_screen_skill_wizard"));
    QTRY_COMPARE_WITH_TIMEOUT(whyOffScreen(window), QString(), 3000);
}

// On a desktop with a system tray: the program's icon is in the tray from
// the start; closing the window hides it there, and a click on the icon
// brings it back.
void Journeys::closeToTray()
{
    start();
    QTRY_VERIFY2_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), "no tray on the desktop", 5000);
    QSystemTrayIcon *tray = WindowsTrayService::instance().trayIcon();
    QVERIFY(tray && tray->isVisible());
    QVERIFY(!tray->icon().pixmap(32).isNull());
    // Embedded in the tray: it has a place there.
    QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && !tray->geometry().isEmpty(), 5000);

    // The tray's own window, where the icon is drawn.
    QWidget *icon = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits("QSystemTrayIconSys"))
            icon = w;
    }
    QVERIFY2(icon, "the tray icon has no window of its own");
    // It sits inside the tray's socket, where the X server shows it.
    XPlacement placed;
    const auto inSocket = [&] {
        placed = xPlacement(icon->winId());
        return placed.window.isValid() && placed.parent.isValid() && placed.parent.contains(placed.window);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(inSocket(),
        qPrintable(QStringLiteral("icon at %1,%2 %3x%4, its socket at %5,%6 %7x%8")
                       .arg(placed.window.x())
                       .arg(placed.window.y())
                       .arg(placed.window.width())
                       .arg(placed.window.height())
                       .arg(placed.parent.x())
                       .arg(placed.parent.y())
                       .arg(placed.parent.width())
                       .arg(placed.parent.height())),
        5000);
    // And it shows: the icon's pixels stand out from the tray there.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(screen.contains(placed.window));
    QTRY_VERIFY(inkIn(screenArea(placed.window), QRect(QPoint(), placed.window.size()), 40) > 20);

    AppShell *window = m_running->window.get();
    QVERIFY(!window->close());
    QTRY_VERIFY(!window->isVisible());

    // A click on the icon, through the X server, where the user sees it.
    QVERIFY2(clickOnScreen(placed.window.center()), "the X server takes no clicks from the test");
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 5000);
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// Keys only, from the login card to the settings and back: the focus is
// where the user types when a screen opens, Ctrl+Enter sends, Tab goes left
// to right along each row and every control it reaches shows its focus,
// Enter presses a focused item and Escape closes each panel.
void Journeys::keyboardOnly()
{
    start(QSize(1100, 760));
    // A model the user set up on an earlier day.
    QVERIFY(runTask(m_running->app->llmService().connectProvider(LLMProvider::openaiCompatible,
        { .model = QStringLiteral("gpt-4o"), .url = m_provider->openAIBaseUrl() })));
    AppShell *window = m_running->window.get();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const auto focus = [] { return QApplication::focusWidget(); };
    const auto press = [&focus](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QVERIFY(focus());
        QTest::keyClick(focus(), Qt::Key(key), modifiers);
    };

    // The e-mail is known: the password field waits for the password.
    QTRY_VERIFY2(focus() && focus()->objectName() == QLatin1String("passwordField"),
        focus() ? qPrintable(focus()->objectName() + focus()->metaObject()->className()) : "none");
    QTest::keyClicks(focus(), kPassword);
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen()->isShowingLogin(), 10000);

    // The model dialog of the sign-in, saved with Enter as it stands.
    QWidget *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = Journey::window(QStringLiteral("LLMConfigDialog"))), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(visible<QPushButton>(dialog, QStringLiteral("save"))->isEnabled() && focus()
            && focus()->window() == dialog,
        10000);
    if (qobject_cast<QAbstractButton *>(focus()))
        press(Qt::Key_Tab); // on a field, Enter is the dialog's Save
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!Journey::window(QStringLiteral("LLMConfigDialog")), 10000);
    QDialog *welcome = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((welcome = openDialog(QStringLiteral("gotIt"))), 10000);
    QTRY_VERIFY(focus() && focus()->window() == welcome);
    press(Qt::Key_Return);
    QTRY_VERIFY(!openDialog(QStringLiteral("gotIt")));

    // Typed into the message field, sent with Ctrl+Enter.
    QTRY_VERIFY2(focus() == input(),
        qPrintable(
            QStringLiteral("%1 active=%2 enabled=%3 fw=%4")
                .arg(focus() ? focus()->metaObject()->className() : "no focus")
                .arg(QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                                  : "none")
                .arg(input()->isEnabled())
                .arg(window->focusWidget() ? window->focusWidget()->metaObject()->className() : "none")));
    m_provider->defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Hello from the model server."));
    QTest::keyClicks(focus(), QStringLiteral("Hi"));
    const int rows = screen()->messageModel()->rowCount();
    press(Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(screen()->messageModel()->rowCount() >= rows + 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), 20000);
    QCOMPARE(screen()->messageModel()->messageAt(rows).content, QStringLiteral("Hi"));
    // The field has the focus again for the next question.
    QTRY_VERIFY2(focus() == input(),
        qPrintable(QStringLiteral("%1 %2").arg(focus() ? focus()->metaObject()->className() : "no focus",
            focus() ? focus()->objectName() : QString())));

    // Tab once round the window: along a row from left to right, and each
    // control reached shows the ring around it.
    struct Stop {
        QWidget *widget;
        QRect rect; // in the window
    };
    QList<Stop> stops;
    for (int i = 0; i < 60; ++i) {
        press(Qt::Key_Tab);
        QWidget *now = focus();
        QVERIFY(now);
        if (now == input())
            break;
        const QRect rect(now->mapTo(window, QPoint()), now->size());
        stops.append({ now, rect });
        QWidget *ring = KeyboardUse::shownRing();
        QVERIFY2(
            ring && ring->parentWidget() == now->parentWidget() && ring->geometry().contains(now->geometry()),
            qPrintable(now->objectName() + QStringLiteral(" shows no focus")));
    }
    QVERIFY(stops.size() > 8);
    for (qsizetype i = 1; i < stops.size(); ++i) {
        const QRect &a = stops[i - 1].rect;
        const QRect &b = stops[i].rect;
        const bool sameRow = a.top() < b.bottom() && b.top() < a.bottom();
        QVERIFY2(!sameRow || b.left() > a.left(),
            qPrintable(stops[i - 1].widget->objectName() + QStringLiteral(" then ")
                + stops[i].widget->objectName()));
    }
    keepShot(window, QStringLiteral("keyboard_focus_ring"));

    // The menu drawer: Enter on the menu button opens it, Enter on an item
    // runs it; the settings close with Escape.
    const auto tabTo = [&](const QString &objectName) {
        for (int i = 0; i < 60 && (!focus() || focus()->objectName() != objectName); ++i)
            press(Qt::Key_Tab);
        return focus() && focus()->objectName() == objectName;
    };
    QVERIFY(tabTo(QStringLiteral("menuButton")));
    press(Qt::Key_Return);
    QTRY_VERIFY(screen()->isMenuDrawerOpen());
    QVERIFY(tabTo(QStringLiteral("settingsItem")));
    keepShot(window, QStringLiteral("keyboard_menu_drawer"));
    press(Qt::Key_Return);
    QDialog *settings = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((settings = openDialog(QStringLiteral("languageSelector"))), 5000);
    QTRY_VERIFY(focus() && focus()->window() == settings);
    press(Qt::Key_Escape);
    QTRY_VERIFY(!openDialog(QStringLiteral("languageSelector")));
    QTRY_VERIFY(focus() && focus()->window() == window);

    // Escape closes the drawer, and the suggestions and tools panel.
    QVERIFY(tabTo(QStringLiteral("menuButton")));
    press(Qt::Key_Return);
    QTRY_VERIFY(screen()->isMenuDrawerOpen());
    press(Qt::Key_Escape);
    QTRY_VERIFY(!screen()->isMenuDrawerOpen());
    QVERIFY(tabTo(QStringLiteral("suggestionsButton")));
    press(Qt::Key_Return);
    QTRY_VERIFY(screen()->isEndDrawerOpen());
    press(Qt::Key_Escape);
    QTRY_VERIFY(!screen()->isEndDrawerOpen());
    QTRY_VERIFY(focus() && focus()->objectName() == QLatin1String("suggestionsButton"));
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The program's own style and window rules, as main sets them.
    prepareToolkit();
    Journeys journeys;
    const int failed = QTest::qExec(&journeys, argc, argv);
    // Ended as the program ends, through its event loop: what it keeps for
    // the rest of the run (the thumbnails' web views) goes at aboutToQuit,
    // before the application object.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return failed;
}

#include "tst_journeys.moc"
