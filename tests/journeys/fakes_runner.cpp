// Serves the account cloud and model server fakes on loopback until stopped,
// for trying the real program by hand in an X session and for the benchmarks
// that run the program against servers in another process:
//
//   journey_fakes  ->  prints the cloud origin, the OpenAI-compatible base URL
//                      and the base of the other model APIs
//
// Point the program at the cloud with its "palvaneai_cloud_origin" setting,
// sign in as demo@palvane.online / secret (or, as another user of another
// customer, second@palvane.online / secret) and set the model up with the
// base URL.
//
// A line on standard input changes the answer every model request gets:
//   answer <pieces> <gap ms> <file>   the file's text, cut into that many
//                                     pieces sent that many ms apart (below
//                                     zero: the whole stream written at once)
// It is confirmed with "answer <characters>" on standard output. As each
// piece of a stream of that answer is written, "sent <characters> <ns>"
// follows: the characters of the answer out so far and the time on the
// system's monotonic clock (the same in every process), for a benchmark
// that times from the server's send. As the first bytes of a model request
// (a chat completion or a message) arrive, "request <ns>" follows, for a
// benchmark that times from the send to the request's first byte.
//   stream <file>                     every model request gets the file's
//                                     bytes as its event stream, as they are
//   devices <notifications> <cr|json> <file>
//                                     the tool server offers get_all_devices,
//                                     whose result text is the file's; with
//                                     cr it answers as an event stream whose
//                                     lines end in a carriage return, after
//                                     that many progress notifications
// Each is confirmed with its word and the size read.
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <ctime>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PalvaneCloudFake cloud;
    ProviderFake provider;
    if (!cloud.listen() || !provider.listen())
        return 1;
    cloud.addDemoAccount();
    cloud.addCustomer(QStringLiteral("second@palvane.online"), QStringLiteral("secret"), 18, 13);
    cloud.setPromptSuggestions(R"({"en":[{"category":"Tools","prompts":["Echo"]}]})");
    QTextStream out(stdout);
    out << "cloud " << cloud.baseUrl() << "\nmodel " << provider.openAIBaseUrl() << "\nbase "
        << provider.baseUrl() << Qt::endl;

    QObject::connect(
        &provider.server(), &ScriptedHttpServer::requestStarted, &app, [&out](const QByteArray &firstBytes) {
            if (!firstBytes.contains("/chat/completions") && !firstBytes.contains("/v1/messages"))
                return;
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            out << "request " << qint64(now.tv_sec) * 1000000000 + now.tv_nsec << Qt::endl;
        });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QStringList words = QString::fromUtf8(pending.left(end)).trimmed().split(QLatin1Char(' '));
            pending.remove(0, end + 1);
            if (words.size() == 2 && words[0] == QLatin1String("stream")) {
                QFile file(words[1]);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray body = file.readAll();
                provider.defaultOutcome = ProviderFake::Outcome::raw(body, "text/event-stream");
                out << "stream " << body.size() << Qt::endl;
                continue;
            }
            if (words.size() == 4 && words[0] == QLatin1String("devices")) {
                QFile file(words[3]);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const std::string text = file.readAll().toStdString();
                cloud.mcpTools = Json::array(
                    { Json { { "name", "get_all_devices" }, { "description", "All devices of the account" },
                        { "inputSchema",
                            { { "type", "object" },
                                { "properties", { { "onlyActives", { { "type", "string" } } } } } } } } });
                cloud.toolHandler = [text](const QString &, const Json &) {
                    return Json { { "content",
                                      Json::array({ Json { { "type", "text" }, { "text", text } } }) },
                        { "isError", false } };
                };
                cloud.callStreamNotifications = words[1].toInt();
                cloud.callStreamLineEnd = words[2] == QLatin1String("cr") ? QByteArray("\r") : QByteArray();
                out << "devices " << text.size() << Qt::endl;
                continue;
            }
            if (words.size() != 4 || words[0] != QLatin1String("answer"))
                continue;
            QFile file(words[3]);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(QString::fromUtf8(file.readAll()));
            outcome.pieceCount = words[1].toInt();
            outcome.gapMs = words[2].toInt();
            outcome.textSent = [&out](qsizetype chars) {
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                out << "sent " << chars << ' ' << qint64(now.tv_sec) * 1000000000 + now.tv_nsec << Qt::endl;
            };
            provider.defaultOutcome = outcome;
            out << "answer " << outcome.text.size() << Qt::endl;
        }
    });
    return app.exec();
}
