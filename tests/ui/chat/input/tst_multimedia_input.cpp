/*
 * Drives the chat input bar in a real window, with the file dialogs, image picker, recorder,
 * speech recogniser and standard folders replaced by fakes. init() installs new fakes, a chat and
 * a window; each test then calls makeBar(), which ties the bar to a ChatSendPath whose last step
 * appends to m_sent. A message thus goes from the bar through _handleSend and, where it holds
 * macros, a dialog, and ends in m_sent, where its text, attachments and multi-step flag are
 * compared. A fake's answer has to be set before the action that asks for it. Results that arrive
 * through coroutines or queued events are awaited with the QTRY macros.
 */
#include "common/nothing_happens.h"
#include "chat/chat_service.h"
#include "common/coro_test.h"
#include "core/platform/preferences_store.h"
#include "llm/llm_service.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "media/audio_recorder.h"
#include "media/image_picker.h"
#include "media/speech_recognizer.h"
#include "ui/chat/input/attachment_strip.h"
#include "ui/chat/input/chat_send_path.h"
#include "core/app_localizations.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/macro_input_dialog.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QBuffer>

#include "core/run_aside.h"
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A one-pixel PNG.
QByteArray pngBytes()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
}

// Answers at once without opening a window. The same answer is given each time until a test
// changes it, and by default there is no picture.
class FakeImagePicker final : public ImagePicker
{
public:
    bool hasCamera() const override
    {
        // Counted so that cameraEntryFollowsDevice() can prove when the device is asked. The
        // counter is mutable because this method is const.
        ++cameraQuestions;
        return camera;
    }
    QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *) override { co_return answer; }
    QCoro::Task<std::optional<PickedImage>> pickFromGallery(QWidget *) override { co_return answer; }
    bool camera = false;
    mutable int cameraQuestions = 0;
    std::optional<PickedImage> answer;
};

// Writes the given bytes where it is told to record.
class FakeRecorder final : public AudioRecorder
{
public:
    // What the recorder shall do and what it was told. It is kept outside the recorder because the
    // code under test creates the recorder through a factory; the test reaches it through this
    // shared struct before, during and after a recording.
    struct Script {
        bool permission = true;
        // 2048 bytes, which the bar reports as "2.0 KB".
        QByteArray bytes = QByteArray(2048, 'a');
        // Makes stop() return no path. This is a different case from empty bytes, where a file
        // exists but holds nothing.
        bool noFile = false;
        QString lastPath;
        RecordingSettings settings;
    };
    explicit FakeRecorder(Script *script)
        : m_script(script)
    {
    }
    QCoro::Task<bool> hasPermission() override { co_return m_script->permission; }
    // Nothing is written yet: the path and settings are just noted, and the file first appears in
    // stop(). The path is taken by value, as a coroutine may outlive a caller's temporary.
    QCoro::Task<> start(QString path, RecordingSettings settings) override
    {
        m_script->lastPath = path;
        m_script->settings = settings;
        m_recording = true;
        co_return;
    }
    QCoro::Task<std::optional<QString>> stop() override
    {
        // Cleared before the outcome is chosen, so the recorder is idle with or without a file.
        m_recording = false;
        if (m_script->noFile)
            co_return std::nullopt;
        const QString path = m_script->lastPath;
        // The file object is local to the coroutine body, so it is flushed and closed before the
        // caller continues with the path and reads the file.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(m_script->bytes);
        co_return path;
    }
    bool isRecording() const override { return m_recording; }

private:
    // Not owned. It points to the fixture's m_recorder, which lives longer than a recorder made
    // for one test.
    Script *m_script;
    bool m_recording = false;
};

// Stands in for the platform's speech recognition. The bar registers its handlers through
// initialize() and listen(), and the test plays the speaker with hear().
class FakeRecognizer final : public SpeechRecognizer
{
public:
    bool initialize(const QString &language, TextHandler, TextHandler onStatus) override
    {
        // Noted before the result is returned, so the requested language can be checked even when
        // recognition is not available.
        lastLanguage = language;
        m_onStatus = std::move(onStatus);
        return available;
    }
    void listen(ResultHandler onResult) override
    {
        m_listening = true;
        m_onResult = std::move(onResult);
    }
    void stop() override { m_listening = false; }
    bool isListening() const override { return m_listening; }
    // Needs initialize() and listen() to have run, since they store the two handlers called here.
    // A partial result leaves the recogniser listening; a final one ends the session.
    void hear(const QString &words, bool final)
    {
        m_onResult(words, final);
        if (final) {
            // Listening ends before the status is reported, so a handler that asks isListening()
            // gets the new state.
            m_listening = false;
            m_onStatus(u"done"_qs);
        }
    }
    bool available = true;
    QString lastLanguage;

private:
    bool m_listening = false;
    ResultHandler m_onResult;
    TextHandler m_onStatus;
};

// Finds a dialog by name among the top-level windows, skipping those that are closed but not yet
// deleted. The cast is unchecked, so the name must belong to a QDialog.
QDialog *visibleDialog(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == objectName && w->isVisible())
            return static_cast<QDialog *>(w);
    }
    return nullptr;
}

// Returns an empty text when no snack bar is shown, so that "no message" can be compared like a
// message.
QString snackText(QWidget *anyWidget)
{
    SnackBar *bar = SnackBar::current(anyWidget);
    return bar ? bar->text() : QString();
}

} // namespace

// Keeps what one test needs as members. They are rebuilt in init() apart from the two notifiers,
// which live as long as the test object.
class TestMultimediaInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void macroPromptWithImageKeepsAttachment();
    void multimodalWarningOnlyForAModelWithoutPictures_data();
    void multimodalWarningOnlyForAModelWithoutPictures();
    void cancelledMacroDialogSendsNothingAndRestores();
    void engineRefusalRestoresAndTells();
    void largePhotoTileIsDecodedAside();
    void sendRules();
    void fileTilesShowTheirNamesAndKinds();
    void stripRemovesAndClears();
    void officeFilesRefused_data();
    void officeFilesRefused();
    void layoutAt_data();
    void layoutAt();
    void longPasteLeavesTheRowButtonsBelowTheField_data();
    void longPasteLeavesTheRowButtonsBelowTheField();
    void pasteThatHandsOverNothingIsSaid();
    void pasteOfMegabytesKeepsWhatTheBarShows_data();
    void pasteOfMegabytesKeepsWhatTheBarShows();
    void moreActionsSheet();
    void notifiersAndReset();
    void recording();
    void speechInput();
    void cameraEntryFollowsDevice();
    void keyboard();
    void hintInTheInterfacesLanguage();

