#pragma once

#include <QString>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class QWidget;
class AudioRecorder;
class PcmSource;
class SpeechRecognizer;
struct PickedImage;

// The capture devices live in a module loaded on first use: the program
// starts without the multimedia stack, the sound server's client libraries
// and the speech decoder with its numerics. Only what this header declares
// crosses between the two (no library state is shared).
class CaptureModule
{
public:
    using PcmSourceFactory = std::function<std::unique_ptr<PcmSource>()>;

    virtual ~CaptureModule() = default;
    virtual std::unique_ptr<AudioRecorder> makeAudioRecorder() = 0;
    // A recogniser fed by `sources` (the default microphone when empty).
    virtual std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(PcmSourceFactory sources) = 0;
    // The acoustic model folder for a language code ("en"); none without one.
    virtual std::optional<QString> speechModelFolder(const QString &language) = 0;
    virtual bool hasCamera() = 0;
    // As ImagePicker::takePhoto.
    virtual QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *parent) = 0;
};

#define CaptureModule_iid "com.dovrel.dovrelai.CaptureModule/1"
Q_DECLARE_INTERFACE(CaptureModule, CaptureModule_iid)

namespace Capture {

// The module, loaded on the first call and kept; nullptr when it cannot be
// loaded, with the reason in *error.
CaptureModule *module(QString *error = nullptr);
bool isLoaded();

} // namespace Capture
