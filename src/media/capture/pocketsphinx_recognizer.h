#pragma once

#include "media/speech_recognizer.h"

#include <QObject>

#include <optional>

// The default microphone through QAudioSource.
class MicrophonePcmSource final : public QObject, public PcmSource
{
    Q_OBJECT
public:
    ~MicrophonePcmSource() override;
    bool available() const override;
    void start(Handlers handlers) override;
    void stop() override;

private:
    class QAudioSource *m_source = nullptr;
    class QIODevice *m_device = nullptr;
    Handlers m_handlers;
};

// PocketSphinx fed by a PCM source. The decoder is loaded on the first listen
// and kept. An utterance ends when the decoder hears speech stop, when the
// source runs out, or on stop().
class PocketSphinxRecognizer final : public SpeechRecognizer
{
public:
    using SourceFactory = std::function<std::unique_ptr<PcmSource>()>;

    explicit PocketSphinxRecognizer(SourceFactory sourceFactory = {});
    ~PocketSphinxRecognizer() override;

    // The acoustic model folder for a language code ("en"); none without one.
    static std::optional<QString> modelFolderFor(const QString &language);

    bool initialize(const QString &language, TextHandler onError, TextHandler onStatus) override;
    void listen(ResultHandler onResult) override;
    void stop() override;
    bool isListening() const override { return m_listening; }

private:
    void onPcm(const QByteArray &samples);
    void finishUtterance(const QString &status);
    void fail(const QString &cause);
    void status(const QString &text);

    SourceFactory m_sourceFactory;
    std::unique_ptr<PcmSource> m_source;
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
    std::optional<QString> m_modelFolder;
    TextHandler m_onError;
    TextHandler m_onStatus;
    ResultHandler m_onResult;
    bool m_listening = false;
    bool m_heardSpeech = false;
    QString m_lastHypothesis;
};
