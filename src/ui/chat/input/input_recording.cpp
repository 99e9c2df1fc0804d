/*
 * Records sound to a file and turns the finished file into a pending audio attachment.
 * _recordAudio() is the entry: it picks start or stop by m_isRecording and reports what they
 * throw. Starting asks for permission, makes the folder, starts the recorder and shows a notice
 * whose button comes back to _recordAudio(); stopping dismisses that notice, reads the file and
 * hands over its bytes. The object may be destroyed during a co_await, so the coroutines keep a
 * QPointer to it and check that before touching members again.
 */
#include "ui/chat/input/input_recording.h"

#include "content/input_message.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "core/task_start.h"
#include "media/audio_recorder.h"
#include "ui/chat/input/input_bar_look.h"
#include "ui/chat/input/pending_attachments.h"
#include "ui/widgets/snack_bar.h"

#include <QDateTime>
#include <QFile>

#include <exception>
#include <stdexcept>

using namespace InputBarLook;

// The anchor is also the QObject parent and so deletes this object; the attachments are held by
// reference and must live at least as long.
InputRecording::InputRecording(PendingAttachments &attachments, QWidget &anchor)
    : QObject(&anchor)
    , m_attachments(attachments)
    , m_anchor(anchor)
    , m_recorder(AudioRecorders::make())
{
}

// Defined here because the header only forward-declares AudioRecorder, and unique_ptr needs the
// full type to delete it.
InputRecording::~InputRecording() = default;

// The flag changes before the signal, so a slot that calls isRecording() reads the new state.
void InputRecording::setRecording(bool recording)
{
    m_isRecording = recording;
    Q_EMIT changed();
}

QCoro::Task<> InputRecording::_recordAudio()
{
    QPointer<InputRecording> self(this);
    try {
        if (m_isRecording)
            co_await _stopRecording();
        else
            co_await _startRecording();
    } catch (...) {
        const QString cause = failureText(std::current_exception());
        appLogger().error(QStringLiteral("Audio recording error: ") + cause);
        if (self)
            SnackBar::show(
                &m_anchor, QStringLiteral("Audio recording failed: ") + cause, SnackBar::Kind::failure);
    }
}

QCoro::Task<> InputRecording::_startRecording()
{
    QPointer<InputRecording> self(this);
    const bool permitted = co_await m_recorder->hasPermission();
    if (!self)
        co_return;
    if (!permitted) {
        SnackBar::show(&m_anchor,
            QStringLiteral("Microphone permission denied. Please enable it in settings."),
            SnackBar::Kind::refusal);
        co_return;
    }
    // Set before the recorder starts, so a call to _recordAudio() during that wait takes the stop
    // branch.
    setRecording(true);
    try {
        // Not a guessable name in the shared folder: a private one per recording.
        m_folder = std::make_unique<QTemporaryDir>(
            Platform::folders().temporary() + QStringLiteral("/dovrelai-rec-XXXXXX"));
        if (!m_folder->isValid())
            throw std::runtime_error("no private temporary folder");
        const QString path = m_folder->filePath(QStringLiteral("audio_")
            + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".m4a"));
        co_await m_recorder->start(path, RecordingSettings {});
    } catch (...) {
        // Take the flag back, then pass the error on: _recordAudio() logs and shows it.
        if (self)
            setRecording(false);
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
    // Holds a QPointer, as the notice may outlive this object; the flag test keeps a late press
    // from starting a new recording.
    options.action = [self] {
        if (self && self->m_isRecording)
            startTask(self->_recordAudio(), "Record audio");
    };
    m_snack = SnackBar::show(&m_anchor, QStringLiteral("Recording audio..."), options);
}

QCoro::Task<> InputRecording::_stopRecording()
{
    QPointer<InputRecording> self(this);
    if (m_snack)
        m_snack->dismiss();
    const std::optional<QString> path = co_await m_recorder->stop();
    if (!self)
        co_return;
    // Done before the path is looked at, so a stop without a file also ends the recording state.
    setRecording(false);
    // The bytes are read below before the folder goes.
    const std::unique_ptr<QTemporaryDir> folder = std::move(m_folder);
    if (!path) {
        appLogger().warning(QStringLiteral("Audio recording returned null path"));
        SnackBar::show(&m_anchor, QStringLiteral("Recording cancelled or failed"), SnackBar::Kind::refusal);
        co_return;
    }
    appLogger().info(QStringLiteral("Audio recording stopped: ") + *path);
    try {
        QByteArray bytes;
        QFile file(*path);
        // A missing file raises no error here; it leaves bytes empty and fails the check below.
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            bytes = file.readAll();
            file.close();
            if (!file.remove())
                throw std::runtime_error(file.errorString().toStdString());
        }
        // The attachment keeps only the file name: "/tmp/x/audio_17.m4a" gives "audio_17.m4a".
        const QString name = path->section(u'/', -1);
        const QString mime = InputMessage::mimeTypeForName(name).value_or(QStringLiteral("audio/m4a"));
        if (bytes.isEmpty() || name.isEmpty())
            throw std::runtime_error("No audio data captured");
        m_attachments.add(MessageAttachment { .id = nowId(),
            .type = AttachmentType::audio,
            .path = name,
            .name = name,
            .size = bytes.size(),
            .mimeType = mime,
            .bytes = bytes });
        // 1536 bytes are shown as "1.5 KB".
        SnackBar::show(&m_anchor,
            QStringLiteral("Audio recorded: %1 KB").arg(bytes.size() / 1024.0, 0, 'f', 1),
            SnackBar::Kind::plain, 2000);
    } catch (...) {
        const QString cause = failureText(std::current_exception());
        appLogger().error(QStringLiteral("Failed to process audio recording: ") + cause);
        SnackBar::show(&m_anchor, QStringLiteral("Failed to save audio: ") + cause, SnackBar::Kind::failure);
    }
}