private:
    // To be called once per test: it gives the window its layout, and a widget that already has a
    // layout does not accept a second one.
    MultimediaInputWidget *makeBar(bool enabled = true);

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<LLMService> m_llm; // outlives the chat built on it
    std::unique_ptr<ChatService> m_chat;
    // The three fakes from here on are owned by the places where init() installs them. These
    // pointers just let a test set answers and read what was asked.
    FixedFileDialogs *m_files = nullptr;
    FakeImagePicker *m_images = nullptr;
    FakeRecognizer *m_speech = nullptr;
    // Shared with each recorder the factory makes, so a test can change the script between two
    // recordings.
    FakeRecorder::Script m_recorder;
    QList<ChatMessage> m_sent; // what the fake engine received
    std::unique_ptr<ChatSendPath> m_sendPath;
    // Passed to the bar by address, as is m_prefill: setting a value here is how a prompt comes in
    // from outside the bar.
    TextNotifier m_prompt;
    TextNotifier m_prefill;
};

void TestMultimediaInput::init()
{
    // A new folder replaces that of the previous test, which is deleted with its content.
    // recording() expects its files below this one.
    m_temp = std::make_unique<QTemporaryDir>();
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->temporaryPath = m_temp->path();
    Platform::setFolders(std::move(folders));
    auto files = std::make_unique<FixedFileDialogs>();
    // The plain pointer is taken before the move, because the unique_ptr is empty afterwards. The
    // other fakes are handled the same way.
    m_files = files.get();
    Platform::setFileDialogs(std::move(files));
    auto images = std::make_unique<FakeImagePicker>();
    m_images = images.get();
    ImagePicker::setInstance(std::move(images));
    auto speech = std::make_unique<FakeRecognizer>();
    m_speech = speech.get();
    SpeechRecognizer::setInstance(std::move(speech));
    // The recorder's script is a plain member, so changes made by an earlier test have to be
    // undone here.
    m_recorder = {};
    // A new recorder is made for each request, but they share the one script.
    AudioRecorders::setFactory([this] { return std::make_unique<FakeRecorder>(&m_recorder); });
    m_sent.clear();
    m_chat = std::make_unique<ChatService>();
    m_window = std::make_unique<QWidget>();
    m_window->resize(900, 600);
}

void TestMultimediaInput::cleanup()
{
    // Users go before what they use: the send path's hooks refer to the window, the bar and the
    // chat, the bar in the window refers to the chat, and the chat may be built on the LLM
    // service.
    m_sendPath.reset();
    m_window.reset();
    m_chat.reset();
    m_llm.reset();
}

// Builds the bar, the send path and the wiring between them, and shows the window last so that the
// tests can check visibility. Tests that need another chat must replace m_chat before the call, as
// the bar keeps a reference to it.
MultimediaInputWidget *TestMultimediaInput::makeBar(bool enabled)
{
    auto *layout = new QVBoxLayout(m_window.get());
    // The stretch above the bar takes the spare height and keeps the bar at the bottom.
    layout->addStretch(1);
    MultimediaInputWidget *bar = nullptr;
    // The bar needs a send callback and the send path needs the bar, so one has to come first. The
    // callback looks up m_sendPath when a message is sent, which lets the path be made afterwards
    // and even replaced later.
    bar = new MultimediaInputWidget(
        [this](ChatMessage message) { m_sendPath->_handleSend(std::move(message)); }, *m_chat, enabled,
        std::nullopt, &m_prompt, &m_prefill, [] {}, m_window.get());
    layout->addWidget(bar);
    ChatSendPath::Hooks hooks = ChatSendPath::forChat(*m_chat, m_window.get(), bar);
    // Just the last step is replaced. The other hooks stay those of a real chat, so macro dialogs,
    // restoring and error messages run as usual.
    hooks.send = [this](ChatMessage message) -> QCoro::Task<> {
        m_sent.append(message);
        co_return;
    };
    m_sendPath = std::make_unique<ChatSendPath>(hooks, m_window.get());
    m_window->show();
    return bar;
}

// Follows one message with a picture through the macro dialog. The attachment has to survive the
// dialog although the bar has been emptied by then.
void TestMultimediaInput::macroPromptWithImageKeepsAttachment()
{
    MultimediaInputWidget *bar = makeBar();
    m_images->answer = PickedImage { u"/pictures/graz.png"_qs, u"graz.png"_qs, pngBytes() };
    // Starts a coroutine, so the attachment is awaited. The picker's answer was set before this
    // call.
    bar->_handleAttachmentAction(u"gallery"_qs);
    QTRY_COMPARE(bar->attachments().size(), 1);
    QCOMPARE(bar->attachments()[0].type, AttachmentType::image);
    QCOMPARE(bar->attachments()[0].mimeType, std::optional<QString>(u"image/png"_qs));
    {
        // The picture fills its tile inside the tile's rounded frame.
        auto *tile = bar->findChild<QLabel *>(u"tileContent"_qs);
        QVERIFY(tile);
        const QImage shown = tile->pixmap().toImage();
        // The corner pixel is fully transparent because the frame is rounded; the one in the
        // middle is fully opaque because the picture reaches it.
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(shown.pixel(shown.width() / 2, shown.height() / 2)), 255);
    }
    // No model known not to read pictures: no warning.
    QCOMPARE(snackText(bar), QString());
    // With a picture attached the hint asks for a caption instead of a message.
    QCOMPARE(bar->editorHint(), u"Add a caption..."_qs);

    // The macro names a field "city" with "Graz" filled in, followed by its list of choices. The
    // dialog must show that value, and changing it to "Wien" must give "Weather in Wien".
    bar->textController().setText(u"Weather in $(city:Graz!list[Graz,Wien])"_qs);
    QTest::mouseClick(bar->sendButton(), Qt::LeftButton);
    QCOMPARE(bar->textController().text(), QString()); // the bar empties at once

    MacroInputDialog *dialog = nullptr;
    // The dialog opens after the click has returned, so it is looked up on each try until it is
    // visible.
    QTRY_VERIFY((dialog = m_window->findChild<MacroInputDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->input(u"city"_qs)->text(), u"Graz"_qs);
    dialog->input(u"city"_qs)->setText(u"Wien"_qs);
    dialog->findChild<QPushButton *>(u"macroApply"_qs)->click();

    QTRY_COMPARE(m_sent.size(), 1);
    const ChatMessage &sent = m_sent.first();
    QCOMPARE(sent.content, u"Weather in Wien"_qs);
    QCOMPARE(sent.type, MessageType::image);
    QVERIFY(sent.attachments);
    QCOMPARE(sent.attachments->size(), 1);
    QCOMPARE(sent.attachments->first().name, u"graz.png"_qs);
    // The picture's bytes arrive unchanged, and the message carries the image type because of
    // them.
    QCOMPARE(sent.attachments->first().bytes, std::optional<QByteArray>(pngBytes()));
    QVERIFY(!sent.processAsMultiStep);
    // After a successful send the bar stays empty; restoring is for cancelled and refused
    // messages.
    QCOMPARE(bar->attachments().size(), 0);
}

