/*
 * Turns microphone sound into text with PocketSphinx. A source delivers raw samples through
 * handlers; the recogniser feeds them to the decoder, reports changed partial texts and ends the
 * utterance once speech is followed by silence. initialize() has to succeed before listen(), which
 * loads the decoder on first need. m_listening marks an open utterance and makes late samples and
 * repeated stops harmless.
 */
#include "media/capture/pocketsphinx_recognizer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>

#include <pocketsphinx.h>

// ---- MicrophonePcmSource

namespace {

// 16 kHz, one channel, 16 bits: onPcm() counts on two bytes per sample.
QAudioFormat speechFormat()
{
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

MicrophonePcmSource::~MicrophonePcmSource() { stop(); }

bool MicrophonePcmSource::available() const
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    return !device.isNull() && device.isFormatSupported(speechFormat());
}

void MicrophonePcmSource::start(Handlers handlers)
{
    // Must come before the handlers are stored, because stop() clears them.
    stop();
    m_handlers = std::move(handlers);
    m_source = new QAudioSource(QMediaDevices::defaultAudioInput(), speechFormat(), this);
    m_device = m_source->start();
    if (!m_device) {
        // A copy: the handler may stop this source, which drops the handlers.
        if (const auto failed = m_handlers.failed)
            failed(QStringLiteral("the microphone could not be opened"));
        return;
    }
    connect(m_device, &QIODevice::readyRead, this, [this] {
        const QByteArray samples = m_device->readAll();
        // Called through a copy: the samples may end the utterance, which stops this source and
        // clears m_handlers while the handler is still running.
        if (const auto pcm = m_handlers.pcm; pcm && !samples.isEmpty())
            pcm(samples);
    });
}

void MicrophonePcmSource::stop()
{
    m_handlers = {};
    if (!m_source)
        return;
    // Deleted later, not at once, since stop() can be reached from inside the device's own
    // readyRead signal.
    m_source->stop();
    m_source->deleteLater();
    m_source = nullptr;
    m_device = nullptr;
}

// ---- PocketSphinxRecognizer

struct PocketSphinxRecognizer::Decoder {
    ps_decoder_t *decoder = nullptr;
    ~Decoder()
    {
        if (decoder)
            ps_free(decoder);
    }
};

PocketSphinxRecognizer::PocketSphinxRecognizer(SourceFactory sourceFactory)
    : m_sourceFactory(std::move(sourceFactory))
{
    if (!m_sourceFactory)
        m_sourceFactory = [] { return std::make_unique<MicrophonePcmSource>(); };
}

PocketSphinxRecognizer::~PocketSphinxRecognizer()
{
    if (m_source)
        m_source->stop();
}

std::optional<QString> PocketSphinxRecognizer::modelFolderFor(const QString &language)
{
    // Debian ships one model per language as "<language>-<country>".
    const QDir models(QStringLiteral(DOVRELAI_SPHINX_MODEL_DIR));
    // For "en", a folder "en-us" counts only if it holds "en-us/mdef" and "en-us.lm.bin". An
    // incomplete folder is passed over, and the first complete one by name wins.
    for (const QString &entry : models.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.section(u'-', 0, 0) == language) {
            const QString folder = models.filePath(entry);
            if (QFileInfo::exists(folder + u'/' + entry + u'/' + QStringLiteral("mdef"))
                && QFileInfo::exists(folder + u'/' + entry + QStringLiteral(".lm.bin")))
                return folder;
        }
    }
    return std::nullopt;
}

// Returns false without calling onError when there is no model or no usable source. The handlers
// are replaced in either case.
bool PocketSphinxRecognizer::initialize(const QString &language, TextHandler onError, TextHandler onStatus)
{
    m_onError = std::move(onError);
    m_onStatus = std::move(onStatus);
    const std::optional<QString> folder = modelFolderFor(language);
    if (!folder)
        return false;
    if (!m_source)
        m_source = m_sourceFactory();
    if (!m_source || !m_source->available())
        return false;
    // The loaded decoder is kept while the model folder stays the same and dropped when it
    // changes, so that listen() loads the new model.
    if (m_modelFolder != folder)
        m_decoder.reset();
    m_modelFolder = folder;
    return true;
}

