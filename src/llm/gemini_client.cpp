/*
 * Sends Gemini's generate, stream and model-list requests through the helpers of ProviderClient
 * and picks the useful parts out of the replies. Both generate calls build their path with
 * modelPath, so a bad model name fails before anything is sent. The class adds no fields to its
 * base: the progress of a stream is kept in locals of the streaming coroutine, next to the handler
 * that updates them. That handler decides when an answer is complete, and a stream that closes
 * earlier is an error even if its text was already delivered.
 */
#include "llm/gemini_client.h"
#include "core/run_aside.h"

#include "core/operations.h"
#include "core/stream_parsers.h"

#include <QUrl>

GeminiClient::GeminiClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("Gemini"), std::move(options))
{
}

void GeminiClient::addHeaders(HttpRequest &request) const
{
    request.header("Accept", "application/json");
    request.header("x-goog-api-key", apiKey().toUtf8());
}

std::pair<QString, QString> GeminiClient::parseError(const Json &body) const
{
    auto [code, message] = ProviderClient::parseError(body);
    // The reason ("API_KEY_INVALID") says more than the status; keep both.
    const Json &error = body.is_object() && body.contains("error") ? body["error"] : Json();
    // Each level is checked for its type first, because an error body can come in any form and
    // reading it must not raise a second failure.
    if (error.is_object() && error.contains("details") && error["details"].is_array()) {
        for (const Json &detail : error["details"]) {
            const QString reason = JsonUtil::string(detail, "reason");
            // Reasons are appended to the base class's code: "A" with the reasons "B" and "C"
            // becomes "A, B, C", and an empty code gives "B, C" without a leading comma.
            if (!reason.isEmpty())
                code += (code.isEmpty() ? QString() : QStringLiteral(", ")) + reason;
        }
    }
    return { code, message };
}

QString GeminiClient::modelPath(const QString &model)
{
    QString name = model;
    // Both spellings are accepted: "models/abc" and "abc" give /v1beta/models/abc. The 7 is the
    // length of "models/".
    if (name.startsWith(QLatin1String("models/")))
        name = name.mid(7);
    const std::optional<QString> segment = Http::pathSegment(name);
    if (!segment)
        throw ProviderError(QStringLiteral("No Gemini model named \"%1\"").arg(name));
    return QStringLiteral("/%1/models/").arg(QLatin1String(ApiVersion)) + *segment;
}

QString GeminiClient::responseText(const Json &reply)
{
    const auto candidates = reply.find("candidates");
    // An absent or oddly formed part of the reply gives an empty string, not an exception, so
    // callers cannot tell a blocked answer from an empty one by this text.
    if (candidates == reply.end() || !candidates->is_array() || candidates->empty())
        return {};
    const Json &first = candidates->front();
    if (!first.is_object() || !first.contains("content") || !first["content"].is_object())
        return {};
    const Json &content = first["content"];
    const auto parts = content.find("parts");
    if (parts == content.end() || !parts->is_array())
        return {};
    QString text;
    for (const Json &part : *parts) {
        // A part is skipped only when "thought" is exactly true; one with "thought" set to false
        // still counts as text.
        if (!part.is_object() || (part.contains("thought") && part["thought"] == true))
            continue;
        text += JsonUtil::string(part, "text");
    }
    return text;
}

QCoro::Task<Json> GeminiClient::generateContent(QString model, Json body, std::chrono::milliseconds budget)
{
    co_return co_await requestJson(Operation::GeminiGenerate, "POST",
        modelPath(model) + QStringLiteral(":generateContent"), std::move(body), budget);
}

namespace {

// A chunk that closes the answer: a candidate with its finish reason, or the
// prompt's block reason (then no candidate follows).
bool endsAnswer(const Json &chunk)
{
    if (!chunk.is_object())
        return false;
    if (const auto candidates = chunk.find("candidates");
        candidates != chunk.end() && candidates->is_array()) {
        for (const Json &candidate : *candidates) {
            // For a candidate that is not an object both sides of the next check are end(), so it
            // is passed over. An empty finish reason does not close the answer either.
            const auto reason = candidate.is_object() ? candidate.find("finishReason") : candidate.end();
            if (reason != candidate.end() && reason->is_string()
                && !reason->get_ref<const std::string &>().empty())
                return true;
        }
    }
    const auto feedback = chunk.find("promptFeedback");
    return feedback != chunk.end() && feedback->is_object() && feedback->contains("blockReason");
}

} // namespace

