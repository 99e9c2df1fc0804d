#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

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

// Made per input bar; tests install a factory for doubles. The real recorder
// (AAC-LC in an MPEG-4 audio file, .m4a) is in the capture module, loaded when
// a recording is first asked about.
namespace AudioRecorders {
std::unique_ptr<AudioRecorder> make();
void setFactory(std::function<std::unique_ptr<AudioRecorder>()> factory);
} // namespace AudioRecorders
