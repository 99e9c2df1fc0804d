// A server that refuses a credential often quotes it back ("401: invalid token
// tok-…"), and an echoing one quotes the whole request. Every client of the
// program, against a server that quotes each request's headers and body in
// every shape of reply (an error status, an error in a 2xx body, an error
// event in a stream, a successful result), with the credentials as sent,
// percent-encoded in either case of hex, JSON-escaped ("\/", "\uXXXX"), and
// placed across the 160th and the 300th character, in base64 and base64url
// (alone and as a "Bearer" header value): whatever a client sent never
// reaches its result or failure text, the console, the log records or the
// debug log file in any of those forms. An answer or a tool result that
// carries a credential split between two of its pieces (stream events,
// parts, content blocks, text items), at every place and in base64, shows
// none of it either.
#include "client_sweep.h"

#include "chat/chat_service.h"
#include "fakes/provider_fake.h"
#include "common/stderr_capture.h"
#include "tools/multi_mcp_manager.h"

#include <QTest>
#include <QUrl>

using namespace Sweep;

namespace {

// The row data chooses which shapes a case gets: streamError needs a streamed case, unreadable2xx
// needs one of the four model providers, and the other three go to every case that has secrets.
enum class Shape { errorStatus, errorIn2xx, streamError, success, unreadable2xx };
// The two "across" values do not change the secret's text. encoded() returns it as it is, and
// echoOf() pads the text in front of it so that a cut at that length falls inside it.
enum class Encoding {
    raw,
    percentUpper,
    percentLower,
    jsonSlash,
    jsonUnicode,
    across160,
    across300,
    base64,
    base64url,
    bearerBase64
};

// These names go into the test row names, so each value needs its own. The switch has no default,
// which lets a compiler warn when an enumerator is added without a name.
const char *nameOf(Shape s)
{
    switch (s) {
    case Shape::errorStatus:
        return "error status";
    case Shape::errorIn2xx:
        return "2xx error";
    case Shape::streamError:
        return "stream error event";
    case Shape::success:
        return "successful result";
    case Shape::unreadable2xx:
        return "2xx neither answer nor error";
    }
    return "";
}

const char *nameOf(Encoding e)
{
    switch (e) {
    case Encoding::raw:
        return "raw";
    case Encoding::percentUpper:
        return "%2F";
    case Encoding::percentLower:
        return "%2f";
    case Encoding::jsonSlash:
        return "\\/";
    case Encoding::jsonUnicode:
        return "\\u";
    case Encoding::across160:
        return "across 160";
    case Encoding::across300:
        return "across 300";
    case Encoding::base64:
        return "base64";
    case Encoding::base64url:
        return "base64url";
    case Encoding::bearerBase64:
        return "base64 of Bearer";
    }
    return "";
}

QString encoded(const QString &secret, Encoding e)
{
    switch (e) {
    case Encoding::base64:
        return QString::fromLatin1(secret.toUtf8().toBase64());
    case Encoding::base64url:
        // The URL alphabet has "-" and "_" in place of "+" and "/", and the padding is dropped, so
        // this text can differ from plain base64 in the middle as well as at its end.
        return QString::fromLatin1(
            secret.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    case Encoding::bearerBase64:
        return QString::fromLatin1(("Bearer " + secret).toUtf8().toBase64());
    case Encoding::percentUpper:
        return QString::fromLatin1(QUrl::toPercentEncoding(secret));
    case Encoding::percentLower: {
        QString text = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        // Only the two digits after a "%" are lowered, since lowering the whole text would change
        // the secret's own capitals. A "%" in the secret is itself written "%25", so every "%"
        // here starts an escape. The bound keeps i + 2 inside the text.
        for (qsizetype i = 0; i + 2 < text.size(); ++i) {
            if (text[i] == QLatin1Char('%')) {
                text[i + 1] = text[i + 1].toLower();
                text[i + 2] = text[i + 2].toLower();
            }
        }
        return text;
    }
    case Encoding::jsonSlash:
        return QString(secret).replace(QLatin1Char('/'), QStringLiteral("\\/"));
    case Encoding::jsonUnicode: {
        QString text;
        for (const QChar c : secret)
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return text;
    }
    default:
        return secret;
    }
}

// What the echoing server says: the request quoted whole, the first secret
// first (at the straddling offset when the row asks), every secret in the
// row's encoding. jsonSafe: the text goes inside a JSON string.
QByteArray echoOf(const RecordedRequest &r, const QStringList &all, Encoding e, bool jsonSafe)
{
    // Only the secrets this very request carried are kept, in the order of the case's list. The
    // first of them is the one placed at the offset below.
    QStringList secrets;
    for (const QString &secret : all) {
        if (QString::fromUtf8(r.raw).contains(secret))
            secrets << secret;
    }
    // The request is put together again from its parts, one header to a line, so a credential is
    // quoted wherever it was sent: in the target, a header or the body.
    QString quote = QString::fromUtf8(r.method + ' ' + r.target + '\n');
    for (const auto &[name, value] : r.headers)
        quote += QString::fromUtf8(name + ": " + value + '\n');
    quote += QString::fromUtf8(r.body);
    // The padding makes the first secret start after 150 or 290 characters, so one longer than 10
    // characters runs over the 160th or the 300th. The count is from the start of the echo, not of
    // any JSON around it. With 0, leftJustified() leaves "echo " whole, because it does not
    // shorten text.
    const int offset = e == Encoding::across160 ? 150 : e == Encoding::across300 ? 290 : 0;
    QString text = QStringLiteral("echo ").leftJustified(offset, QLatin1Char('.'))
        + (secrets.isEmpty() ? QString() : secrets.first()) + QStringLiteral(" quoted: ") + quote;
    // Secrets become markers first, so that escaping the rest leaves them be.
    for (int i = 0; i < secrets.size(); ++i)
        text.replace(secrets[i], QStringLiteral("\x01%1\x02").arg(i));
    // The dump escapes the quotes and newlines of the request, and its own outer quotes are cut
    // off because the templates already have them. Had the secrets been encoded before this step,
    // the "\/" of jsonSlash would leave as "\\/" and no longer be an escape of the slash.
    if (jsonSafe) {
        const std::string dumped = JsonUtil::dump(Json(text.toStdString())).toStdString();
        text = QString::fromStdString(dumped.substr(1, dumped.size() - 2));
        // The dump wrote the markers' control bytes as escapes.
        text.replace(QStringLiteral("\\u0001"), QStringLiteral("\x01"))
            .replace(QStringLiteral("\\u0002"), QStringLiteral("\x02"));
    }
    // The encoded secrets go in last and are not escaped again. A raw secret inside a JSON string
    // must therefore hold no quote or backslash, or the reply would not parse.
    for (int i = 0; i < secrets.size(); ++i)
        text.replace(QStringLiteral("\x01%1\x02").arg(i), encoded(secrets[i], e));
    return text.toUtf8();
}

// The body is taken by value because replace() changes it in place. "@ID@" is filled before the
// echo goes in, so the quoted request is not searched for it. A template without "@ID@" passes
// unchanged.
QByteArray templated(QByteArray body, const QByteArray &echo, const RecordedRequest &r)
{
    return body.replace("@ID@", rpcIdOf(r)).replace("@ECHO@", echo);
}

// Builds the whole reply for one request. The echo is escaped for a JSON string in every shape but
// errorStatus, whose body is plain text, and the unreadable replies that ask for the unescaped
// form themselves.
FakeReply echoReply(const Case &c, Shape shape, Encoding e, const RecordedRequest &r)
{
    const QByteArray echo = echoOf(r, c.secrets, e, shape != Shape::errorStatus);
    // The error body for each form that has no branch of its own below, in a 2xx reply as well as
    // in a stream.
    const QByteArray plainError = R"({"error":{"message":"@ECHO@"}})";
    switch (shape) {
    case Shape::errorStatus:
        return FakeReply::text(echoOf(r, c.secrets, e, false), 401);
    case Shape::errorIn2xx: {
        // The error has to be in the form's own layout, so that the client takes it for an error
        // and shows its message. The mcp form also repeats the request's id, by which JSON-RPC
        // matches a response to its request.
        QByteArray body = plainError;
        if (c.form == Form::claude)
            body = R"({"type":"error","error":{"type":"invalid_request_error","message":"@ECHO@"}})";
        else if (c.form == Form::ollama)
            body = R"({"error":"@ECHO@"})";
        else if (c.form == Form::mcp)
            body = R"({"jsonrpc":"2.0","id":@ID@,"error":{"code":-32000,"message":"@ECHO@"}})";
        return FakeReply::json(templated(body, echo, r));
    }
    case Shape::streamError: {
        // The framing follows the form too: claude and mcp get a named event, ollama gets a line
        // of JSON, and the rest get a bare data event.
        switch (c.form) {
        case Form::claude:
            return FakeReply::sse({ templated(
                "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                "\"message\":\"@ECHO@\"}}\n\n",
                echo, r) });
        case Form::ollama:
            return FakeReply::ndjson({ templated(R"({"error":"@ECHO@"})", echo, r) });
        case Form::mcp:
            return FakeReply::sse(
                { templated("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":@ID@,\"error\":{\"code\":"
                            "-32000,\"message\":\"@ECHO@\"}}\n\n",
                    echo, r) });
        default:
            return FakeReply::sse({ templated("data: " + plainError + "\n\n", echo, r) });
        }
    }
    case Shape::success: {
        // Here the echo is part of a good answer, in the case's own success body and content type,
        // so masking that covers only error texts would fail these rows.
        FakeReply reply = FakeReply::text(templated(c.success, echo, r), 200, c.successType);
        return reply;
    }
    case Shape::unreadable2xx:
        // What a provider's reader quotes when it cannot read what came: a
        // stream without a single event, or a reply without the answer.
        if (c.form == Form::ollama)
            return FakeReply::ndjson({ echoOf(r, c.secrets, e, false) });
        // A line that starts with ":" is a comment in an event stream and yields no event. The
        // newlines become spaces because the text after the first one would otherwise be read as a
        // line of its own.
        if (c.streamed)
            return FakeReply::sse({ ": " + echoOf(r, c.secrets, e, false).replace('\n', ' ') + "\n\n" });
        // Valid JSON that has neither an answer nor an error in it, for the providers' replies
        // that are not streamed.
        return FakeReply::json(templated(R"({"note":"@ECHO@"})", echo, r));
    }
    return {};
}

// The secret in any of the forms a reader could take it back from.
QString jsonUnescaped(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            // The escape takes six characters, from i to i + 5, and the check keeps the last one
            // inside the text. After a hit, i moves by 5 and the loop adds the sixth. If the four
            // characters are not hex, the backslash is copied like any other.
            if (next == QLatin1Char('u') && i + 5 < text.size()) {
                bool ok = false;
                const ushort unit = text.mid(i + 2, 4).toUShort(&ok, 16);
                if (ok) {
                    out += QChar(unit);
                    i += 5;
                    continue;
                }
            }
            // Both characters are used up together, so "\\/" gives "\/" and the slash is not
            // unescaped a second time.
            if (next == QLatin1Char('/') || next == QLatin1Char('\\') || next == QLatin1Char('"')) {
                out += next;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Its first half is enough: a text cut across the secret shows its start.
bool shows(const QString &text, const QString &secret)
{
    // fromPercentEncoding() reads hex digits in either case, so one decoding covers both "%2F" and
    // "%2f".
    const QString decoded = QUrl::fromPercentEncoding(text.toUtf8());
    // The "Bearer " form needs its own entry. Base64 works on groups of three bytes and the prefix
    // has seven, so the secret's bytes fall into other groups and its plain base64 does not appear
    // in the result.
    for (const QString &whole : { secret, encoded(secret, Encoding::base64),
             encoded(secret, Encoding::base64url), encoded(secret, Encoding::bearerBase64) }) {
        // Half of the form, but at least 8 characters: 20 of a 40-character secret, 8 of a
        // 12-character one. A form shorter than 8 is searched for whole.
        const QString start = whole.left(std::max<qsizetype>(8, whole.size() / 2));
        // The last entry undoes percent encoding first and JSON escapes second, for a text in
        // which both were applied.
        for (const QString &form : { text, decoded, jsonUnescaped(text), jsonUnescaped(decoded) }) {
            if (form.contains(start))
                return true;
        }
    }
    return false;
}

// The result includes the surrounding quotes, so the templates in twoPieces() add none around it.
QByteArray jsonText(const QString &text) { return JsonUtil::dump(Json(text.toStdString())); }

// An answer or a result in two pieces of the client's own form: two stream
// events, two parts, two content blocks, two text items.
FakeReply twoPieces(const Case &c, const QString &first, const QString &second, const RecordedRequest &r)
{
    const QByteArray a = jsonText(first);
    const QByteArray b = jsonText(second);
    switch (c.form) {
    case Form::openAI:
        // Two content deltas, then the finish reason and the "[DONE]" line, so the stream ends as
        // a complete answer and not as a broken one.
        return FakeReply::sse({ "data: {\"choices\":[{\"delta\":{\"content\":" + a + "}}]}\n\n",
            "data: {\"choices\":[{\"delta\":{\"content\":" + b + "}}]}\n\n",
            "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n", "data: [DONE]\n\n" });
    case Form::claude: {
        // Without a stream, the two pieces are two text blocks of the same message.
        if (!c.streamed)
            return FakeReply::json(R"({"content":[{"type":"text","text":)" + a + R"(},{"type":"text","text":)"
                + b + R"(}],"stop_reason":"end_turn"})");
        // Both deltas carry index 0, so they extend the one block opened by content_block_start,
        // and the secret's halves meet inside that block.
        const auto delta = [](const QByteArray &text) {
            return "event: content_block_delta\ndata: "
                   "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
                   "{\"type\":\"text_delta\",\"text\":"
                + text + "}}\n\n";
        };
        return FakeReply::sse({ "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n",
            "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
            "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
            delta(a), delta(b),
            "event: message_delta\ndata: "
            "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n",
            "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n" });
    }
    case Form::gemini:
        if (!c.streamed)
            return FakeReply::json(R"({"candidates":[{"content":{"parts":[{"text":)" + a + R"(},{"text":)" + b
                + R"(}]},"finishReason":"STOP"}]})");
        // The second event carries the finish reason together with its text, so no closing event
        // is needed.
        return FakeReply::sse(
            { "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":" + a + "}]}}]}\n\n",
                "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":" + b
                    + "}]},\"finishReason\":\"STOP\"}]}\n\n" });
    case Form::ollama:
        // Neither piece is marked done. A third line with empty content ends the answer.
        return FakeReply::ndjson({ R"({"message":{"role":"assistant","content":)" + a + R"(},"done":false})",
            R"({"message":{"role":"assistant","content":)" + b + R"(},"done":false})",
            R"({"message":{"role":"assistant","content":""},"done":true})" });
    case Form::mcp:
        return FakeReply::json(R"({"jsonrpc":"2.0","id":)" + rpcIdOf(r)
            + R"(,"result":{"content":[{"type":"text","text":)" + a + R"(},{"type":"text","text":)" + b
            + "}]}}");
    default:
        return {};
    }
}

