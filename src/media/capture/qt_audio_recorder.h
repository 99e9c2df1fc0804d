#pragma once

#include "media/audio_recorder.h"

#include <QObject>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

// QMediaRecorder writing AAC-LC in an MPEG-4 audio file (.m4a).
class QtAudioRecorder final : public QObject, public AudioRecorder
{
    Q_OBJECT
public:
    static constexpr int StartDeadlineMs = 5000;
    static constexpr int StopDeadlineMs = 5000;

    explicit QtAudioRecorder(QObject *parent = nullptr);
    ~QtAudioRecorder() override;

    // The desktop has no microphone permission to ask for.
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<> start(QString path, RecordingSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;
    bool isRecording() const override;

private:
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    QString m_lastError;
};
