#pragma once

// What the benchmarks that run the real program share: the account cloud and
// model server fakes in a process of their own (journey_fakes), and the
// sign-in and model set-up a user goes through.

#include "../tests/journeys/journey_support.h"
#include "app/dovrelai_app.h"
#include "llm/llm_service.h"
#include "startup/app_startup.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <vector>

// How long a step of the user may take on a loaded machine.
constexpr int kWaitMs = 15000;

struct Fakes {
    QProcess process;
    QString cloud;
    QString model; // the OpenAI-compatible base URL
    QString base; // the base of the other model APIs
    bool start()
    {
        process.start(QStringLiteral(DOVRELAI_FAKES_PATH), {});
        if (!process.waitForStarted())
            return false;
        while (cloud.isEmpty() || model.isEmpty() || base.isEmpty()) {
            if (!process.waitForReadyRead(10000))
                return false;
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("cloud ")))
                    cloud = line.mid(6);
                else if (line.startsWith(QLatin1String("model ")))
                    model = line.mid(6);
                else if (line.startsWith(QLatin1String("base ")))
                    base = line.mid(5);
            }
        }
        return true;
    }
    // Every model request from now on gets the text of file, cut into pieces
    // sent gapMs apart (below zero: written at once); false when the fakes
    // did not confirm it.
    bool setAnswer(const QString &file, int pieces, int gapMs)
    {
        return command(QStringLiteral("answer %1 %2 %3").arg(pieces).arg(gapMs).arg(file));
    }
    // Every model request gets the bytes of file as its event stream.
    bool setStream(const QString &file) { return command(QStringLiteral("stream ") + file); }
    // The tool server offers get_all_devices with the text of file as its
    // result; with lineEndCr it answers as an event stream whose lines end
    // in a carriage return, after that many notifications.
    bool setDevices(const QString &file, int notifications, bool lineEndCr)
    {
        return command(QStringLiteral("devices %1 %2 %3")
                           .arg(notifications)
                           .arg(lineEndCr ? QStringLiteral("cr") : QStringLiteral("json"), file));
    }
    // Sends one command line and waits for its confirmation, which starts
    // with the command's word.
    bool command(const QString &line)
    {
        process.write(line.toUtf8() + '\n');
        const QByteArray word = line.section(QLatin1Char(' '), 0, 0).toUtf8() + ' ';
        while (process.waitForReadyRead(30000)) {
            while (process.canReadLine()) {
                if (process.readLine().startsWith(word))
                    return true;
            }
        }
        return false;
    }
    // What the fakes wrote of the answer streams since the last call: for
    // each piece, the characters out so far and when (ns on the monotonic
    // clock, which every process shares).
    struct Sent {
        qsizetype chars;
        qint64 ns;
    };
    // Also keeps when the first bytes of each model request arrived since
    // (ns on the monotonic clock) in requestsAt.
    std::vector<Sent> takeSent()
    {
        std::vector<Sent> sent;
        while (process.waitForReadyRead(200)) { }
        while (process.canReadLine()) {
            const QList<QByteArray> words = process.readLine().trimmed().split(' ');
            if (words.size() == 3 && words[0] == "sent")
                sent.push_back({ words[1].toLongLong(), words[2].toLongLong() });
            else if (words.size() == 2 && words[0] == "request")
                requestsAt.push_back(words[1].toLongLong());
        }
        return sent;
    }
    std::vector<qint64> requestsAt;
    ~Fakes()
    {
        process.terminate();
        process.waitForFinished(3000);
    }
};

// Sign-in and model set-up as a user does them; empty when it went well.
inline QString signInAndSetUp(RunningApp &running, const Fakes &fakes)
{
    using namespace Journey;
    ChatScreen *screen = running.window->chatScreen();
    auto *password = visible<QLineEdit>(screen, QStringLiteral("passwordField"));
    if (!QTest::qWaitFor(
            [&] { return (password = visible<QLineEdit>(screen, QStringLiteral("passwordField"))); },
            kWaitMs))
        return QStringLiteral("no login card");
    click(password);
    QTest::keyClicks(password, QStringLiteral("secret"));
    QTest::keyClick(password, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return !screen->isShowingLogin(); }, kWaitMs))
        return QStringLiteral("sign-in failed");

    QWidget *dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = window(QStringLiteral("LLMConfigDialog"))); }, kWaitMs))
        return QStringLiteral("no model dialog after sign-in");
    auto *kind = visible<QComboBox>(dialog, QStringLiteral("llm1Provider"));
    if (!kind)
        return QStringLiteral("no provider list");
    // Chosen with the keyboard, as the list's own keys do.
    kind->setFocus();
    const int wanted = kind->findText(QStringLiteral("OpenAI Compatible"));
    for (int i = 0; i < kind->count() && kind->currentIndex() != wanted; ++i)
        QTest::keyClick(kind, kind->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    QLineEdit *url = nullptr;
    if (!QTest::qWaitFor([&] { return (url = field(dialog, QStringLiteral("API Base URL"))); }, kWaitMs))
        return QStringLiteral("no base URL field");
    click(url);
    url->selectAll();
    QTest::keyClicks(url, fakes.model);
    auto *model = visible<QLineEdit>(dialog, QStringLiteral("llm1Model"));
    click(model);
    model->selectAll();
    QTest::keyClicks(model, QStringLiteral("gpt-4o"));
    click(visible<QPushButton>(dialog, QStringLiteral("save")));
    if (!QTest::qWaitFor(
            [&] {
                return !window(QStringLiteral("LLMConfigDialog")) && running.app->llmService().isConfigured();
            },
            kWaitMs))
        return QStringLiteral("model not saved");
    QPushButton *gotIt = nullptr;
    if (QTest::qWaitFor(
            [&] {
                return (gotIt
                    = visible<QPushButton>(openDialog(QStringLiteral("gotIt")), QStringLiteral("gotIt")));
            },
            5000))
        click(gotIt);
    return {};
}