void PocketSphinxRecognizer::listen(ResultHandler onResult)
{
    if (!m_modelFolder || !m_source)
        return fail(QStringLiteral("not initialised"));
    m_onResult = std::move(onResult);
    if (!m_decoder) {
        const QString name = QFileInfo(*m_modelFolder).fileName();
        const QByteArray hmm = (*m_modelFolder + u'/' + name).toLocal8Bit();
        const QByteArray lm = (*m_modelFolder + u'/' + name + QStringLiteral(".lm.bin")).toLocal8Bit();
        // For the folder "en-us" the three paths end in "en-us/en-us", "en-us/en-us.lm.bin" and
        // "en-us/cmudict-en-us.dict".
        const QByteArray dict
            = (*m_modelFolder + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict")).toLocal8Bit();
        auto decoder = std::make_unique<Decoder>();
        cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
            lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
        if (config) {
            // The decoder keeps its own reference to the configuration.
            decoder->decoder = ps_init(config);
            cmd_ln_free_r(config);
        }
        // m_decoder is set only after a successful load, so a failed one is tried again by the
        // next listen().
        if (!decoder->decoder)
            return fail(QStringLiteral("the speech model could not be loaded"));
        m_decoder = std::move(decoder);
    }
    if (ps_start_utt(m_decoder->decoder) < 0)
        return fail(QStringLiteral("the recogniser could not start"));
    m_heardSpeech = false;
    m_lastHypothesis.clear();
    // Set before the source starts: a microphone that cannot be opened reports at once through
    // fail(), which ends the utterance only while this flag is true.
    m_listening = true;
    status(QStringLiteral("listening"));
    // The source lives no longer than this recogniser and calls nothing after stop().
    m_source->start({ [this](const QByteArray &samples) { onPcm(samples); },
        [this] { finishUtterance(QStringLiteral("done")); }, [this](const QString &cause) { fail(cause); } });
}

void PocketSphinxRecognizer::stop()
{
    if (m_listening)
        finishUtterance(QStringLiteral("notListening"));
}

void PocketSphinxRecognizer::onPcm(const QByteArray &samples)
{
    if (!m_listening)
        return;
    // A block of 3,200 bytes is 1,600 samples, a tenth of a second. The two FALSE arguments ask
    // for the search to run and say that this is not the whole utterance.
    ps_process_raw(m_decoder->decoder, reinterpret_cast<const int16 *>(samples.constData()),
        size_t(samples.size() / 2), FALSE, FALSE);
    const bool inSpeech = ps_get_in_speech(m_decoder->decoder);
    if (inSpeech)
        m_heardSpeech = true;
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(m_decoder->decoder, &score);
    const QString words = hypothesis ? QString::fromUtf8(hypothesis) : QString();
    // The decoder gives its best text so far after each block; it is passed on only when it has
    // changed.
    if (!words.isEmpty() && words != m_lastHypothesis) {
        m_lastHypothesis = words;
        if (m_onResult)
            m_onResult(words, false);
    }
    // Silence before the first word does not end the utterance. If the result handler has already
    // called stop(), the check in finishUtterance() makes this call do nothing.
    if (m_heardSpeech && !inSpeech)
        finishUtterance(QStringLiteral("done"));
}

void PocketSphinxRecognizer::finishUtterance(const QString &statusText)
{
    if (!m_listening)
        return;
    // Cleared first, so that a handler calling stop() from here on finds nothing left to finish.
    m_listening = false;
    m_source->stop();
    // The utterance is closed before the text is read, so the decoder can settle its final result,
    // which may differ from the last partial one.
    ps_end_utt(m_decoder->decoder);
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(m_decoder->decoder, &score);
    const QString words = hypothesis ? QString::fromUtf8(hypothesis) : QString();
    if (!words.isEmpty() && m_onResult)
        m_onResult(words, true);
    status(statusText);
}

// Also used before an utterance is open, for instance when the model fails to load; then only the
// error is reported. An open utterance is ended without a final result or a status.
void PocketSphinxRecognizer::fail(const QString &cause)
{
    if (m_listening) {
        m_listening = false;
        if (m_source)
            m_source->stop();
        if (m_decoder)
            ps_end_utt(m_decoder->decoder);
    }
    if (m_onError)
        m_onError(cause);
}

void PocketSphinxRecognizer::status(const QString &text)
{
    if (m_onStatus)
        m_onStatus(text);
}
