#include "media/speech_recognizer.h"

#include "media/capture_module.h"

namespace {

// Stands for the module's recogniser, which it makes on the first
// initialize: asking whether a bar is listening loads nothing.
class ModuleSpeechRecognizer final : public SpeechRecognizer
{
public:
    bool initialize(const QString &language, TextHandler onError, TextHandler onStatus) override
    {
        if (!m_real) {
            CaptureModule *module = Capture::module();
            // The handlers are not called on this path. m_real stays empty, so a later
            // initialize() asks for the module again.
            if (!module)
                return false;
            m_real = module->makeSpeechRecognizer({});
        }
        return m_real->initialize(language, std::move(onError), std::move(onStatus));
    }
    // Without a real recogniser the request is dropped and onResult is never called.
    void listen(ResultHandler onResult) override
    {
        if (m_real)
            m_real->listen(std::move(onResult));
    }
    void stop() override
    {
        if (m_real)
            m_real->stop();
    }
    bool isListening() const override { return m_real && m_real->isListening(); }

private:
    std::unique_ptr<SpeechRecognizer> m_real;
};

std::unique_ptr<SpeechRecognizer> &recognizerSlot()
{
    static std::unique_ptr<SpeechRecognizer> recognizer;
    return recognizer;
}

} // namespace

SpeechRecognizer &SpeechRecognizer::instance()
{
    if (!recognizerSlot())
        recognizerSlot() = std::make_unique<ModuleSpeechRecognizer>();
    return *recognizerSlot();
}

void SpeechRecognizer::setInstance(std::unique_ptr<SpeechRecognizer> recognizer)
{
    recognizerSlot() = std::move(recognizer);
}
