#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Raw audio for speech recognition: 16 kHz, mono, signed 16-bit little endian.
class PcmSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether there is anything to listen to (an input device).
    virtual bool available() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void pcm(const QByteArray &samples);
    // No more audio will come (the source ran out).
    void ended();
    void failed(const QString &cause);
};

// The default microphone through QAudioSource.
class MicrophonePcmSource final : public PcmSource
{
    Q_OBJECT
public:
    using PcmSource::PcmSource;
    ~MicrophonePcmSource() override;
    bool available() const override;
    void start() override;
    void stop() override;

private:
    class QAudioSource *m_source = nullptr;
    class QIODevice *m_device = nullptr;
};

// Speech to text with partial results. One process-wide instance, shared by
// every input bar.
class SpeechRecognizer : public QObject
{
    Q_OBJECT
public:
    using TextHandler = std::function<void(const QString &)>;
    using ResultHandler = std::function<void(const QString &words, bool isFinal)>;

    using QObject::QObject;
    // False when recognition is unavailable: no model for the language or no
    // input device. The handlers hear errors and status changes ("listening",
    // "notListening", "done") until the next initialize.
    virtual bool initialize(const QString &language, TextHandler onError, TextHandler onStatus) = 0;
    // Every result, partial or final, brings the whole text heard so far.
    virtual void listen(ResultHandler onResult) = 0;
    virtual void stop() = 0;
    virtual bool isListening() const = 0;

    static SpeechRecognizer &instance();
    static void setInstance(std::unique_ptr<SpeechRecognizer> recognizer);
};

// PocketSphinx fed by a PCM source. The decoder is loaded on the first listen
// and kept. An utterance ends when the decoder hears speech stop, when the
// source runs out, or on stop().
class PocketSphinxRecognizer final : public SpeechRecognizer
{
    Q_OBJECT
public:
    using SourceFactory = std::function<std::unique_ptr<PcmSource>()>;

    explicit PocketSphinxRecognizer(SourceFactory sourceFactory = {}, QObject *parent = nullptr);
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
    QString m_language;
    std::optional<QString> m_modelFolder;
    TextHandler m_onError;
    TextHandler m_onStatus;
    ResultHandler m_onResult;
    bool m_listening = false;
    bool m_heardSpeech = false;
    QString m_lastHypothesis;
};
