#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

// How a recording is encoded.
struct RecordingSettings {
    int bitRate = 128000;
    int sampleRate = 44100;
    int channels = 2;
};

// Records the microphone to a file.
class AudioRecorder
{
public:
    virtual ~AudioRecorder() = default;
    // Whether the user lets the program use the microphone.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Throws with the cause when the recording cannot start.
    virtual QCoro::Task<> start(QString path, RecordingSettings settings) = 0;
    // The written file's path; none when nothing was recorded.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    virtual bool isRecording() const = 0;
};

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

// Made per input bar; tests install a factory for doubles.
namespace AudioRecorders {
std::unique_ptr<AudioRecorder> make();
void setFactory(std::function<std::unique_ptr<AudioRecorder>()> factory);
} // namespace AudioRecorders
