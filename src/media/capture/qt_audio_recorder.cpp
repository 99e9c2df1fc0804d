/*
 * Records the default audio input to an AAC file through a Qt capture session that is built anew
 * for each recording. start() connects input, recorder and session, then polls until audio flows,
 * an error arrives or the deadline passes; stop() polls until the recorder has finished and
 * returns the file's path. Both waits suspend a coroutine, so this object may be destroyed
 * meanwhile: a QPointer is tested after each sleep, before a member or the recorder is touched
 * again.
 */
#include "media/capture/qt_audio_recorder.h"

#include <QAudioInput>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTimer>

#include <stdexcept>

QtAudioRecorder::QtAudioRecorder(QObject *parent)
    : QObject(parent)
{
}

// Requests the stop without waiting for the file to be completed, unlike stop().
QtAudioRecorder::~QtAudioRecorder()
{
    if (m_recorder)
        m_recorder->stop();
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() { co_return true; }

// False as well when no recorder exists, as before the first start and after stop().
bool QtAudioRecorder::isRecording() const
{
    return m_recorder && m_recorder->recorderState() == QMediaRecorder::RecordingState;
}

QCoro::Task<> QtAudioRecorder::start(QString path, RecordingSettings settings)
{
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>();
    m_recorder = std::make_unique<QMediaRecorder>();
    m_session->setAudioInput(m_input.get());
    m_session->setRecorder(m_recorder.get());
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    m_recorder->setAudioBitRate(settings.bitRate);
    m_recorder->setAudioSampleRate(settings.sampleRate);
    m_recorder->setAudioChannelCount(settings.channels);
    m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
    // An error kept from an earlier recording would end the wait below at once.
    m_lastError.clear();
    connect(m_recorder.get(), &QMediaRecorder::errorOccurred, this,
        [this](QMediaRecorder::Error, const QString &text) { m_lastError = text; });

    QPointer<QtAudioRecorder> self(this);
    QMediaRecorder *recorder = m_recorder.get();
    // Either the first written audio or an error settles the start.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(StartDeadlineMs);
    recorder->record();
    // Looks every 20 ms, so about 250 times at most within 5000 ms. If the deadline passes while
    // the state is still RecordingState, that counts as started and nothing is thrown.
    while (recorder->recorderState() == QMediaRecorder::RecordingState && recorder->duration() == 0
        && m_lastError.isEmpty() && deadline.isActive()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (!self)
            throw std::runtime_error("the recorder was closed");
    }
    if (!m_lastError.isEmpty() || recorder->recorderState() != QMediaRecorder::RecordingState) {
        const QString cause
            = m_lastError.isEmpty() ? QStringLiteral("the recorder did not start") : m_lastError;
        // Released before throwing, so that isRecording() is false and stop() returns nothing
        // after a failed start.
        m_recorder.reset();
        m_session.reset();
        m_input.reset();
        throw std::runtime_error(cause.toStdString());
    }
}

QCoro::Task<std::optional<QString>> QtAudioRecorder::stop()
{
    if (!m_recorder)
        co_return std::nullopt;
    QPointer<QtAudioRecorder> self(this);
    QMediaRecorder *recorder = m_recorder.get();
    if (recorder->recorderState() != QMediaRecorder::StoppedState) {
        recorder->stop();
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(StopDeadlineMs);
        while (recorder->recorderState() != QMediaRecorder::StoppedState && deadline.isActive()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            if (!self)
                co_return std::nullopt;
        }
    }
    // Read before the reset below, which destroys the recorder that knows the location.
    const QString path = recorder->actualLocation().toLocalFile();
    m_recorder.reset();
    m_session.reset();
    m_input.reset();
    if (path.isEmpty() || !QFileInfo::exists(path))
        co_return std::nullopt;
    co_return path;
}
