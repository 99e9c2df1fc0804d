/*
 * Offers the recorder, the speech recogniser and the camera through the CaptureModule interface as
 * one Qt plugin. The methods keep no state; they build an object the caller then owns, or pass the
 * call on.
 */
#include "media/capture/camera.h"
#include "media/capture/pocketsphinx_recognizer.h"
#include "media/capture/qt_audio_recorder.h"
#include "media/capture_module.h"

#include <QObject>

class DovrelAICaptureModule final : public QObject, public CaptureModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CaptureModule_iid)
    Q_INTERFACES(CaptureModule)
public:
    std::unique_ptr<AudioRecorder> makeAudioRecorder() override
    {
        return std::make_unique<QtAudioRecorder>();
    }
    // An empty `sources` is allowed: the recogniser then makes its own microphone source.
    std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(PcmSourceFactory sources) override
    {
        return std::make_unique<PocketSphinxRecognizer>(std::move(sources));
    }
    std::optional<QString> speechModelFolder(const QString &language) override
    {
        return PocketSphinxRecognizer::modelFolderFor(language);
    }
    bool hasCamera() override { return Camera::available(); }
    QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *parent) override
    {
        return Camera::takePhoto(parent);
    }
};

#include "capture_module_plugin.moc"
