/*
 * Takes pictures, files, recordings and speech into the input bar and builds its "More actions"
 * sheet. The routes to an attachment end in addAttachment(): a picker or the recorder delivers a
 * path or bytes, the content is loaded, the MIME type is worked out from the name or path, and a
 * MessageAttachment is handed over. Pickers and recorder are awaited in coroutines, and the widget
 * may be destroyed meanwhile, so they check a QPointer before using members again. m_isRecording
 * and m_isListening decide whether the next press starts or stops, and refresh() follows their
 * changes.
 */
#include "ui/chat/input/multimedia_input_widget.h"
#include "core/task_start.h"
#include "ui/chat/input/input_bar_look.h"

#include "chat/chat_service.h"
#include "content/input_message.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "media/audio_recorder.h"
#include "media/image_picker.h"
#include "media/speech_recognizer.h"
#include "tools/multi_mcp_manager.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

using namespace InputBarLook;

// ---- Attachments

void MultimediaInputWidget::_handleAttachmentAction(const QString &action)
{
    // Wraps the pickers, which let their exceptions out; the method that started the task may have
    // returned by then, so the failure has to be shown from here. The widget is a parameter
    // because a coroutine copies its parameters into its frame, whereas a capture would live in
    // this short-lived lambda object.
    const auto guarded = [](QPointer<MultimediaInputWidget> self, QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            const QString cause = failureText(std::current_exception());
            appLogger().error(QStringLiteral("Attachment action failed: ") + cause);
            if (self)
                SnackBar::show(
                    self, QStringLiteral("Failed to attach file: ") + cause, SnackBar::Kind::failure);
        }
    };
    QPointer<MultimediaInputWidget> self(this);
    // The audio task goes without the guard because _recordAudio() catches for itself. An unknown
    // action starts nothing.
    if (action == u"camera")
        startTask(guarded(self, _takePhoto()), "Take photo");
    else if (action == u"gallery")
        startTask(guarded(self, _pickImage()), "Pick image");
    else if (action == u"file")
        startTask(guarded(self, _pickFile()), "Pick file");
    else if (action == u"audio")
        startTask(_recordAudio(), "Record audio");
}

// Not a coroutine itself: it hands on the task of pickPicture(), so a failure there reaches
// whoever awaits this one.
QCoro::Task<> MultimediaInputWidget::_takePhoto() { return pickPicture(true); }

QCoro::Task<> MultimediaInputWidget::_pickImage() { return pickPicture(false); }

