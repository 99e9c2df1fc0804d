/*
 * Speaks the chat-completions protocol through the shared request code of ProviderClient, for
 * whole and for streamed replies. A streamed chat passes each server-sent event through one
 * handler, which decodes it, raises errors and notes whether the answer was finished. A server
 * that answers with one plain JSON document instead has it reshaped into a single event, so the
 * caller's callback reads just one format.
 */
#include "llm/openai_client.h"
#include "core/run_aside.h"

#include "core/operations.h"
#include "core/stream_parsers.h"

OpenAIClient::OpenAIClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("OpenAI-protocol"), [&options] {
        // A transport given by the caller is used as it is, without the compatibility layer around
        // it.
        if (!options.http)
            options.http = std::make_unique<OpenAICompatHttpClient>(std::make_unique<DefaultHttpClient>());
        return std::move(options);
    }())
{
}

void OpenAIClient::addHeaders(HttpRequest &request) const
{
    request.header("Accept", "application/json");
    request.header("Authorization", "Bearer " + apiKey().toUtf8());
}

QCoro::Task<Json> OpenAIClient::createChatCompletion(Json body, std::chrono::milliseconds budget)
{
    co_return co_await requestJson(
        Operation::OpenAIChat, "POST", QStringLiteral("/chat/completions"), std::move(body), budget);
}

namespace {

// A whole chat-completions reply as the one stream event it amounts to: the
// message becomes the first choice's delta, each call numbered by position.
Json asStreamEvent(const Json &reply, const ProviderClient &client)
{
    // On a reply that is not an object, find gives end(), so such a reply fails here as well.
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        throw ProviderError(client.scrub(QStringLiteral("The server's reply has no choices: ")
            + client.bodyPreview(JsonUtil::dump(reply))));
    const Json &choice = choices->front();
    Json delta = JsonUtil::member(choice, "message");
    // A missing or null message still yields an event, with an empty delta, so the finish reason
    // reaches the caller.
    if (!delta.is_object())
        delta = Json::object();
    if (const auto calls = delta.find("tool_calls"); calls != delta.end() && calls->is_array()) {
        int index = 0;
        for (Json &call : *calls) {
            if (!call.is_object())
                continue;
            // Entries that are not objects take no number: for an object, a null and an object,
            // the calls get 0 and 1. An index the server sent is overwritten.
            call["index"] = index++;
            // Some servers send the arguments as an object instead of text.
            if (const auto function = call.find("function");
                function != call.end() && function->is_object()) {
                const auto arguments = function->find("arguments");
                if (arguments != function->end() && arguments->is_object())
                    *arguments = JsonUtil::dumpString(*arguments).toStdString();
            }
        }
    }
    // The copy keeps the reply's other top-level fields; only "choices" is replaced, and choices
    // after the first are dropped.
    Json event = reply;
    event["choices"] = Json::array({ Json { { "index", 0 }, { "delta", delta },
        { "finish_reason", JsonUtil::member(choice, "finish_reason") } } });
    return event;
}

// True when at least one choice has a finish reason that is non-empty text; null, as sent while an
// answer is still growing, does not count.
bool hasFinishReason(const Json &event)
{
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array())
        return false;
    for (const Json &choice : *choices) {
        const auto finish = choice.is_object() ? choice.find("finish_reason") : choice.end();
        if (finish != choice.end() && finish->is_string() && !finish->get_ref<const std::string &>().empty())
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<> OpenAIClient::streamChatCompletion(
    Json body, std::function<void(const Json &event)> onEvent, std::chrono::milliseconds budget)
{
    body["stream"] = true;
    // "[DONE]" ends a stream; a finish reason already says the answer is whole.
    bool ended = false;
    bool begun = false; // an event was handed on
    const auto handle = [&](const SseEvent &event) {
        const QByteArray data = event.data.trimmed();
        // An event without data is passed over and the reading goes on.
        if (data.isEmpty())
            return true;
        // Compared before decoding, because this marker is not valid JSON and would otherwise be
        // reported as unreadable.
        if (data == "[DONE]") {
            ended = true;
            return false;
        }
        const Json decoded = JsonUtil::parse(data);
        if (decoded.is_discarded()) {
            const QString what
                = scrub(QStringLiteral("Unreadable stream event from the server: ") + bodyPreview(data));
            // After events that were read, the stream itself broke.
            throw ProviderError::unreadable(what, begun);
        }
        if (decoded.is_object() && decoded.contains("error"))
            throw ProviderError(
                scrub(QStringLiteral("Stream error: ") + JsonUtil::dumpString(decoded["error"])));
        // A finish reason does not stop the reading, unlike "[DONE]": events that follow it, such
        // as one with token usage, still reach the caller.
        ended = ended || hasFinishReason(decoded);
        onEvent(decoded);
        begun = true;
        return true;
    };
    const QFuture<QByteArray> writing = dumpAside(std::move(body));
    // The handler refers to locals of this coroutine; they stay alive because the stream is
    // awaited here to its end.
    QByteArray bytes = co_await writing;
    const std::optional<Json> plain = co_await streamItems<SseParser>(
        Operation::OpenAIChatStream, QStringLiteral("/chat/completions"), std::move(bytes), handle, budget);
    // Set when the reply was a plain document. It returns before the check for an end, since a
    // whole reply carries no "[DONE]".
    if (plain) {
        if (plain->contains("error"))
            throw ProviderError(
                scrub(QStringLiteral("Stream error: ") + JsonUtil::dumpString((*plain)["error"])));
        onEvent(asStreamEvent(*plain, *this));
        co_return;
    }
    if (!ended)
        throw ProviderError::cutOff(QStringLiteral("the stream ended without \"[DONE]\""));
}

QCoro::Task<QStringList> OpenAIClient::listModels(std::chrono::milliseconds budget)
{
    const Json reply
        = co_await requestJson(Operation::OpenAIModels, "GET", QStringLiteral("/models"), nullptr, budget);
    co_return namesIn(reply, "data", "id", QStringLiteral("the server"));
}
