#pragma once

#include "llm/provider_client.h"

#include <QStringList>

// A connection to a local-model server of the Ollama API. The base URL may be
// given with or without its "/api" path; both reach "/api/chat" and "/api/tags".
class OllamaClient final : public ProviderClient
{
public:
    // With an empty key no Authorization header is sent.
    explicit OllamaClient(ProviderClientOptions options);

    // POST /api/chat with "stream": false; the decoded reply.
    QCoro::Task<Json> chat(Json body, std::chrono::milliseconds budget = {});
    // POST /api/chat with "stream": true; onLine gets each decoded NDJSON line.
    // A line with "error" ends the stream with ProviderError, and so does a
    // stream without a line that says "done" (cut off).
    QCoro::Task<> streamChat(
        Json body, std::function<void(const Json &line)> onLine, std::chrono::milliseconds budget = {});
    // GET /api/tags: the model names in the server's order, without empty ones.
    QCoro::Task<QStringList> listModels(std::chrono::milliseconds budget = {});

    // The server root: the base URL without trailing "/" and "/api".
    static QString serverRoot(const QString &baseUrl);

    // The code of an error whose "error" field says that the model takes no
    // tool declarations (HTTP 400, or an error line of the stream).
    static constexpr const char *ToolsUnsupported = "tools_unsupported";

protected:
    void addHeaders(HttpRequest &request) const override;
    // The "error" field as the message; ToolsUnsupported as the code when it
    // says so.
    std::pair<QString, QString> parseError(const Json &body) const override;
};