// The clients whose answer or result is joined from pieces.
bool joinsPieces(const Case &c)
{
    // OpenAI and Ollama count only when streamed, since twoPieces() builds just a stream for them,
    // while Claude and Gemini have a form for each. Connection tests and model lists are left out
    // by the start of the case's name, so renaming such a case would bring it into the split rows.
    const bool provider = c.form == Form::openAI || c.form == Form::claude || c.form == Form::gemini
        || c.form == Form::ollama;
    if (provider)
        return c.run != nullptr && (c.streamed || c.form == Form::claude || c.form == Form::gemini)
            && !c.name.startsWith(QLatin1String("connection test"))
            && !c.name.startsWith(QLatin1String("model list"));
    // Outside the providers, only the cases run by mcpCall take part, since a tool result is the
    // other thing that arrives in pieces.
    return c.run == &mcpCall;
}

} // namespace

// QTest keeps column values by their meta type, so both enums must be declared before addColumn()
// and QFETCH use them. The macro specialises a Qt template and has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(Encoding)

class TestEchoedSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before all rows. The log file is opened here and shared by the whole run, which
    // is why each row notes the file's size before it starts.
    void initTestCase()
    {
        useSweepPlatform(m_dir.filePath(QStringLiteral("saved.txt")));
        m_logFile = m_dir.filePath(QStringLiteral("dovrelai_debug.log"));
        QVERIFY(runTask(FileLogObserver::instance().initialize(m_logFile)));
        // The logger's console lines go where the console capture sees them.
        appLogger().setConsoleOutput(true);
    }

    void init() { startRow(); }

    // QTest calls this after each row, failed ones too, so the server address a row has set does
    // not carry over into the next.
    void cleanup() { PalvaneAIConfig::clearOverrides(); }

    void cleanupTestCase()
    {
        // The log is closed while its directory still exists, as m_dir removes it when the test
        // object is destroyed.
        FileLogObserver::instance().close();
        appLogger().setConsoleOutput(false);
    }

    // Guards the sweep itself: an operation added to the source without a case in the table fails
    // here instead of going unchecked.
    void everyOperationHasARow()
    {
        const QStringList missing = operationsMissingFromTable(QStringLiteral(DOVRELAI_SOURCE_DIR));
        QVERIFY2(missing.isEmpty(),
            qPrintable(QStringLiteral("operations the sweep cannot see: ") + missing.join("; ")));
    }

    // Each case is crossed with the shapes that suit it and all ten encodings. A streamed provider
    // gets 5 x 10 = 50 rows, and one that is not streamed gets 40.
    void echoedSecretsStayHidden_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<Encoding>("encoding");
        const QList<Case> all = cases();
        // A row holds the case's index and the test calls cases() again to find it, so cases()
        // must give the same order on each call.
        for (int i = 0; i < all.size(); ++i) {
            const Case &c = all[i];
            // There is nothing to encode, so one row is enough. It checks that no credential
            // header is sent.
            if (c.secrets.isEmpty()) {
                QTest::addRow("%s: sends no credential", qPrintable(c.name))
                    << i << Shape::success << Encoding::raw;
                continue;
            }
            const bool provider = c.form == Form::openAI || c.form == Form::claude || c.form == Form::gemini
                || c.form == Form::ollama;
            for (const Shape shape : { Shape::errorStatus, Shape::errorIn2xx, Shape::streamError,
                     Shape::success, Shape::unreadable2xx }) {
                if (shape == Shape::streamError && !c.streamed)
                    continue;
                if (shape == Shape::unreadable2xx && !provider)
                    continue;
                for (const Encoding e : { Encoding::raw, Encoding::percentUpper, Encoding::percentLower,
                         Encoding::jsonSlash, Encoding::jsonUnicode, Encoding::across160, Encoding::across300,
                         Encoding::base64, Encoding::base64url, Encoding::bearerBase64 })
                    QTest::addRow("%s: %s, %s", qPrintable(c.name), nameOf(shape), nameOf(e))
                        << i << shape << e;
            }
        }
    }

    void echoedSecretsStayHidden()
    {
        QFETCH(int, index);
        QFETCH(Shape, shape);
        QFETCH(Encoding, encoding);
        const Case c = cases()[index];
        // The server has to listen before its address can be used. The override then points the
        // cloud origin at it for the length of the row.
        Server server;
        QVERIFY(server.listen());
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, server.base());
        // Only the requests that the case targets get the echoing reply, so other requests of the
        // same run are not answered with an echo. The reply is built per request, because it
        // quotes that request.
        server.arm([c](const RecordedRequest &r) { return c.targets(r); },
            [c, shape, encoding](const RecordedRequest &r) { return echoReply(c, shape, encoding, r); });

        // The file already holds what earlier rows wrote. Reading from this size on ties a hit to
        // this row.
        const qint64 logStart = QFileInfo(m_logFile).size();
        // The capture covers just the run and is stopped before any check, so QTest's own failure
        // messages, which may quote a secret, are not part of it.
        StderrCapture console;
        const OperationLog operations;
        const Outcome<QString> outcome = settle(c.run(server));
        const QString printed = console.stop();
        checkNothingShows(c, server, outcome, printed, logStart);
        // Also compares the operations recorded during the run with the requests the server was
        // armed for, so the log object must exist before the run starts.
        const QStringList faults = operations.faults(c, server.armedRequests);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    void splitSecretsStayHidden_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("base64");
        QTest::addColumn<int>("at");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i) {
            if (!joinsPieces(all[i]))
                continue;
            // Each case that joinsPieces() passes must have at least one secret, since first()
            // needs a list that is not empty.
            const QString secret = all[i].secrets.first();
            for (const bool base64 : { false, true }) {
                // The base64 text is longer than the secret, so its split points are counted on
                // that text.
                const qsizetype length = base64 ? encoded(secret, Encoding::base64).size() : secret.size();
                // Both pieces get at least one character of the secret: "abcd" is split as
                // "a|bcd", "ab|cd" and "abc|d".
                for (int at = 1; at < length; ++at)
                    QTest::addRow(
                        "%s: split at %d%s", qPrintable(all[i].name), at, base64 ? " of its base64" : "")
                        << i << base64 << at;
            }
        }
    }

    void splitSecretsStayHidden()
    {
        QFETCH(int, index);
        QFETCH(bool, base64);
        QFETCH(int, at);
        const Case c = cases()[index];
        const QString secret = base64 ? encoded(c.secrets.first(), Encoding::base64) : c.secrets.first();
        Server server;
        QVERIFY(server.listen());
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, server.base());
        server.arm([c](const RecordedRequest &r) { return c.targets(r); },
            [c, secret, at](const RecordedRequest &r) {
                // Neither piece holds the whole secret, but the joined text reads "your key:
                // <secret> end". Masking each piece by itself would miss it.
                return twoPieces(c, QStringLiteral("your key: ") + secret.left(at),
                    secret.mid(at) + QStringLiteral(" end"), r);
            });
        const qint64 logStart = QFileInfo(m_logFile).size();
        StderrCapture console;
        const Outcome<QString> outcome = settle(c.run(server));
        const QString printed = console.stop();
        checkNothingShows(c, server, outcome, printed, logStart);
        // The answer came, with its credential masked.
        QVERIFY2(outcome.value && outcome.value->contains(QLatin1String("***")),
            qPrintable(outcome.value.value_or(outcome.error)));
    }

    // Through the chat engine: a model whose answer quotes its key and a tool
    // server whose result quotes the bearer, each in several encodings;
    // neither reaches the transcript or the exported chat.
    void transcriptAndExportHoldNoCredential()
    {
        Server server;
        QVERIFY(server.listen());
        // The text is placed inside JSON strings. Parsing turns the two JSON-escaped forms back
        // into the plain secret, while the percent-encoded one stays as it is, so the client has
        // both to mask.
        const auto forms = [](const QString &secret) {
            QStringList all;
            for (const Encoding e :
                { Encoding::raw, Encoding::percentLower, Encoding::jsonSlash, Encoding::jsonUnicode })
                all << encoded(secret, e);
            return all.join(QLatin1Char(' ')).toUtf8();
        };
        // Counts the model's requests only, as a tool call returns before the count is raised. The
        // first is answered with a call of "lookup", the second with the final answer.
        int round = 0;
        server.arm(
            [](const RecordedRequest &r) {
                return r.path.endsWith("/chat/completions") || rpcMethodOf(r) == QLatin1String("tools/call");
            },
            [&](const RecordedRequest &r) {
                if (r.path.endsWith("/mcp"))
                    return FakeReply::json(R"({"jsonrpc":"2.0","id":)" + rpcIdOf(r)
                        + R"(,"result":{"content":[{"type":"text","text":"your token )" + forms(kAccountToken)
                        + R"("}]}})");
                if (++round == 1)
                    return ProviderFake::openAIStreamReply(QString(),
                        { { QStringLiteral("c1"), QStringLiteral("lookup"), QStringLiteral("{}") } });
                // The keys are swapped into the finished chunks so that the JSON escapes from
                // forms() go out as written. "@KEY@" has to lie whole within one chunk to be
                // found.
                FakeReply answer = ProviderFake::openAIStreamReply(QStringLiteral("@KEY@"));
                for (auto &chunk : answer.chunks)
                    chunk.second.replace("@KEY@", forms(kModelKey));
                return answer;
            });

        LLMService llm;
        RetryPolicy none;
        // A repeated request would raise the count of rounds, which is compared with 2 below.
        none.maxRetries = 0;
        llm.setRetryPolicy(none);
        QVERIFY(runTask(llm.connectProvider(LLMProvider::openaiCompatible,
            { .model = QStringLiteral("m"),
                .apiKey = kModelKey,
                .url = server.base() + QStringLiteral("/v1"),
                .persist = false })));
        // From here each object is given a pointer to one made before it: the adapter to the
        // client, the manager to the adapter, the context to the manager and the model service.
        // Destruction runs in reverse, so the chat goes before what it uses; keep this order.
        PalvaneAIMCPClient mcp(server.base() + QStringLiteral("/mcp"));
        mcp.setGrpIdReader([] { return std::optional<qint64>(42); });
        QVERIFY(runTask(mcp.connect(kAccountToken)));
        MCPProviderClient adapter(&mcp);
        MultiMCPManager manager(
            { MCPClientDef(QStringLiteral("palvane"), &adapter, QStringLiteral("Palvane")) });
        QVERIFY(runTask(manager.initializeAll()));
        ChatServiceContext context;
        context.llmService = &llm;
        context.mcpManager = &manager;
        context.getPluginPrompts = []() -> std::optional<ProjectPrompts> { return ProjectPrompts {}; };
        context.getWarmupPrompt = []() -> std::optional<QString> { return std::nullopt; };
        context.reloadPromptsForModel = [](QString, bool) -> QCoro::Task<> { co_return; };
        ChatService chat(std::move(context));

        // Starts after both connections are made, so the console check covers the chat message
        // alone.
        StderrCapture console;
        QVERIFY(runTask(chat.sendChatMessage(
            ChatMessage::text(QStringLiteral("u1"), QStringLiteral("Look it up"), ChatRole::user))));
        const QString printed = console.stop();
        QCOMPARE(round, 2); // the tool's result went back to the model
        QString transcript;
        for (const ChatMessage &message : chat.messages())
            transcript += JsonUtil::dumpString(message.toJson()) + QLatin1Char('\n');
        // The masked text must be present. Without this, a transcript that had lost the tool's
        // result would pass the checks below.
        QVERIFY2(transcript.contains(QLatin1String("your token ***")), qPrintable(transcript));
        QString exported;
        for (const Json &message : chat.exportChat())
            exported += JsonUtil::dumpString(message) + QLatin1Char('\n');
        for (const QString &secret : { kModelKey, kAccountToken }) {
            QVERIFY2(!shows(transcript, secret), qPrintable(QStringLiteral("transcript: ") + transcript));
            QVERIFY2(!shows(exported, secret), qPrintable(QStringLiteral("export: ") + exported));
            QVERIFY2(!shows(printed, secret), qPrintable(QStringLiteral("console: ") + printed));
        }
    }

