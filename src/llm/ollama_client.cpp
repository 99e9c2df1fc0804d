/*
 * Sends chat and model-list requests to an Ollama server through the shared request code of
 * ProviderClient. The constructor reduces the base URL to the server root, so that each call can
 * add its own "/api/..." path. A streamed chat is read line by line: each line is decoded, checked
 * for an error, searched for the end mark and then given to the caller. Error bodies and error
 * lines go through the same parseError, so both yield the same codes.
 */
#include "llm/ollama_client.h"
#include "core/run_aside.h"

#include "core/operations.h"
#include "core/stream_parsers.h"

QString OllamaClient::serverRoot(const QString &baseUrl)
{
    QString root = baseUrl.trimmed();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.endsWith(QLatin1String("/api")))
        root.chop(4);
    return root;
}

OllamaClient::OllamaClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("Ollama"), [&options] {
        // Runs before the base class is built, so it may use only the static serverRoot and no
        // member.
        options.baseUrl = serverRoot(options.baseUrl);
        return std::move(options);
    }())
{
}

void OllamaClient::addHeaders(HttpRequest &request) const
{
    request.header("Accept", "application/json");
    if (!apiKey().isEmpty())
        request.header("Authorization", "Bearer " + apiKey().toUtf8());
}

std::pair<QString, QString> OllamaClient::parseError(const Json &body) const
{
    auto [code, message] = ProviderClient::parseError(body);
    // A code the base class found is kept; only a missing one is filled in from the message text.
    if (code.isEmpty() && message.contains(QLatin1String("does not support tools"), Qt::CaseInsensitive))
        code = QString::fromLatin1(ToolsUnsupported);
    return { code, message };
}

QCoro::Task<Json> OllamaClient::chat(Json body, std::chrono::milliseconds budget)
{
    body["stream"] = false;
    co_return co_await requestJson(
        Operation::OllamaChat, "POST", QStringLiteral("/api/chat"), std::move(body), budget);
}

QCoro::Task<> OllamaClient::streamChat(
    Json body, std::function<void(const Json &line)> onLine, std::chrono::milliseconds budget)
{
    body["stream"] = true;
    bool ended = false;
    bool begun = false; // a line was handed on
    const auto handle = [&](const QByteArray &line) {
        const Json decoded = JsonUtil::parse(line);
        if (decoded.is_discarded()) {
            const QString what = scrub(
                QStringLiteral("Unreadable stream line from the Ollama server: ") + bodyPreview(line));
            // After lines that were read, the stream itself broke.
            throw ProviderError::unreadable(what, begun);
        }
        if (decoded.is_object() && decoded.contains("error")) {
            const auto [code, message] = parseError(decoded);
            throw ProviderError(scrub(QStringLiteral("Stream error: ") + message), 0, code);
        }
        if (decoded.is_object()) {
            const auto done = decoded.find("done");
            // Only a boolean true counts, and once set it stays set.
            ended = ended || (done != decoded.end() && done->is_boolean() && done->get<bool>());
        }
        // The "done" line is handed on too, before the return value below stops the reading.
        onLine(decoded);
        begun = true;
        // The answer is whole at its "done" line, whatever becomes of the connection.
        return !ended;
    };
    // A plain reply is a line of its own and is read as one; a body without
    // any line fails inside as cut off.
    const QFuture<QByteArray> writing = dumpAside(std::move(body));
    QByteArray bytes = co_await writing;
    co_await streamItems<LineSplitter>(
        Operation::OllamaChatStream, QStringLiteral("/api/chat"), std::move(bytes), handle, budget);
    if (!ended)
        throw ProviderError::cutOff(QStringLiteral("the stream ended without a line saying \"done\""));
}

QCoro::Task<QStringList> OllamaClient::listModels(std::chrono::milliseconds budget)
{
    const Json reply
        = co_await requestJson(Operation::OllamaTags, "GET", QStringLiteral("/api/tags"), nullptr, budget);
    co_return namesIn(reply, "models", "name", QStringLiteral("the Ollama server"));
}
