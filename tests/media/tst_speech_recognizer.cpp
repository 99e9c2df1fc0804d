#include "media/capture_module.h"
#include "media/speech_recognizer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Plays a 16 kHz mono WAV file as PCM in 100 ms pieces, then ends.
class WavFileSource final : public PcmSource
{
public:
    explicit WavFileSource(QString path)
        : m_path(std::move(path))
    {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Copies: a handler may stop this source, which drops the handlers.
            if (m_offset >= m_samples.size()) {
                m_timer.stop();
                if (const auto ended = m_handlers.ended)
                    ended();
                return;
            }
            const QByteArray piece = m_samples.mid(m_offset, 3200);
            m_offset += 3200;
            if (const auto pcm = m_handlers.pcm)
                pcm(piece);
        });
    }
    bool available() const override { return QFile::exists(m_path); }
    void start(Handlers handlers) override
    {
        m_handlers = std::move(handlers);
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        m_samples = file.readAll().mid(44); // the canonical header sox writes
        m_offset = 0;
        m_timer.start();
    }
    void stop() override
    {
        m_timer.stop();
        m_handlers = {};
    }

private:
    QString m_path;
    QByteArray m_samples;
    qsizetype m_offset = 0;
    QTimer m_timer;
    Handlers m_handlers;
};

// The recogniser of the capture module, fed by `sources`.
std::unique_ptr<SpeechRecognizer> recognizerOf(CaptureModule::PcmSourceFactory sources)
{
    CaptureModule *module = Capture::module();
    return module ? module->makeSpeechRecognizer(std::move(sources)) : nullptr;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

class TestSpeechRecognizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modelsByLanguage();
    void recognisesSpokenPhrase();
    void unavailableWithoutInput();
};

void TestSpeechRecognizer::modelsByLanguage()
{
    QString error;
    CaptureModule *module = Capture::module(&error);
    QVERIFY2(module, qPrintable(error));
    QVERIFY(module->speechModelFolder(u"en"_qs).has_value());
    QCOMPARE(module->speechModelFolder(u"de"_qs), std::nullopt);

    const auto recognizer = recognizerOf([] { return std::make_unique<WavFileSource>(u"/dev/null"_qs); });
    QVERIFY(!recognizer->initialize(u"de"_qs, {}, {}));
    QVERIFY(recognizer->initialize(u"en"_qs, {}, {}));
}

void TestSpeechRecognizer::recognisesSpokenPhrase()
{
    QTemporaryDir dir;
    const QString spoken = dir.filePath(u"spoken.wav"_qs);
    const QString wav = dir.filePath(u"speech16k.wav"_qs);
    QVERIFY2(run(u"espeak-ng"_qs, { u"-s"_qs, u"140"_qs, u"-w"_qs, spoken, u"what is the weather today"_qs }),
        "espeak-ng is needed (scripts/setup.sh installs it)");
    QVERIFY2(run(u"sox"_qs, { spoken, u"-r"_qs, u"16000"_qs, u"-c"_qs, u"1"_qs, u"-b"_qs, u"16"_qs, wav }),
        "sox is needed (scripts/setup.sh installs it)");

    const auto recognizer = recognizerOf([wav] { return std::make_unique<WavFileSource>(wav); });
    QVERIFY(recognizer);
    QStringList statuses;
    QStringList errors;
    QStringList partials;
    QString finalText;
    QVERIFY(recognizer->initialize(
        u"en"_qs, [&](const QString &e) { errors << e; }, [&](const QString &s) { statuses << s; }));
    recognizer->listen([&](const QString &words, bool isFinal) {
        if (isFinal)
            finalText = words;
        else
            partials << words;
    });
    QVERIFY(recognizer->isListening());
    QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isListening(), 120000);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u", ")));
    QCOMPARE(statuses.first(), u"listening"_qs);
    QCOMPARE(statuses.last(), u"done"_qs);
    QVERIFY(!partials.isEmpty());
    QVERIFY2(finalText.split(u' ').contains(u"what"_qs), qPrintable(finalText));
}

void TestSpeechRecognizer::unavailableWithoutInput()
{
    const auto recognizer
        = recognizerOf([] { return std::make_unique<WavFileSource>(u"/no/such/file.wav"_qs); });
    QVERIFY(recognizer);
    QVERIFY(!recognizer->initialize(u"en"_qs, {}, {}));
}

QTEST_MAIN(TestSpeechRecognizer)
#include "tst_speech_recognizer.moc"