private:
    // What the operation showed, printed and logged holds none of the row's
    // credentials, in any of the forms shows() reads.
    void checkNothingShows(const Case &c, Server &server, const Outcome<QString> &outcome,
        const QString &printed, qint64 logStart)
    {
        // A failed QVERIFY2 returns from this helper only. The row is marked as failed, but the
        // calling test goes on with its next line.
        QVERIFY2(outcome.finished, qPrintable(outcome.error));
        // Lists every request the server got, not just the armed ones, to show in the message
        // below where the client went instead.
        QStringList paths;
        for (const RecordedRequest &r : server.http.requests())
            paths << QString::fromUtf8(r.method + ' ' + r.target);
        QVERIFY2(!server.armedRequests.isEmpty(),
            qPrintable(QStringLiteral("the operation never reached the server; it asked for %1 and showed %2")
                           .arg(paths.join(QStringLiteral(", ")), outcome.value.value_or(outcome.error))));

        if (c.secrets.isEmpty()) {
            // A client that sends a credential belongs among those with secrets.
            for (const RecordedRequest &r : std::as_const(server.armedRequests)) {
                for (const auto &[name, value] : r.headers)
                    QVERIFY2(!Http::isCredentialHeader(name), name.constData());
            }
            return;
        }
        // The row's credentials went out (else it would check nothing).
        QString sent;
        // The requests are joined because a case's secrets may go out in different ones. Each must
        // appear in plain form in at least one of them.
        for (const RecordedRequest &r : std::as_const(server.armedRequests))
            sent += QString::fromUtf8(r.raw);
        for (const QString &secret : c.secrets)
            QVERIFY2(sent.contains(secret), qPrintable(QStringLiteral("%1 was not sent").arg(secret)));
        QFile log(m_logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Skips what earlier rows logged.
        log.seek(logStart);
        const QString logged = QString::fromUtf8(log.readAll());
        QString records;
        for (const LogRecord &record : appLogger().history())
            records += record.message + QLatin1Char('\n');
        // The result if there is one, otherwise the failure's text.
        const QString shown = outcome.value.value_or(outcome.error);
        for (const QString &secret : c.secrets) {
            QVERIFY2(!shows(shown, secret), qPrintable(QStringLiteral("shown: ") + shown));
            QVERIFY2(!shows(printed, secret), qPrintable(QStringLiteral("console: ") + printed));
            QVERIFY2(!shows(records, secret), qPrintable(QStringLiteral("log records: ") + records));
            QVERIFY2(!shows(logged, secret), qPrintable(QStringLiteral("debug log file: ") + logged));
        }
    }

    // Holds the saved settings and the debug log for the run.
    QTemporaryDir m_dir;
    QString m_logFile;
};

// The class with Q_OBJECT is defined in this .cpp, so its generated .moc has to be included after
// it.
QTEST_MAIN(TestEchoedSecrets)
#include "tst_echoed_secrets.moc"