void TestMultimediaInput::multimodalWarningOnlyForAModelWithoutPictures_data()
{
    QTest::addColumn<bool>("multimodal");
    // An empty notice means that no snack bar is expected.
    QTest::addColumn<QString>("notice");
    QTest::addRow("model reads pictures") << true << QString();
    QTest::addRow("model reads none")
        << false << u"⚠️ Image upload requires multimodal LLM (Gemini, GPT-4, etc.)"_qs;
}

void TestMultimediaInput::multimodalWarningOnlyForAModelWithoutPictures()
{
    QFETCH(bool, multimodal);
    QFETCH(QString, notice);
    // In place before the LLM service is built, so that stored settings of the machine play no
    // part in the test.
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    // The chat from init() was made without an LLM service. It is replaced before makeBar(), since
    // the bar could not be moved to another chat later.
    m_chat.reset();
    m_llm = std::make_unique<LLMService>();
    QVERIFY(runTask(m_llm->setIsMultiModal(multimodal)));
    ChatServiceContext context;
    context.llmService = m_llm.get();
    m_chat = std::make_unique<ChatService>(std::move(context));
    MultimediaInputWidget *bar = makeBar();
    m_images->answer = PickedImage { u"/pictures/graz.png"_qs, u"graz.png"_qs, pngBytes() };
    bar->_handleAttachmentAction(u"gallery"_qs);
    QTRY_COMPARE(bar->attachments().size(), 1);
    QCOMPARE(snackText(bar), notice);
}

// The bar empties when sending starts, so a cancel has to put both the text and the attachment
// back. The text returns with the macro unexpanded.
void TestMultimediaInput::cancelledMacroDialogSendsNothingAndRestores()
{
    MultimediaInputWidget *bar = makeBar();
    m_files->openAnswer = PickedFile { u"notes.txt"_qs, u"/docs/notes.txt"_qs, "hello" };
    bar->_handleAttachmentAction(u"file"_qs);
    QTRY_COMPARE(bar->attachments().size(), 1);
    bar->textController().setText(u"Summarise for $(reader)"_qs);
    bar->_sendMessage();

    MacroInputDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_window->findChild<MacroInputDialog *>()) && dialog->isVisible());
    dialog->findChild<QPushButton *>(u"macroCancel"_qs)->click();
    // The field is empty while the dialog is open, so this waits for the text to come back and
    // cannot succeed too early.
    QTRY_COMPARE(bar->textController().text(), u"Summarise for $(reader)"_qs);
    QCOMPARE(bar->attachments().size(), 1);
    QCOMPARE(bar->attachments()[0].name, u"notes.txt"_qs);
    QVERIFY(m_sent.isEmpty());
}

void TestMultimediaInput::engineRefusalRestoresAndTells()
{
    MultimediaInputWidget *bar = makeBar();
    // The real engine refuses while a turn runs.
    m_sendPath
        = std::make_unique<ChatSendPath>(ChatSendPath::forChat(*m_chat, m_window.get(), bar), m_window.get());
    // The busy state is set by hand. No model is needed, because the chat refuses the message
    // before a turn could start.
    m_chat->setProcessingStatus(ProcessingType::llm, u"busy"_qs);
    QVERIFY(bar->stopProcessingButton()->isVisibleTo(m_window.get()));
    bar->textController().setText(u"hello"_qs);
    bar->_sendMessage();
    QTRY_COMPARE(snackText(bar), u"Error sending message: Already processing a message"_qs);
    QCOMPARE(SnackBar::current(bar)->kind(), SnackBar::Kind::failure);
    // The refused text is back in the field, so the user can send it again.
    QCOMPARE(bar->textController().text(), u"hello"_qs);

    // The stop button ends the busy state at once, without a running turn behind it.
    bar->stopProcessingButton()->click();
    QCOMPARE(m_chat->processingType(), ProcessingType::none);
}

// A file's tile shows as much of its name as the tile holds (two lines),
// a recorded clip the audio icon of the set.
void TestMultimediaInput::fileTilesShowTheirNamesAndKinds()
{
    MultimediaInputWidget *bar = makeBar();
    // The attachments go in directly, without a picker. They carry no bytes, so the tiles can rely
    // just on the name and type.
    bar->addAttachment({ .id = u"1"_qs,
        .type = AttachmentType::file,
        .path = u"station_report.pdf"_qs,
        .name = u"station_report.pdf"_qs });
    bar->addAttachment({ .id = u"2"_qs,
        .type = AttachmentType::audio,
        .path = u"audio_1.m4a"_qs,
        .name = u"audio_1.m4a"_qs });
    QList<QLabel *> names;
    // Tiles are built after addAttachment() returns, so they are awaited.
    QTRY_COMPARE((names = bar->findChildren<QLabel *>(u"tileName"_qs)).size(), 2);
    for (QLabel *name : names) {
        // A shortened name could show three dots or the single ellipsis character, so both are
        // ruled out.
        QVERIFY2(!name->text().contains(u"..."_qs) && !name->text().contains(QChar(0x2026)),
            qPrintable(name->text()));
        QVERIFY(name->sizeHint().width() <= AttachmentStrip::TileSize);
    }
    // A long name is broken over two lines by a real line break. Taking it out again must give the
    // whole name.
    QCOMPARE(QString(names[0]->text()).remove(u'\n'), u"station_report.pdf"_qs);
    QCOMPARE(names[1]->text(), u"audio_1.m4a"_qs);
    // The audio tile's icon: the set's audio icon, not the plain file's.
    const QLabel *audioIcon = nullptr;
    // The icon label has no object name, so it is recognised by having a pixmap.
    for (QLabel *label : names[1]->parentWidget()->findChildren<QLabel *>()) {
        if (!label->pixmap().isNull())
            audioIcon = label;
    }
    QVERIFY(audioIcon);
    const QColor ink = bar->palette().color(QPalette::WindowText);
    // The expected icon is drawn with the same colour and size, 30 by 30, because the images are
    // compared pixel by pixel.
    QCOMPARE(
        audioIcon->pixmap().toImage(), LineIcons::icon(LineIcons::Kind::audio, ink).pixmap(30, 30).toImage());
}