// Fetches one picture from the camera or the gallery and attaches its bytes. Exceptions from the
// picker pass through to the guard in _handleAttachmentAction().
QCoro::Task<> MultimediaInputWidget::pickPicture(bool camera)
{
    QPointer<MultimediaInputWidget> self(this);
    ImagePicker &picker = ImagePicker::instance();
    std::optional<PickedImage> picked;
    // Two statements: GCC 12 mishandles co_await inside a conditional expression.
    if (camera)
        picked = co_await picker.takePhoto(this);
    else
        picked = co_await picker.pickFromGallery(this);
    // Coming back without a picture ends the task with no message.
    if (!self || !picked)
        co_return;
    QByteArray bytes = picked->bytes;
    // The picker may deliver only a path; the file is then read here. A file that does not open
    // leaves bytes empty and lands in the error branch below, so both cases share one message.
    if (bytes.isEmpty()) {
        QFile file(picked->path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    if (bytes.isEmpty()) {
        const QString cause = QStringLiteral("no picture data");
        appLogger().error(QStringLiteral("Failed to read image bytes: ") + cause);
        SnackBar::show(this, QStringLiteral("Failed to attach image: ") + cause, SnackBar::Kind::plain);
    } else {
        // The size is that of the bytes in hand, whether the picker delivered them or they were
        // read from the path.
        addAttachment(MessageAttachment { .id = nowId(),
            .type = AttachmentType::image,
            .path = picked->path,
            .name = picked->name,
            .size = bytes.size(),
            .mimeType = InputMessage::mimeTypeForName(picked->name),
            .bytes = bytes });
    }
    SnackBar::Options warning;
    warning.durationMs = 3000;
    warning.textColor = Orange;
    SnackBar::show(this, MultimodalImageWarning, warning);
}

QCoro::Task<> MultimediaInputWidget::_pickFile()
{
    // The order of the steps matters: the content is loaded, a pick with neither content nor path
    // is turned away, the type is checked, and only then is the attachment added.
    QPointer<MultimediaInputWidget> self(this);
    const std::optional<PickedFile> file
        = co_await Platform::fileDialogs().openFile(QStringLiteral("Choose File"), {});
    if (!self || !file)
        co_return;
    QByteArray bytes = file->content;
    // Content from the dialog wins; the disk is read only when there is none and a path is known.
    if (bytes.isEmpty() && !file->path.isEmpty()) {
        QFile onDisk(file->path);
        if (onDisk.open(QIODevice::ReadOnly))
            bytes = onDisk.readAll();
    }
    // Only a pick with neither bytes nor path stops here. An empty file that has a path still goes
    // on as an attachment.
    if (bytes.isEmpty() && file->path.isEmpty()) {
        appLogger().error(QStringLiteral("File picker returned no path or bytes for: ") + file->name);
        SnackBar::show(this,
            QStringLiteral("Unable to load file \"") + file->name
                + QStringLiteral("\". The file may be too large for mobile browsers."),
            SnackBar::Kind::refusal);
        co_return;
    }
    // The path is preferred, with the bare name as the fallback. The result is optional and is
    // passed on as it is, to the refusal check as well as to the attachment.
    const std::optional<QString> mime
        = InputMessage::mimeTypeForName(file->path.isEmpty() ? file->name : file->path);
    // Checked before addAttachment(), so a refused document does not reach the pending
    // attachments.
    if (InputMessage::isRefusedOfficeDocument(file->name, mime)) {
        appLogger().warning(QStringLiteral("Office document not supported: ") + file->name
            + QStringLiteral(" (") + mime.value_or(QString()) + u')');
        showOfficeRefusal(file->name);
        co_return;
    }
    const qint64 size = file->content.size();
    addAttachment(MessageAttachment { .id = nowId(),
        .type = InputMessage::attachmentTypeForMime(mime),
        .path = file->path.isEmpty() ? file->name : file->path,
        .name = file->name,
        .size = size,
        .mimeType = mime,
        .bytes = bytes });
    appLogger().info(QStringLiteral("📎 File attached: ") + file->name);
    appLogger().info(QStringLiteral("   Size: %1 bytes").arg(size));
    appLogger().info(QStringLiteral("   MIME: ") + mime.value_or(QStringLiteral("null")));
    appLogger().info(QStringLiteral("   Bytes loaded: %1").arg(bytes.size()));
    appLogger().info(QStringLiteral("   Platform: Native"));
    SnackBar::show(this, QStringLiteral("Attached: ") + file->name, SnackBar::Kind::plain, 2000);
}

// Explains the refusal in a dialog that manages its own lifetime; the method returns while the
// dialog is still open, so a caller cannot take the return as the user's OK.
void MultimediaInputWidget::showOfficeRefusal(const QString &name)
{
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("unsupportedFileDialog"));
    dialog->setWindowTitle(QStringLiteral("Unsupported File Type"));
    // Without this the dialog would stay behind as a hidden child of the window after OK, one more
    // for each refusal.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(LineIcons::icon(LineIcons::Kind::warning, Orange).pixmap(28, 28));
    head->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Unsupported File Type"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    layout->addLayout(head);
    auto *text = new QLabel(InputMessage::officeRefusalText(name), dialog);
    text->setObjectName(QStringLiteral("unsupportedFileText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // open() is modal to the window but does not block, so no nested event loop runs inside the
    // _pickFile() coroutine.
    dialog->open();
}

// ---- Audio recording

QCoro::Task<> MultimediaInputWidget::_recordAudio()
{
    // One entry for both directions: the flag picks the step, and what either step throws ends
    // here, so callers can start the task without a guard.
    QPointer<MultimediaInputWidget> self(this);
    try {
        if (m_isRecording)
            co_await _stopRecording();
        else
            co_await _startRecording();
    } catch (...) {
        // The log entry is written even when the widget has gone; only the notice needs it.
        const QString cause = failureText(std::current_exception());
        appLogger().error(QStringLiteral("Audio recording error: ") + cause);
        if (self)
            SnackBar::show(self, QStringLiteral("Audio recording failed: ") + cause, SnackBar::Kind::failure);
    }
}

QCoro::Task<> MultimediaInputWidget::_startRecording()
{
    QPointer<MultimediaInputWidget> self(this);
    // Asked before the flag is set, so a denied permission has nothing to undo.
    const bool permitted = co_await m_audioRecorder->hasPermission();
    if (!self)
        co_return;
    if (!permitted) {
        SnackBar::show(this, QStringLiteral("Microphone permission denied. Please enable it in settings."),
            SnackBar::Kind::refusal);
        co_return;
    }
    // Raised before start() is awaited, so a press during that wait goes to _stopRecording() and
    // not to a second start.
    m_isRecording = true;
    refresh();
    try {
        const QString path = Platform::folders().temporary() + QStringLiteral("/audio_")
            + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".m4a");
        co_await m_audioRecorder->start(path, RecordingSettings {});
    } catch (...) {
        // Take the flag back, or the next press would try to stop a recording that did not begin.
        if (self) {
            m_isRecording = false;
            refresh();
        }
        // Passed on for _recordAudio() to log and show.
        throw;
    }
    if (!self)
        co_return;
    appLogger().info(QStringLiteral("Started audio recording"));
    SnackBar::Options options;
    options.kind = SnackBar::Kind::plain;
    options.durationMs = 0;
    options.leadingMic = true;
    options.subtitle = MultimodalAudioWarning;
    options.subtitleColor = Orange;
    options.actionLabel = QStringLiteral("STOP");
    // The recording may have ended by another press while the notice is still there. Without the
    // test of the flag, STOP would then begin a new recording.
    options.action = [self] {
        if (self && self->m_isRecording)
            startTask(self->_recordAudio(), "Record audio");
    };
    // Kept so that _stopRecording() can dismiss the notice when the recording is ended from
    // elsewhere.
    m_recordingSnack = SnackBar::show(this, QStringLiteral("Recording audio..."), options);
}

QCoro::Task<> MultimediaInputWidget::_stopRecording()
{
    QPointer<MultimediaInputWidget> self(this);
    if (m_recordingSnack)
        m_recordingSnack->dismiss();
    const std::optional<QString> path = co_await m_audioRecorder->stop();
    if (!self)
        co_return;
    // Cleared before the result is judged, so a stop that yields no path still ends the recording
    // state.
    m_isRecording = false;
    refresh();
    if (!path) {
        appLogger().warning(QStringLiteral("Audio recording returned null path"));
        SnackBar::show(this, QStringLiteral("Recording cancelled or failed"), SnackBar::Kind::refusal);
        co_return;
    }
    appLogger().info(QStringLiteral("Audio recording stopped: ") + *path);
    // Failures from here on concern the file, not the recorder. They get their own message and do
    // not reach the handler in _recordAudio().
    try {
        QByteArray bytes;
        QFile file(*path);
        // A missing file raises no error here: bytes stays empty and the check further down
        // throws.
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            bytes = file.readAll();
            file.close();
            // The attachment carries the bytes itself, so the file can go first. If it cannot be
            // removed, the recording is reported as failed and nothing is attached.
            if (!file.remove())
                throw std::runtime_error(file.errorString().toStdString());
        }
        // The part after the last slash: "/tmp/audio_1700000000123.m4a" becomes
        // "audio_1700000000123.m4a".
        const QString name = path->section(u'/', -1);
        const QString mime = InputMessage::mimeTypeForName(name).value_or(QStringLiteral("audio/m4a"));
        if (bytes.isEmpty() || name.isEmpty())
            throw std::runtime_error("No audio data captured");
        // The path field holds just the name, since the file has been deleted by now.
        addAttachment(MessageAttachment { .id = nowId(),
            .type = AttachmentType::audio,
            .path = name,
            .name = name,
            .size = bytes.size(),
            .mimeType = mime,
            .bytes = bytes });
        // Dividing by 1024.0 keeps the fraction: 51712 bytes are shown as "50.5 KB".
        SnackBar::show(this, QStringLiteral("Audio recorded: %1 KB").arg(bytes.size() / 1024.0, 0, 'f', 1),
            SnackBar::Kind::plain, 2000);
    } catch (...) {
        const QString cause = failureText(std::current_exception());
        appLogger().error(QStringLiteral("Failed to process audio recording: ") + cause);
        SnackBar::show(this, QStringLiteral("Failed to save audio: ") + cause, SnackBar::Kind::failure);
    }
}

// ---- Speech input

void MultimediaInputWidget::_toggleSpeechToText()
{
    // The recognizer is a shared instance that may outlive this widget, so the callbacks given to
    // it below hold a QPointer instead of a bare this.
    SpeechRecognizer &recognizer = SpeechRecognizer::instance();
    if (m_isListening) {
        recognizer.stop();
        m_isListening = false;
        refresh();
        return;
    }
    QPointer<MultimediaInputWidget> self(this);
    // The language is asked for at each start, so a change of language takes effect the next time
    // listening begins.
    const bool available = recognizer.initialize(
        m_speechLanguage(),
        [self](const QString &error) {
            appLogger().error(QStringLiteral("Speech recognition error: ") + error);
            if (self) {
                self->m_isListening = false;
                self->refresh();
            }
        },
        [self](const QString &status) {
            appLogger().info(QStringLiteral("Speech recognition status: ") + status);
            // The recognizer can end by itself; these two statuses then clear the flag, so that
            // the next press starts again instead of stopping.
            if (self && (status == u"done" || status == u"notListening")) {
                self->m_isListening = false;
                self->refresh();
            }
        });
    // The flag has not been raised yet, so there is nothing to take back.
    if (!available) {
        SnackBar::show(this, QStringLiteral("Speech recognition not available"), SnackBar::Kind::refusal);
        return;
    }
    // Raised before listen(): if that call reports an end at once, the callback's false must be
    // the last word.
    m_isListening = true;
    refresh();
    // Each result overwrites the whole text instead of being appended, so text typed earlier is
    // replaced too. The second argument is not used.
    recognizer.listen([self](const QString &words, bool) {
        if (!self)
            return;
        self->m_textController->setText(words);
        self->m_editor->focusEnd();
    });
}

// ---- "More actions"

void MultimediaInputWidget::addBuiltInMoreActions()
{
    QPointer<MultimediaInputWidget> self(this);
    // Copied into the entries below and run when the sheet opens, so it reads m_enabled as it is
    // then.
    const auto enabled = [self] { return self && self->m_enabled; };
    // The built-in orders run from 10 to 40 in tens; the entries that the hookup adds start at 100
    // and so come after them.
    addMoreAction({ QStringLiteral("speech"), 10,
        [self] {
            return self && self->m_isListening ? QStringLiteral("Stop listening")
                                               : QStringLiteral("Speech to text");
        },
        [self] {
            return self && self->m_isListening
                ? LineIcons::icon(LineIcons::Kind::micFilled, Red)
                : LineIcons::icon(LineIcons::Kind::mic, self->palette().color(QPalette::WindowText));
        },
        [] { return true; }, enabled,
        [self] {
            if (self)
                self->_toggleSpeechToText();
        } });
    // Listed only where there is a camera. Choosing it takes the same route as the "camera" action
    // of the attachment menu.
    addMoreAction({ QStringLiteral("camera"), 20, [] { return QStringLiteral("Take photo"); },
        [self] {
            return LineIcons::icon(LineIcons::Kind::camera, self->palette().color(QPalette::WindowText));
        },
        [] { return ImagePicker::instance().hasCamera(); }, enabled,
        [self] {
            if (self)
                self->_handleAttachmentAction(QStringLiteral("camera"));
        } });
    addMoreAction({ QStringLiteral("file"), 30, [] { return QStringLiteral("Choose photo / file"); },
        [self] {
            return LineIcons::icon(LineIcons::Kind::photo, self->palette().color(QPalette::WindowText));
        },
        [] { return true; }, enabled,
        [self] {
            if (self)
                self->_handleAttachmentAction(QStringLiteral("file"));
        } });
    // Shown only while the chat is processing. It does not use the shared enabled check, because
    // input is switched off during processing and the entry would be greyed out just when it is
    // needed.
    addMoreAction({ QStringLiteral("stopProcessing"), 40, [] { return QStringLiteral("Stop processing"); },
        [] { return LineIcons::icon(LineIcons::Kind::stopCircle, Red); },
        [self] { return self && self->m_chat && self->m_chat->processingType() != ProcessingType::none; },
        [] { return true; },
        [self] {
            if (self && self->m_chat)
                self->m_chat->stopProcessing();
        } });
}

// Keeps the list sorted by order, which the sheet relies on as it shows the entries from front to
// back. Entries of equal order stay in the order in which they were added.
void MultimediaInputWidget::addMoreAction(MoreAction action)
{
    // With 10, 20, 30 and 40 in the list, 25 goes in before 30, while 101 finds nothing greater
    // and goes to the end.
    const auto at = std::find_if(m_moreActions.begin(), m_moreActions.end(),
        [&](const MoreAction &a) { return a.order > action.order; });
    m_moreActions.insert(at, std::move(action));
}

QList<MultimediaInputWidget::MoreAction> MultimediaInputWidget::moreActions() const { return m_moreActions; }

void MultimediaInputWidget::_showMobileActionsSheet()
{
    // Has no parent at first; the scroll area takes ownership in setWidget().
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("moreActionsList"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(8, 0, 8, 12);
    list->setSpacing(0);
    BottomSheet::Sizing sizing;
    sizing.fitContent = true;
    sizing.maximum = 0.75;
    sizing.draggable = false;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto *sheet = new BottomSheet(this, scroll, sizing);
    sheet->setObjectName(QStringLiteral("moreActionsSheet"));
    // The entries answer for the moment of opening: if the chat begins processing while the sheet
    // is up, "Stop processing" appears only at the next opening.
    for (const MoreAction &action : std::as_const(m_moreActions)) {
        if (!action.shown())
            continue;
        auto *entry = new QPushButton(action.icon(), action.text(), content);
        entry->setObjectName(QStringLiteral("moreAction_") + action.id);
        entry->setFlat(true);
        entry->setIconSize(QSize(22, 22));
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; }"));
        entry->setEnabled(action.enabled());
        // A copy of the callback, since the reference into m_moreActions would not survive an
        // insertion that moves the elements.
        const std::function<void()> run = action.run;
        // The sheet is the context object, so the connection ends when it is destroyed and the
        // captured pointer is not used after that.
        connect(entry, &QPushButton::clicked, sheet, [sheet, run] {
            sheet->finish();
            if (run)
                run();
        });
        list->addWidget(entry);
    }
    // Measured after the loop, as the hint depends on the entries added. A hint of 180 is taken as
    // it is; from 2000 upwards the minimum stays at 2000 and the rest is scrolled.
    scroll->setMinimumHeight(qMin(content->sizeHint().height(), 2000));
    sheet->open();
}