QCoro::Task<> GeminiClient::streamGenerateContent(QString model, Json body,
    std::function<void(const Json &chunk)> onChunk, std::chrono::milliseconds budget)
{
    bool ended = false;
    bool begun = false; // a chunk was handed on
    // Returns true to go on reading and false to stop. It captures the two flags by reference,
    // which works because they live in the coroutine frame while the stream is awaited.
    const auto handle = [&](const SseEvent &event) {
        // Events without data carry no JSON, so they are skipped instead of being reported as
        // unreadable.
        if (event.data.trimmed().isEmpty())
            return true;
        const Json chunk = JsonUtil::parse(event.data);
        if (chunk.is_discarded()) {
            const QString what
                = scrub(QStringLiteral("Unreadable stream chunk from Gemini: ") + bodyPreview(event.data));
            // After chunks that were read, the stream itself broke.
            throw ProviderError::unreadable(what, begun);
        }
        // Tested before the chunk is handed on, so onChunk does not see an error object as if it
        // were part of the answer.
        if (chunk.is_object() && chunk.contains("error"))
            throw streamError(chunk);
        // Set before onChunk but acted on after it, so the finishing chunk, which may carry the
        // last text, is still delivered.
        ended = ended || endsAnswer(chunk);
        onChunk(chunk);
        begun = true;
        // The answer is whole at its finishing chunk, whatever becomes of the connection.
        return !ended;
    };
    // The body is moved out here and must not be read afterwards; only its serialized bytes go on
    // to the request.
    const QFuture<QByteArray> writing = dumpAside(std::move(body));
    QByteArray bytes = co_await writing;
    const std::optional<Json> plain = co_await streamItems<SseParser>(Operation::GeminiGenerateStream,
        modelPath(model) + QStringLiteral(":streamGenerateContent?alt=sse"), std::move(bytes), handle,
        budget);
    // Set when the server sent one JSON reply in place of a stream. It has not passed through the
    // handler, so the error check is made again here.
    if (plain) {
        if (plain->contains("error"))
            throw streamError(*plain);
        if (!plain->contains("candidates") && !plain->contains("promptFeedback"))
            throw ProviderError(scrub(QStringLiteral("Unreadable answer from Gemini: a JSON reply without "
                                                     "\"candidates\": ")
                + bodyPreview(JsonUtil::dump(*plain))));
        // The plain reply has the form of a stream chunk.
        onChunk(*plain);
        co_return;
    }
    // Two text chunks followed by a close, with no finish reason, end here: onChunk has had both,
    // and the caller still learns that the answer is incomplete.
    if (!ended)
        throw ProviderError::cutOff(QStringLiteral("the stream ended without a finish reason"));
}

QCoro::Task<QStringList> GeminiClient::listModels(std::chrono::milliseconds budget)
{
    QStringList names;
    QString pageToken;
    // A bounded walk: a server that keeps handing out tokens cannot loop us forever.
    for (int page = 0; page < 50; ++page) {
        // With 1000 names asked for per page and 50 pages at most, the walk covers up to 50,000
        // models if the server fills its pages. Reaching the limit returns the names so far
        // without an error.
        QString path = QStringLiteral("/%1/models?pageSize=1000").arg(QLatin1String(ApiVersion));
        // The token is opaque text from the server; unencoded, a "+", "&" or "=" in it could
        // change the query.
        if (!pageToken.isEmpty())
            path += QStringLiteral("&pageToken=") + QString::fromLatin1(QUrl::toPercentEncoding(pageToken));
        // The budget is given anew to each page, so it does not limit the whole walk. A page that
        // fails throws, and the names gathered before it are dropped.
        const Json reply = co_await requestJson(Operation::GeminiModels, "GET", path, nullptr, budget);
        const auto models = reply.find("models");
        if (models != reply.end() && models->is_array()) {
            for (const Json &model : *models) {
                QString name = JsonUtil::string(model, "name");
                if (name.startsWith(QLatin1String("models/")))
                    name = name.mid(7);
                if (!name.isEmpty())
                    names << name;
            }
        }
        // A missing token reads as empty and ends the loop, which makes a one-page reply finish
        // after a single request.
        pageToken = JsonUtil::string(reply, "nextPageToken");
        if (pageToken.isEmpty())
            break;
    }
    co_return names;
}
