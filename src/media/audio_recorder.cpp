#include "media/audio_recorder.h"

#include "media/capture_module.h"

#include <stdexcept>

namespace {

std::function<std::unique_ptr<AudioRecorder>()> &factorySlot()
{
    static std::function<std::unique_ptr<AudioRecorder>()> factory;
    return factory;
}

// Stands for the module's recorder, which it makes on the first question, so
// that an input bar made at start-up loads nothing.
class ModuleAudioRecorder final : public AudioRecorder
{
public:
    QCoro::Task<bool> hasPermission() override
    {
        AudioRecorder *real = recorder();
        // Without the module nothing is asked of the user: start() says why.
        if (!real)
            co_return true;
        co_return co_await real->hasPermission();
    }
    QCoro::Task<> start(QString path, RecordingSettings settings) override
    {
        AudioRecorder *real = recorder();
        if (!real)
            throw std::runtime_error(("audio recording is not available: " + m_error).toStdString());
        co_await real->start(std::move(path), settings);
    }
    QCoro::Task<std::optional<QString>> stop() override
    {
        if (!m_real)
            co_return std::nullopt;
        co_return co_await m_real->stop();
    }
    bool isRecording() const override { return m_real && m_real->isRecording(); }

private:
    AudioRecorder *recorder()
    {
        if (!m_real) {
            if (CaptureModule *module = Capture::module(&m_error))
                m_real = module->makeAudioRecorder();
        }
        return m_real.get();
    }

    std::unique_ptr<AudioRecorder> m_real;
    QString m_error;
};

} // namespace

namespace AudioRecorders {

std::unique_ptr<AudioRecorder> make()
{
    if (factorySlot())
        return factorySlot()();
    return std::make_unique<ModuleAudioRecorder>();
}

void setFactory(std::function<std::unique_ptr<AudioRecorder>()> factory)
{
    factorySlot() = std::move(factory);
}

} // namespace AudioRecorders