// A tile's cross removes its own attachment (two picked in one millisecond
// share an id), the strip's clear button all of them; the strip and the send
// button follow.
void TestMultimediaInput::stripRemovesAndClears()
{
    MultimediaInputWidget *bar = makeBar();
    // The three attachments share the id "7" on purpose. Removing by id alone could take the wrong
    // one or all three.
    for (const QString &name : { u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs })
        bar->addAttachment({ .id = u"7"_qs, .type = AttachmentType::file, .path = name, .name = name });
    QTRY_COMPARE(bar->findChildren<QFrame *>(u"attachmentTile"_qs).size(), 3);
    QVERIFY(bar->attachmentStrip()->isVisible());
    QVERIFY(bar->sendButton()->isEnabled());

    QToolButton *removeB = nullptr;
    for (QFrame *tile : bar->findChildren<QFrame *>(u"attachmentTile"_qs)) {
        const auto *name = tile->findChild<QLabel *>(u"tileName"_qs);
        // The tooltip is compared rather than the label, whose text may contain a line break.
        if (name && name->toolTip() == u"b.txt"_qs)
            removeB = tile->findChild<QToolButton *>(u"removeAttachment"_qs);
    }
    QVERIFY(removeB);
    removeB->click();
    // The list of attachments changes at once, whereas the tiles follow later and are awaited
    // below.
    QCOMPARE(bar->attachments().size(), 2);
    QCOMPARE(bar->attachments()[0].name, u"a.txt"_qs);
    QCOMPARE(bar->attachments()[1].name, u"c.txt"_qs);
    QTRY_COMPARE(bar->findChildren<QFrame *>(u"attachmentTile"_qs).size(), 2);

    bar->attachmentStrip()->findChild<QToolButton *>(u"clearAttachments"_qs)->click();
    // Without text and attachments the strip disappears, the send button goes off and the usual
    // hint returns.
    QVERIFY(bar->attachments().isEmpty());
    QVERIFY(!bar->attachmentStrip()->isVisible());
    QVERIFY(!bar->sendButton()->isEnabled());
    QCOMPARE(bar->editorHint(), u"Type a message…  (+) adds a step"_qs);
}

// A photo of many megapixels: its tile is decoded on a worker, scaled down,
// and shows the picture; the name stands in meanwhile.
void TestMultimediaInput::largePhotoTileIsDecodedAside()
{
    MultimediaInputWidget *bar = makeBar();
    // 4000 by 3000 is 12 megapixels. The picture is stored as JPEG so that showing it needs real
    // decoding.
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(photo.save(&buffer, "JPEG"));
    // The counter may already have been raised by earlier work, so it is compared with its value
    // before the call and not with a fixed number.
    const quint64 asideBefore = asideWorksStarted();
    bar->addAttachment({ .id = u"3"_qs,
        .type = AttachmentType::image,
        .path = u"photo.jpg"_qs,
        .name = u"photo.jpg"_qs,
        .mimeType = u"image/jpeg"_qs,
        .bytes = bytes });
    // Checked right after the call: the work has to be started by addAttachment() itself.
    QVERIFY(asideWorksStarted() > asideBefore);
    QLabel *tile = nullptr;
    QTRY_VERIFY((tile = bar->findChild<QLabel *>(u"tileContent"_qs)));
    // The tile exists before its picture does. Decoding may take long on a slow machine, hence 20
    // seconds instead of the macro's usual five.
    QTRY_VERIFY_WITH_TIMEOUT(!tile->pixmap().isNull(), 20000);
    const QImage shown = tile->pixmap().toImage();
    const QColor middle = shown.pixel(shown.width() / 2, shown.height() / 2);
    // Qt's dark green is red 0, green 128, blue 0. JPEG and scaling shift the values a little, so
    // limits are used instead of an exact colour.
    QVERIFY2(middle.green() > 80 && middle.red() < 40, qPrintable(middle.name()));
    QVERIFY(!bar->findChild<QLabel *>(u"tileName"_qs)->isVisibleTo(tile));
}

// Goes through the cases that decide whether a press on send does something: blank text, an
// attachment alone, several steps and a disabled bar.
void TestMultimediaInput::sendRules()
{
    MultimediaInputWidget *bar = makeBar();
    // Spaces and line breaks leave the button off: a press would send nothing.
    for (const QString &blank : { u"   "_qs, u" \n\t\n  "_qs }) {
        bar->textController().setText(blank);
        QVERIFY2(!bar->sendButton()->isEnabled(), qPrintable(blank));
        // A disabled button ignores the click, so the blank text stays in the field and no message
        // leaves.
        QTest::mouseClick(bar->sendButton(), Qt::LeftButton);
        QCOMPARE(bar->textController().text(), blank);
        QVERIFY(m_sent.isEmpty());
    }
    // A blank text beside an attachment sends the attachment.
    bar->addAttachment(
        { .id = u"9"_qs, .type = AttachmentType::file, .path = u"a.txt"_qs, .name = u"a.txt"_qs });
    QVERIFY(bar->sendButton()->isEnabled());
    bar->attachmentStrip()->findChild<QToolButton *>(u"clearAttachments"_qs)->click();
    QVERIFY(!bar->sendButton()->isEnabled());

    // Two steps: the marker makes it multi-step.
    bar->textController().setText(u"Collect"_qs);
    // Adds a second row below row 0, which is then filled as entry 1.
    bar->editor()->_addEntryAfter(0);
    QTest::keyClicks(bar->editor()->entry(1).edit, u"Report"_qs);
    bar->_sendMessage();
    QTRY_COMPARE(m_sent.size(), 1);
    // The rows are joined by the marker on a line of its own: "Collect" and "Report" become
    // "Collect", "++#++", "Report".
    QCOMPARE(m_sent[0].content, u"Collect\n++#++\nReport"_qs);
    QVERIFY(m_sent[0].processAsMultiStep);
    // Sending also takes the added row away, so the next message starts with a single step.
    QCOMPARE(bar->editor()->rowCount(), 1);

    // Disabled: nothing.
    bar->setInputEnabled(false);
    // Text can still be set from code while the bar is disabled; the button stays off and a direct
    // _sendMessage() leaves the text where it is.
    bar->textController().setText(u"x"_qs);
    QVERIFY(!bar->sendButton()->isEnabled());
    bar->_sendMessage();
    QCOMPARE(bar->textController().text(), u"x"_qs);
    bar->setStatusText(u"Preparing tools..."_qs);
    // The status takes the place of the hint in the empty field.
    QCOMPARE(bar->editor()->entry(0).edit->placeholderText(), u"Preparing tools..."_qs);
    QVERIFY(!bar->editor()->editorEnabled());
}

