#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Raw audio for speech recognition: 16 kHz, mono, signed 16-bit little endian.
class PcmSource
{
public:
    struct Handlers {
        std::function<void(const QByteArray &samples)> pcm;
        // No more audio will come (the source ran out).
        std::function<void()> ended;
        std::function<void(const QString &cause)> failed;
    };

    virtual ~PcmSource() = default;
    // Whether there is anything to listen to (an input device).
    virtual bool available() const = 0;
    // The handlers hear the source until stop(), which calls none of them.
    virtual void start(Handlers handlers) = 0;
    virtual void stop() = 0;
};

// Speech to text with partial results. One process-wide instance, shared by
// every input bar; the real one (PocketSphinx fed by the default microphone)
// is in the capture module, loaded when recognition is first asked for.
class SpeechRecognizer
{
public:
    using TextHandler = std::function<void(const QString &)>;
    using ResultHandler = std::function<void(const QString &words, bool isFinal)>;

    virtual ~SpeechRecognizer() = default;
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
