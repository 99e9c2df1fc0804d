#pragma once

#include "llm/provider_client.h"

#include <QStringList>

// A connection to the Gemini API (v1beta). The key travels in the
// "x-goog-api-key" header, never in the URL, so no address shows it.
class GeminiClient final : public ProviderClient
{
public:
    static constexpr const char *ApiVersion = "v1beta";

    explicit GeminiClient(ProviderClientOptions options);

    // POST /v1beta/models/{model}:generateContent; the decoded reply.
    QCoro::Task<Json> generateContent(QString model, Json body, std::chrono::milliseconds budget = {});
    // POST …:streamGenerateContent?alt=sse; onChunk gets each decoded reply
    // chunk. A stream whose chunks never give a finish reason (or a block
    // reason for the prompt) ends with ProviderError as cut off. A plain reply
    // instead of a stream comes as the one chunk it is.
    QCoro::Task<> streamGenerateContent(QString model, Json body,
        std::function<void(const Json &chunk)> onChunk, std::chrono::milliseconds budget = {});
    // GET /v1beta/models, all pages: the model names without "models/".
    QCoro::Task<QStringList> listModels(std::chrono::milliseconds budget = {});

    // The text of the first candidate: its text parts joined, thoughts left out.
    static QString responseText(const Json &reply);
    // The model's path segment, percent-encoded so a name cannot change the
    // path; throws ProviderError for a name that cannot be one segment.
    static QString modelPath(const QString &model);

protected:
    void addHeaders(HttpRequest &request) const override;
    std::pair<QString, QString> parseError(const Json &body) const override;
};