void TestMultimediaInput::officeFilesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<AttachmentType>("type");
    QTest::addColumn<std::optional<QString>>("mime");
    // The extension is in capitals to show that the check ignores case.
    QTest::addRow("docx in capitals")
        << u"REPORT.DOCX"_qs << true << AttachmentType::file << std::optional<QString>();
    // An extension without a known type is accepted as a plain file, and its MIME type stays unset
    // instead of being made up.
    QTest::addRow("unknown kind") << u"data.qqzz"_qs << false << AttachmentType::file
                                  << std::optional<QString>();
    QTest::addRow("picture by MIME") << u"photo.png"_qs << false << AttachmentType::image
                                     << std::optional<QString>(u"image/png"_qs);
}

void TestMultimediaInput::officeFilesRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    MultimediaInputWidget *bar = makeBar();
    // The picture row gets real PNG bytes; for the others the content does not matter.
    m_files->openAnswer
        = PickedFile { name, u"/docs/"_qs + name, name == u"photo.png" ? pngBytes() : "bytes" };
    bar->_handleAttachmentAction(u"file"_qs);
    if (refused) {
        QDialog *dialog = nullptr;
        // The dialog is a window of its own, so it is searched among the top-level windows and not
        // below the bar.
        QTRY_VERIFY((dialog = visibleDialog(u"unsupportedFileDialog"_qs)));
        QCOMPARE(dialog->windowTitle(), u"Unsupported File Type"_qs);
        QVERIFY(
            dialog->findChild<QLabel *>(u"unsupportedFileText"_qs)
                ->text()
                .startsWith(
                    u"Office documents (REPORT.DOCX) are not supported by the AI.\n\nSupported formats:"_qs));
        QCOMPARE(bar->attachments().size(), 0);
        // Closes the dialog before the test returns, so that it does not stay open into the next
        // row.
        dialog->findChild<QPushButton *>()->click();
        return;
    }
    QTRY_COMPARE(bar->attachments().size(), 1);
    // QTEST compares with the column of the current row by name, so these two need no QFETCH.
    QTEST(bar->attachments()[0].type, "type");
    QTEST(bar->attachments()[0].mimeType, "mime");
    QCOMPARE(snackText(bar), u"Attached: "_qs + name);
}

void TestMultimediaInput::layoutAt_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("compact");
    // The two rows stand on either side of the limit: 559 pixels is compact, 560 is wide.
    QTest::addRow("559") << 559 << true;
    QTest::addRow("560") << 560 << false;
}

void TestMultimediaInput::layoutAt()
{
    QFETCH(int, width);
    QFETCH(bool, compact);
    MultimediaInputWidget *bar = makeBar();
    // Without margins the bar is exactly as wide as the window, so the width under test is the
    // bar's own.
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    m_window->resize(width, 500);
    QTRY_COMPARE(bar->width(), width);
    QCOMPARE(bar->isCompact(), compact);
    QCOMPARE(bar->moreActionsButton()->isVisibleTo(m_window.get()), compact);
    QCOMPARE(bar->speechButton()->isVisibleTo(m_window.get()), !compact);
    QCOMPARE(bar->attachButton()->isVisibleTo(m_window.get()), !compact);
    QVERIFY(bar->sendButton()->isVisibleTo(m_window.get()));
    QVERIFY(bar->editorScroll()->isVisibleTo(m_window.get()));
    // Compact, the editor sits above the row that ends with send; wide, send
    // is beside it.
    const int editorBottom = bar->editorScroll()->mapTo(bar, QPoint(0, bar->editorScroll()->height())).y();
    const int sendTop = bar->sendButton()->mapTo(bar, QPoint(0, 0)).y();
    // Checked in both directions: compact, the editor must end at or above the button's top; wide,
    // it must reach below it.
    QCOMPARE(editorBottom <= sendTop, compact);

    // The editor grows with its rows up to 230 pixels, then scrolls.
    QString many = u"one"_qs;
    // The first row and eight more make nine, enough to reach the height limit.
    for (int i = 0; i < 8; ++i)
        many += u"\n++#++\nstep"_qs;
    bar->textController().setText(many);
    QTRY_COMPARE(bar->editorScroll()->height(), MultimediaInputWidget::MaxEditorHeight);
    bar->textController().setText(u"short"_qs);
    // The editor has to shrink again too, not stay at the height it once reached.
    QTRY_VERIFY(bar->editorScroll()->height() < 100);
}

void TestMultimediaInput::longPasteLeavesTheRowButtonsBelowTheField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines"); // the field's lines
    QString wraps;
    // Stops just below the length at which a line is folded into a chip. Each round adds 16
    // characters, so the text ends less than 16 above FoldLineChars - 100 and remains ordinary
    // wrapped text.
    while (wraps.size() < StepTextEdit::FoldLineChars - 100)
        wraps += u"0123456789abcdef"_qs;
    QTest::addRow("a line that wraps many times") << wraps << 4;
    // A folded text is shown as a chip, which takes one line however long the text is.
    QTest::addRow("1 MB in one line: a chip") << QString(1024 * 1024, u'k') << 1;
    QString lines;
    while (lines.size() < 1024 * 1024)
        lines += u"a pasted log line, as long as most are\n"_qs;
    QTest::addRow("1 MB of lines: a chip") << lines << 1;
}

// Pastes through the clipboard and Ctrl+V, as a user does, so that the field's own paste handling
// runs.
void TestMultimediaInput::longPasteLeavesTheRowButtonsBelowTheField()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    MultimediaInputWidget *bar = makeBar();
    QApplication::clipboard()->setText(text);
    auto *edit = bar->findChild<StepTextEdit *>(u"stepText"_qs);
    QVERIFY(edit);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // The bar's text is complete even when the field shows just a chip for it.
    QCOMPARE(bar->textController().text(), text);
    // The field grows to its lines (at most four), and the area around the
    // editor with it: the row's tool, stop and add buttons stay whole below
    // the field, none drawn over its text.
    QWidget *row = edit->parentWidget();
    auto *add = row->findChild<QToolButton *>(u"addStepButton"_qs);
    QVERIFY(add);
    // Gathers the whole layout in one condition, since field, buttons and scroll area settle over
    // several events and an early look could see them half done.
    const auto buttonsBelow = [&] {
        const QRect field = edit->geometry();
        for (QToolButton *b : row->findChildren<QToolButton *>()) {
            // Hidden buttons keep an old geometry, so only visible ones may count as overlapping.
            if (b->isVisible() && b->geometry().intersects(field))
                return false;
        }
        // The add button is mapped into the visible part of the scroll area. It could lie below
        // the field and still be scrolled out of sight.
        const QRect shown = QRect(add->mapTo(bar->editorScroll()->viewport(), QPoint()), add->size());
        // The height must fit the expected lines but not one more: for four lines, at least four
        // and less than five line spacings.
        return edit->height() >= lines * edit->fontMetrics().lineSpacing()
            && edit->height() < (lines + 1) * edit->fontMetrics().lineSpacing()
            && bar->editorScroll()->viewport()->rect().contains(shown);
    };
    QTRY_VERIFY(buttonsBelow());
}

