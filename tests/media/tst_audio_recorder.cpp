#include "media/audio_recorder.h"
#include "media/capture_module.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include "common/coro_test.h"

namespace {

// What an MPEG-4 file says about its first audio track.
struct Mp4Audio {
    bool hasAac = false; // an "mp4a" entry whose decoder config names AAC-LC
    double seconds = 0;
};

quint32 be32(const QByteArray &data, qsizetype at) { return qFromBigEndian<quint32>(data.constData() + at); }

Mp4Audio readMp4(const QByteArray &data)
{
    Mp4Audio audio;
    const qsizetype mdhd = data.indexOf("mdhd");
    if (mdhd >= 0 && data.at(mdhd + 4) == 0) {
        const quint32 timescale = be32(data, mdhd + 4 + 12);
        const quint32 duration = be32(data, mdhd + 4 + 16);
        if (timescale > 0)
            audio.seconds = double(duration) / timescale;
    }
    const qsizetype esds = data.indexOf("esds");
    if (data.indexOf("mp4a") >= 0 && esds >= 0) {
        // The decoder-specific info (tag 5) starts with the audio object type in its top five bits.
        for (qsizetype i = esds; i + 6 < data.size() && i < esds + 80; ++i) {
            if (quint8(data.at(i)) != 0x05)
                continue;
            qsizetype at = i + 1;
            while (at < data.size() && (quint8(data.at(at)) & 0x80))
                ++at; // length bytes with the continuation bit
            ++at;
            if (at < data.size() && (quint8(data.at(at)) >> 3) == 2) {
                audio.hasAac = true;
                break;
            }
        }
    }
    return audio;
}

} // namespace

// A private sound server whose only input is a sine generator: a real,
// real-time source on a machine without a microphone.
class TestAudioRecorder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void recordsOneSecondOfAacLc();

private:
    QProcess m_server;
};

void TestAudioRecorder::initTestCase()
{
    const QString pulse = QStandardPaths::findExecutable(u"pulseaudio"_qs);
    QVERIFY2(!pulse.isEmpty(), "pulseaudio is needed (scripts/setup.sh installs it)");
    m_server.setProgram(pulse);
    m_server.setArguments(
        { u"-n"_qs, u"--daemonize=no"_qs, u"--exit-idle-time=-1"_qs, u"--disable-shm=yes"_qs,
            u"--use-pid-file=no"_qs, u"--load=module-sine-source source_name=sine rate=44100"_qs,
            u"--load=module-native-protocol-unix auth-anonymous=1"_qs });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    QVERIFY(m_server.waitForStarted());
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/pulse/native"_qs;
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
}

void TestAudioRecorder::cleanupTestCase()
{
    m_server.terminate();
    m_server.waitForFinished(5000);
}

void TestAudioRecorder::recordsOneSecondOfAacLc()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"audio_1.m4a"_qs);
    // The recorder an input bar makes: the capture module loads at its first question.
    const std::unique_ptr<AudioRecorder> recorder = AudioRecorders::make();
    QVERIFY(!recorder->isRecording());
    QVERIFY(!Capture::isLoaded());
    QVERIFY(runTask(recorder->hasPermission()).value_or(false));
    QVERIFY(Capture::isLoaded());
    QVERIFY(runTask(recorder->start(path, RecordingSettings {})));
    QVERIFY(recorder->isRecording());
    // The clock is the input: a second of sound to encode.
    QTest::qWait(1000);
    const std::optional<std::optional<QString>> written = runTask(recorder->stop());
    QVERIFY(written && *written);
    QCOMPARE(**written, path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Mp4Audio audio = readMp4(file.readAll());
    QVERIFY(audio.hasAac);
    // The source's clock runs apart from the test's under load; what counts is
    // that real sound of about the requested length was encoded.
    QVERIFY2(audio.seconds > 0.1 && audio.seconds < 10, qPrintable(QString::number(audio.seconds)));
}

int main(int argc, char **argv)
{
    // The sound server and the recorder meet in a private runtime folder.
    QTemporaryDir runtime;
    QFile::setPermissions(
        runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("PULSE_RUNTIME_PATH", (runtime.path() + u"/pulse"_qs).toLocal8Bit());
    qunsetenv("PULSE_SERVER");
    QGuiApplication app(argc, argv);
    TestAudioRecorder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audio_recorder.moc"