// The clipboard offers text but hands none over (another program's
// megabytes, too slow for the toolkit's wait): the user is told, and the
// field keeps what it had.
void TestMultimediaInput::pasteThatHandsOverNothingIsSaid()
{
    MultimediaInputWidget *bar = makeBar();
    bar->textController().setText(u"Kept"_qs);
    auto *offered = new QMimeData;
    // The text format is present but its data is empty, which is how a clipboard looks when it
    // offers text and delivers none.
    offered->setData(QStringLiteral("text/plain"), QByteArray());
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(offered);
    auto *edit = bar->findChild<StepTextEdit *>(u"stepText"_qs);
    QVERIFY(edit);
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(snackText(bar),
        u"The copied text is too large to paste: the clipboard did not hand it over in time. Save it to a "
        u"file and "
        "attach the file instead."_qs);
    QCOMPARE(bar->textController().text(), u"Kept"_qs);
}

void TestMultimediaInput::pasteOfMegabytesKeepsWhatTheBarShows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("multiStep");
    // Used as a number of characters; a QString needs two bytes for each.
    const qsizetype size = 10 * 1024 * 1024;
    QString lines;
    // The loop goes past the size by less than one line, and the extra 64 characters cover that
    // without another allocation.
    lines.reserve(size + 64);
    while (lines.size() < size)
        lines += u"a pasted log line, as long as most are\n"_qs;
    QTest::addRow("10 MB of lines") << lines << false;
    QTest::addRow("10 MB in one line") << QString(size, u'q') << false;
    // The cut is by length and not at a line end: 5242880 characters are 134432 lines of 39 and 32
    // characters more. The marker added below therefore follows text within a line and must still
    // separate the steps.
    const QString half = lines.left(size / 2);
    QTest::addRow("10 MB of two steps") << half + u"++#++\n"_qs + half << true;
}

// After a paste of 10 MB the bar shows what it shows for a short text, once
// the work on the text is done: the send button on, one chip with the
// text's lines and characters; sent, it goes whole, as one step or as steps
// by its marker, and the field is emptied.
void TestMultimediaInput::pasteOfMegabytesKeepsWhatTheBarShows()
{
    QFETCH(QString, text);
    QFETCH(bool, multiStep);
    MultimediaInputWidget *bar = makeBar();
    // The button is off at first, so waiting for it to come on later really shows that the paste
    // was taken in.
    QVERIFY(!bar->sendButton()->isEnabled());
    auto *edit = bar->findChild<StepTextEdit *>(u"stepText"_qs);
    QVERIFY(edit);
    edit->setFocus();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // The work on a text of this size finishes after the key press has returned.
    QTRY_VERIFY(bar->sendButton()->isEnabled());
    QCOMPARE(bar->textController().text(), text);
    // Exactly one chip, with the label the field's own function gives for the whole text.
    QTRY_COMPARE(edit->chipLabels(), QStringList { StepTextEdit::chipLabel(text) });
    // Even the text with a marker stays in one row. It is split by its marker when sent, not by
    // adding rows.
    QCOMPARE(bar->editor()->rowCount(), 1);
    QTest::mouseClick(bar->sendButton(), Qt::LeftButton);
    QTRY_COMPARE(m_sent.size(), 1);
    // White space at the ends is cut off, such as the line break after the last log line; the rest
    // must be complete.
    QCOMPARE(m_sent[0].content, text.trimmed());
    QCOMPARE(m_sent[0].processAsMultiStep, multiStep);
    // The text is gone at once, while the button follows later.
    QVERIFY(bar->textController().text().isEmpty());
    QTRY_VERIFY(!bar->sendButton()->isEnabled());
}

void TestMultimediaInput::moreActionsSheet()
{
    MultimediaInputWidget *bar = makeBar();
    // 400 pixels is below the limit of 560, so the button for more actions is shown.
    m_window->resize(400, 700);
    QTRY_VERIFY(bar->isCompact());
    int extraRuns = 0;
    // The name "extra" becomes part of the button's object name, moreAction_extra. Label, icon and
    // conditions are passed as callbacks, not as fixed values.
    bar->addMoreAction({ u"extra"_qs, 45, [] { return u"Load workflow"_qs; }, [] { return QIcon(); },
        [] { return true; }, [] { return true; }, [&extraRuns] { ++extraRuns; } });

    QTest::mouseClick(bar->moreActionsButton(), Qt::LeftButton);
    auto *sheet = m_window->findChild<BottomSheet *>(u"moreActionsSheet"_qs);
    QVERIFY(sheet && sheet->isVisible());
    QStringList entries;
    for (QPushButton *b : sheet->findChildren<QPushButton *>())
        entries << b->text();
    // No camera here; "Stop processing" only while the engine is busy.
    QCOMPARE(entries, (QStringList { u"Speech to text"_qs, u"Choose photo / file"_qs, u"Load workflow"_qs }));
    // The panel may cover at most three quarters of the window, here 525 of 700 pixels.
    QVERIFY(sheet->panel()->height() <= int(m_window->height() * 0.75));

    m_files->openAnswer = PickedFile { u"photo.png"_qs, u"/p/photo.png"_qs, pngBytes() };
    sheet->findChild<QPushButton *>(u"moreAction_file"_qs)->click();
    QTRY_COMPARE(bar->attachments().size(), 1);
    // The entry is for photos and files alike; the type is worked out from the file picked, here a
    // PNG.
    QCOMPARE(bar->attachments()[0].type, AttachmentType::image);
    // Choosing an entry also removes the sheet. The next click has to open a new one.
    QCOMPARE(m_window->findChild<BottomSheet *>(u"moreActionsSheet"_qs), nullptr);

    QTest::mouseClick(bar->moreActionsButton(), Qt::LeftButton);
    m_window->findChild<BottomSheet *>(u"moreActionsSheet"_qs)
        ->findChild<QPushButton *>(u"moreAction_extra"_qs)
        ->click();
    QCOMPARE(extraRuns, 1);
}

void TestMultimediaInput::notifiersAndReset()
{
    MultimediaInputWidget *bar = makeBar();
    // A prompt from outside is sent without a press on send. The bar takes the value and clears
    // the notifier, so that the same text can be set again later.
    m_prompt.setValue(u"What is the weather?"_qs);
    QCOMPARE(m_prompt.value(), std::nullopt);
    QTRY_COMPARE(m_sent.size(), 1);
    QCOMPARE(m_sent[0].content, u"What is the weather?"_qs);

    bar->setInputEnabled(false);
    // A disabled bar does not send a prompt but keeps it in the field for the user.
    m_prompt.setValue(u"Busy prompt"_qs);
    // Runs what is waiting in the event queue. Without it, a message sent a moment later would go
    // unnoticed by the check that follows.
    runQueued();
    QCOMPARE(m_sent.size(), 1);
    QCOMPARE(bar->textController().text(), u"Busy prompt"_qs);
    bar->setInputEnabled(true);

    // Prefilling just puts the text into the field; after the queue has run there is still one
    // sent message.
    m_prefill.setValue(u"Prefilled"_qs);
    QCOMPARE(bar->textController().text(), u"Prefilled"_qs);
    QCOMPARE(m_prefill.value(), std::nullopt);
    runQueued();
    QCOMPARE(m_sent.size(), 1);

    // A full reset clears text, attachments and the loaded workflow; clearing the chat does not.
    bar->setLoadedWorkflowName(u"Daily"_qs);
    m_files->openAnswer = PickedFile { u"a.txt"_qs, u"/a.txt"_qs, "x" };
    bar->_handleAttachmentAction(u"file"_qs);
    QTRY_COMPARE(bar->attachments().size(), 1);
    // Clearing the chat leaves what the user is preparing. The full reset two lines on takes the
    // text, the attachment and the workflow name.
    m_chat->clearChat();
    QCOMPARE(bar->textController().text(), u"Prefilled"_qs);
    m_chat->resetConversation();
    QCOMPARE(bar->textController().text(), QString());
    QCOMPARE(bar->attachments().size(), 0);
    QCOMPARE(bar->loadedWorkflowName(), std::nullopt);
}

// Takes the recorder through a refused permission, a good clip, an empty one and a missing file,
// with one bar throughout. The number of attachments therefore carries on from step to step.
void TestMultimediaInput::recording()
{
    MultimediaInputWidget *bar = makeBar();
    m_recorder.permission = false;
    bar->_handleAttachmentAction(u"audio"_qs);
    QTRY_COMPARE(snackText(bar), u"Microphone permission denied. Please enable it in settings."_qs);
    QVERIFY(!bar->isRecording());

    m_recorder.permission = true;
    bar->_handleAttachmentAction(u"audio"_qs);
    QTRY_VERIFY(bar->isRecording());
    QCOMPARE(snackText(bar), u"Recording audio..."_qs);
    // The settings asked of the recorder, as the fake noted them in start().
    QCOMPARE(m_recorder.settings.bitRate, 128000);
    QCOMPARE(m_recorder.settings.sampleRate, 44100);
    QCOMPARE(m_recorder.settings.channels, 2);
    QVERIFY(QFileInfo(m_recorder.lastPath).fileName().startsWith(u"audio_"_qs));
    // A private folder of its own in the temporary folder, not a guessable
    // name beside other users' files.
    const QFileInfo folder(QFileInfo(m_recorder.lastPath).path());
    // The clip's folder must lie directly in the temporary folder that init() set up.
    QCOMPARE(folder.path(), m_temp->path());
    QVERIFY(folder.fileName().startsWith(u"dovrelai-rec-"_qs));
    // Masks the folder's permissions with the rights of group and others; nothing may remain.
    QCOMPARE(
        folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFile::Permissions());
    // While recording the send button stops the recording.
    QVERIFY(bar->sendButton()->isEnabled());
    QTest::mouseClick(bar->sendButton(), Qt::LeftButton);
    QTRY_COMPARE(bar->attachments().size(), 1);
    // A copy, so that the checks below do not depend on the bar's list.
    const MessageAttachment audio = bar->attachments()[0];
    QCOMPARE(audio.type, AttachmentType::audio);
    QCOMPARE(audio.name, QFileInfo(m_recorder.lastPath).fileName());
    QCOMPARE(audio.size, std::optional<qint64>(2048));
    QVERIFY(audio.mimeType && audio.mimeType->startsWith(u"audio/"_qs));
    QVERIFY(!QFile::exists(m_recorder.lastPath)); // only in memory now
    QVERIFY(!QFileInfo::exists(folder.filePath())); // the folder goes with it
    QCOMPARE(snackText(bar), u"Audio recorded: 2.0 KB"_qs);
    // The press on send ended the recording and attached the clip, but sent no message.
    QVERIFY(m_sent.isEmpty());

    // An empty recording adds nothing.
    m_recorder.bytes.clear();
    bar->_handleAttachmentAction(u"audio"_qs);
    QTRY_VERIFY(bar->isRecording());
    // The same action that starts a recording ends it when one is running.
    bar->_handleAttachmentAction(u"audio"_qs);
    QTRY_COMPARE(snackText(bar), u"Failed to save audio: No audio data captured"_qs);
    // The good clip from before is still there and no second one was added.
    QCOMPARE(bar->attachments().size(), 1);

    // No file at all.
    m_recorder.noFile = true;
    bar->_handleAttachmentAction(u"audio"_qs);
    QTRY_VERIFY(bar->isRecording());
    SnackBar::current(bar)->triggerAction(); // the snack bar's STOP
    QTRY_COMPARE(snackText(bar), u"Recording cancelled or failed"_qs);
    QVERIFY(!bar->isRecording());
}

void TestMultimediaInput::speechInput()
{
    MultimediaInputWidget *bar = makeBar();
    // The language is given as a function, which the bar asks when it needs it.
    bar->setSpeechLanguage([] { return u"de"_qs; });
    m_speech->available = false;
    QTest::mouseClick(bar->speechButton(), Qt::LeftButton);
    QCOMPARE(snackText(bar), u"Speech recognition not available"_qs);
    QCOMPARE(SnackBar::current(bar)->kind(), SnackBar::Kind::refusal);
    // The language was passed on although the recogniser then said it was not available.
    QCOMPARE(m_speech->lastLanguage, u"de"_qs);
    QVERIFY(!bar->isListening());

    m_speech->available = true;
    bar->textController().setText(u"typed before"_qs);
    QTest::mouseClick(bar->speechButton(), Qt::LeftButton);
    QVERIFY(bar->isListening());
    // A partial result replaces the whole field, including the text typed before. The next one
    // replaces it again, so the words are not repeated.
    m_speech->hear(u"what is"_qs, false);
    QCOMPARE(bar->textController().text(), u"what is"_qs);
    m_speech->hear(u"what is the weather"_qs, true);
    QCOMPARE(bar->textController().text(), u"what is the weather"_qs);
    QVERIFY(!bar->isListening());
    // The cursor stands behind the last word: "what is the weather" has 19 characters.
    QCOMPARE(bar->editor()->entry(0).edit->textCursor().position(), 19);
}

void TestMultimediaInput::cameraEntryFollowsDevice()
{
    // The camera is asked about when the menu opens: making the bar asks nothing.
    m_images->camera = false;
    MultimediaInputWidget *bar = makeBar();
    QCOMPARE(m_images->cameraQuestions, 0);
    QMenu *menu = bar->attachmentMenu();
    // Opens the menu, reads the visible entries and closes it. Opening matters, because the
    // entries are brought up to date at that moment; reading the actions alone would give an old
    // state.
    const auto shownEntries = [menu] {
        menu->popup(QPoint(0, 0));
        QStringList entries;
        for (QAction *a : menu->actions()) {
            if (a->isVisible())
                entries << a->text();
        }
        menu->hide();
        return entries;
    };
    QCOMPARE(shownEntries(),
        (QStringList { u"Choose Photo"_qs, u"Choose File"_qs, u"Record audio to upload"_qs }));
    // One opening asks exactly once.
    QCOMPARE(m_images->cameraQuestions, 1);
    // A camera plugged in later shows the entry the next time.
    m_images->camera = true;
    QCOMPARE(shownEntries(),
        (QStringList {
            u"Take Photo"_qs, u"Choose Photo"_qs, u"Choose File"_qs, u"Record audio to upload"_qs }));
}

// Keys only: Enter adds a line, Ctrl+Enter sends and the text keeps the
// focus; Tab goes through the bar from left to right.
void TestMultimediaInput::keyboard()
{
    MultimediaInputWidget *bar = makeBar();
    m_window->resize(900, 300);
    m_window->activateWindow();
    // Keyboard focus is given only within the active window, so the test has to wait for the
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    StepTextEdit *edit = bar->editor()->entry(0).edit;
    edit->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClicks(edit, u"Rain"_qs);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, u"today"_qs);
    QCOMPARE(bar->textController().text(), u"Rain\ntoday"_qs);
    QVERIFY(m_sent.isEmpty());
    // The modifier makes the difference: the same key alone added a line above.
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(m_sent.size(), 1);
    QCOMPARE(m_sent[0].content, u"Rain\ntoday"_qs);
    QVERIFY(bar->textController().text().isEmpty());
    // The entry is fetched again instead of using the old pointer, since sending may replace the
    // rows.
    QTRY_VERIFY(bar->editor()->entry(0).edit->hasFocus());
    // The keypad's Enter too.
    QTest::keyClicks(bar->editor()->entry(0).edit, u"Wind"_qs);
    // The keypad sends Key_Enter, the main key Key_Return, so each has to be tried.
    QTest::keyClick(bar->editor()->entry(0).edit, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QTRY_COMPARE(m_sent.size(), 2);

    // Once round the bar from the speech button.
    bar->textController().setText(u"x"_qs);
    // Text was set before, so the send button is enabled; Tab would skip a disabled button.
    bar->speechButton()->setFocus(Qt::TabFocusReason);
    QStringList names { QApplication::focusWidget()->objectName() };
    QList<QRect> rects { QRect(
        QApplication::focusWidget()->mapTo(m_window.get(), QPoint()), QApplication::focusWidget()->size()) };
    // Limited to 20 steps, so that a focus that never comes back to the speech button cannot hang
    // the test.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == bar->speechButton())
            break;
        names << now->objectName();
        rects << QRect(now->mapTo(m_window.get(), QPoint()), now->size());
    }
    // The list starts with the speech button, so index 1 means the very next stop.
    QVERIFY2(names.indexOf(u"attachButton"_qs) == 1, qPrintable(names.join(u' ')));
    // indexOf() gives -1 for a missing name, so the greater-than checks also fail when the text
    // field or the send button is not reached at all.
    QVERIFY2(names.indexOf(u"stepText"_qs) > names.indexOf(u"attachButton"_qs)
            && names.indexOf(u"sendButton"_qs) > names.indexOf(u"addStepButton"_qs),
        qPrintable(names.join(u' ')));
    for (qsizetype i = 1; i < rects.size(); ++i) {
        // Two widgets share a row when their vertical spans overlap: 10 to 40 and 20 to 50 do,
        // since 10 < 50 and 20 < 40. The later one must then lie further right; across rows the
        // order is free.
        const bool sameRow = rects[i - 1].top() < rects[i].bottom() && rects[i].top() < rects[i - 1].bottom();
        QVERIFY2(!sameRow || rects[i].left() > rects[i - 1].left(), qPrintable(names.join(u' ')));
    }
    // Not the scroll area around the steps.
    QVERIFY(!names.contains(u"editorScroll"_qs));
}

// The field's hint is the program's own text: German in a German interface,
// and it follows a switch of the language.
void TestMultimediaInput::hintInTheInterfacesLanguage()
{
    MultimediaInputWidget *bar = makeBar();
    QCOMPARE(bar->editor()->entry(0).edit->placeholderText(), u"Type a message…  (+) adds a step"_qs);
    AppLocalizations::setCurrentLocale(QLocale(QLocale::German));
    // The event is sent by hand, because setting the locale is separate from telling the widgets.
    // It lives on the stack and is used for both switches, as sendEvent() does not take ownership.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(bar, &change);
    // The German texts are kept and compared after English is set again. A failing QCOMPARE leaves
    // the function at once, and the tests after it would otherwise run in German.
    const QString german = bar->editor()->entry(0).edit->placeholderText();
    const QString tooltip = bar->sendButton()->toolTip();
    AppLocalizations::setCurrentLocale(QLocale(QLocale::English));
    QCOMPARE(german, u"Nachricht eingeben …  (+) fügt einen Schritt hinzu"_qs);
    QCOMPARE(tooltip, u"Senden (Strg+Eingabe)"_qs);
    // Switching back has to work as well, on the same bar.
    QCoreApplication::sendEvent(bar, &change);
    QCOMPARE(bar->editor()->entry(0).edit->placeholderText(), u"Type a message…  (+) adds a step"_qs);
}

// Supplies main() with a QApplication, which the widgets, the clipboard and the focus handling
// here need.
QTEST_MAIN(TestMultimediaInput)
#include "tst_multimedia_input.moc"
