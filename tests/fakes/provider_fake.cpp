/*
 * Imitates the model lists and chat endpoints of OpenAI, Anthropic, Gemini and Ollama, plus a
 * price catalogue, on one local server. A chat request passes the key and request checks, then its
 * model name selects an Outcome. fixedReply() settles the outcomes that look alike on each
 * protocol; otherwise the handler writes its protocol's events and, for most streams, lets
 * shapedStream() pace, cut or misframe them. The stream replies at the end are built apart from
 * this, from a text and tool calls passed in.
 */
#include "fakes/provider_fake.h"

#include <QUrlQuery>

#include <optional>

namespace {

// OpenAI shows a wrong key with its middle masked.
QString maskedKey(const QByteArray &key)
{
    const QString k = QString::fromUtf8(key);
    // At eight characters the pattern below would hide just one, so short keys are masked whole.
    if (k.size() <= 8)
        return QStringLiteral("***");
    // Three characters stay in front and four at the end, with the length kept: a key of 12 shows
    // 3, then 5 stars, then 4.
    return k.left(3) + QString(k.size() - 7, QLatin1Char('*')) + k.right(4);
}

// The second line end makes the blank line that closes an event; without it a reader would keep
// waiting for more fields. The name is for protocols that label their events, and lineEnd lets a
// caller write "\r\n" instead.
QByteArray sseEvent(const Json &data, const char *name = nullptr, const char *lineEnd = "\n")
{
    QByteArray out;
    if (name)
        out += QByteArray("event: ") + name + lineEnd;
    out += "data: " + JsonUtil::dump(data) + lineEnd + lineEnd;
    return out;
}

// Splits a text into a few pieces, as a streamed answer arrives.
QStringList pieces(const QString &text, int count = 3)
{
    QStringList out;
    // Keeps the division below from meeting a zero or negative count.
    count = qMax(1, count);
    // Rounds up, so there are at most count pieces: 10 characters in 3 give a step of 4 and pieces
    // of 4, 4 and 2, while 4 characters give just two pieces of 2. An empty text gives no pieces.
    const int step = qMax(1, int(text.size() + count - 1) / count);
    for (int i = 0; i < text.size(); i += step)
        out << text.mid(i, step);
    return out;
}

// The events with the outcome's bad bytes in place of each U+E000.
QList<QByteArray> withBadBytes(QList<QByteArray> events, const ProviderFake::Outcome &outcome)
{
    // Works on the encoded events, because bytes that are not valid UTF-8 could not pass through a
    // QString or the JSON writer. The three bytes searched for are U+E000 in UTF-8.
    if (!outcome.badBytes.isEmpty()) {
        for (QByteArray &event : events)
            event.replace("\xEE\x80\x80", outcome.badBytes);
    }
    return events;
}

// The whole stream written with framing that breaks after the first text
// pieces (two unless the outcome says otherwise): a Content-Length that ends inside the third one's event, a
// chunk size line that is no number before it, or a size larger than it.
FakeReply badlyFramed(const ProviderFake::Outcome &outcome, const QList<QByteArray> &head,
    const QList<QByteArray> &text, const QList<QByteArray> &tail, bool ndjson)
{
    using Kind = ProviderFake::Outcome::Kind;
    FakeReply reply = ndjson ? FakeReply::ndjson({}) : FakeReply::sse({});
    const QList<QByteArray> events = head + text + tail;
    // Index of the event where the framing breaks. With one head event and two pieces before the
    // break it is 3, the third piece. With fewer pieces than asked for, the break falls on the
    // first closing event.
    const qsizetype before = head.size() + std::min<qsizetype>(outcome.piecesBeforeBreak, text.size());
    if (outcome.kind == Kind::ShortLength) {
        // Counts the whole events before the break and half of the next. With a head of 100 bytes
        // and pieces of 80, the length is 100 + 80 + 80 + 40 = 300.
        qsizetype length = 0;
        for (qsizetype i = 0; i < before; ++i)
            length += events[i].size();
        if (before < events.size())
            length += events[before].size() / 2;
        reply.withHeader("Content-Length", QByteArray::number(length));
        // All events are still written, so the body runs on past the length the header gives.
        reply.wire = events.join();
        return reply;
    }
    reply.withHeader("Transfer-Encoding", "chunked");
    for (qsizetype i = 0; i < events.size(); ++i) {
        // Chunk sizes are hexadecimal: an event of 200 bytes is announced as "c8".
        QByteArray size = QByteArray::number(events[i].size(), 16);
        // "zz" cannot be read as a number. The other kind claims 16 bytes too many: an event of 80
        // bytes is announced as "60" (96) instead of "50", so a reader takes the line end and part
        // of what follows for data.
        if (i == before)
            size = outcome.kind == Kind::BrokenChunks ? QByteArray("zz")
                                                      : QByteArray::number(events[i].size() + 16, 16);
        reply.wire += size + "\r\n" + events[i] + "\r\n";
    }
    // The zero-size chunk is the regular end of a chunked body, so the fault stays confined to the
    // one size line.
    reply.wire += "0\r\n\r\n";
    return reply;
}

// The stream an outcome asks for, from the events of a whole one: the head
// (before the text), one event per text piece, the closing events; textEvent
// makes the event of one more piece for an endless stream.
FakeReply shapedStream(const ProviderFake::Outcome &outcome, const QList<QByteArray> &head,
    const QList<QByteArray> &text, const QList<QByteArray> &tail, const QByteArray &endlessEvent, bool ndjson)
{
    using Kind = ProviderFake::Outcome::Kind;
    // Bad bytes go in before the framing, so that the lengths are counted from what is really
    // sent. These kinds return here, and the pacing and text callbacks below do not apply to them.
    if (outcome.kind == Kind::ShortLength || outcome.kind == Kind::BrokenChunks
        || outcome.kind == Kind::OversizedChunk)
        return badlyFramed(outcome, withBadBytes(head, outcome), withBadBytes(text, outcome),
            withBadBytes(tail, outcome), ndjson);
    QList<QByteArray> events = withBadBytes(head, outcome);
    const QList<QByteArray> textEvents = withBadBytes(text, outcome);
    const QList<QByteArray> tailEvents = withBadBytes(tail, outcome);
    // Cut keeps at most two text pieces; NoEnd and Stall keep the whole text but lose the closing
    // events. Endless starts with the head alone, since its text comes from the endless callback,
    // and the other kinds get the complete stream.
    if (outcome.kind == Kind::Cut)
        events += textEvents.mid(0, 2);
    else if (outcome.kind == Kind::NoEnd || outcome.kind == Kind::Stall)
        events += textEvents;
    else if (outcome.kind != Kind::Endless)
        events += textEvents + tailEvents;
    // An endless stream runs without pauses, whatever gap the outcome asks for.
    const int gap = outcome.kind == Kind::Endless ? 0 : qMax(0, outcome.gapMs);
    // A negative gap means one single write: the events are joined, so a client receives several
    // of them in one read.
    if (outcome.gapMs < 0 && !events.isEmpty())
        events = { events.join() };
    FakeReply reply = ndjson ? FakeReply::ndjson(events, gap) : FakeReply::sse(events, gap);
    // Cut, Stall and NoEnd all lack the closing events and differ in what follows: Cut drops the
    // connection, Stall holds it open, and NoEnd has neither flag set.
    reply.dropAfterChunks = outcome.kind == Kind::Cut;
    reply.holdAfterChunks = outcome.kind == Kind::Stall;
    if (outcome.kind == Kind::Endless)
        reply.endless = [endlessEvent](qint64) { return endlessEvent; };
    QList<qsizetype> ends; // the characters of the text out after each piece
    qsizetype total = 0;
    // Running totals in characters, not bytes: a text of 10 in three pieces gives 4, 8 and 10. The
    // split must be the one the caller used for its text events, or the totals would not match
    // them.
    for (const QString &piece : pieces(outcome.text, outcome.pieceCount))
        ends << (total += piece.size());
    // The callbacks translate event indexes into text positions, which works only while the events
    // are written one by one.
    if (outcome.mayWriteText && outcome.gapMs >= 0) {
        // The lambdas hold copies of what they need, because outcome and head are gone by the time
        // the server writes the reply.
        reply.mayWrite = [ends, first = head.size(), mayWriteText = outcome.mayWriteText](qsizetype index) {
            // The first closing event waits too: the last piece is asked about.
            if (index < first || index - first > ends.size())
                return true;
            // Passes on how much text is already out. With one head event and totals 4, 8 and 10,
            // index 1 asks with 0, index 2 with 4, index 3 with 8 and index 4, the first closing
            // event, with 10.
            return mayWriteText(index == first ? 0 : ends[index - first - 1]);
        };
    }
    if (outcome.textSent && outcome.gapMs >= 0) {
        reply.chunkWritten = [ends, first = head.size(), textSent = outcome.textSent](qsizetype index) {
            // Reports the total including the piece just written: with the same numbers, index 1
            // reports 4 and index 3 reports 10. Head and closing events report nothing.
            if (index >= first && index - first < ends.size())
                textSent(ends[index - first]);
        };
    } else if (outcome.textSent && !events.isEmpty()) {
        // Written at once: the whole text is out with the one piece.
        reply.chunkWritten = [total, textSent = outcome.textSent](qsizetype) { textSent(total); };
    }
    return reply;
}

// The outcomes whose reply is the same on every protocol: no answer, an
// error body, a raw body. Empty for the outcomes each protocol shapes itself.
std::optional<FakeReply> fixedReply(const ProviderFake::Outcome &outcome)
{
    using Kind = ProviderFake::Outcome::Kind;
    // Handlers call this before building any events. An empty result means that the kind has to be
    // expressed in the protocol's own format.
    switch (outcome.kind) {
    case Kind::Hang:
        return FakeReply::never();
    case Kind::Error:
        return FakeReply::json(outcome.errorBody, outcome.status);
    case Kind::Raw:
        return FakeReply::text(outcome.rawBody, 200, outcome.rawType);
    default:
        return std::nullopt;
    }
}

} // namespace

// Sets the text alone; the kind and the pacing stay at the defaults of Outcome.
ProviderFake::Outcome ProviderFake::Outcome::reply(const QString &text)
{
    Outcome o;
    o.text = text;
    return o;
}

// The text is cleared along with the kind, because the stream builders split the text without
// looking at the kind.
ProviderFake::Outcome ProviderFake::Outcome::empty()
{
    Outcome o;
    o.kind = Empty;
    o.text.clear();
    return o;
}

// The body is sent as given, so it should come from the error builder of the protocol under test,
// such as openAIError() or geminiError().
ProviderFake::Outcome ProviderFake::Outcome::error(int status, const QByteArray &body)
{
    Outcome o;
    o.kind = Error;
    o.status = status;
    o.errorBody = body;
    return o;
}

ProviderFake::Outcome ProviderFake::Outcome::hang()
{
    Outcome o;
    o.kind = Hang;
    return o;
}

// For the kinds that need nothing but a text, such as Cut, Stall or PlainJson; error(), raw() and
// hang() fill in the fields of the others.
ProviderFake::Outcome ProviderFake::Outcome::of(Kind kind, const QString &text)
{
    Outcome o;
    o.kind = kind;
    o.text = text;
    return o;
}

// Sent with status 200 and the given content type, so a client meets an unexpected body behind a
// successful status.
ProviderFake::Outcome ProviderFake::Outcome::raw(const QByteArray &body, const QByteArray &type)
{
    Outcome o;
    o.kind = Raw;
    o.rawBody = body;
    o.rawType = type;
    return o;
}

// Routes are registered here, before listen(). The handlers read keys, model lists and outcomes
// when a request arrives, so a test can change them between two requests.
ProviderFake::ProviderFake(QObject *parent)
    : QObject(parent)
    , priceCatalogue(sampleCatalogue())
{
    m_server.route("GET", "/v1/models", [this](const RecordedRequest &r) {
        // Anthropic and OpenAI share the path; the version header tells them apart.
        return r.hasHeader("anthropic-version") ? anthropicModelsReply(r) : openAIModelsReply(r);
    });
    m_server.route(
        "POST", "/v1/chat/completions", [this](const RecordedRequest &r) { return openAIChat(r); });
    m_server.route("POST", "/v1/messages", [this](const RecordedRequest &r) { return anthropicMessages(r); });
    m_server.route(
        "GET", "/v1beta/models", [this](const RecordedRequest &r) { return geminiModelsReply(r); });
    m_server.route(
        "POST", "/v1beta/models/*", [this](const RecordedRequest &r) { return geminiGenerate(r); });
    m_server.route("GET", "/api/tags", [this](const RecordedRequest &r) { return ollamaTags(r); });
    m_server.route("POST", "/api/chat", [this](const RecordedRequest &r) { return ollamaChat(r); });
    // Needs no key. Body and status are set separately, so a test can send an error status with a
    // well-formed catalogue, or the reverse.
    m_server.route("GET", "/api/v1/models", [this](const RecordedRequest &) {
        return FakeReply::json(JsonUtil::dump(priceCatalogue), catalogueStatus);
    });
}

ProviderFake::~ProviderFake() = default;

bool ProviderFake::listen() { return m_server.listen(); }

// An entry for the exact model name wins; other names share defaultOutcome, so one test can give
// several models different behaviour.
ProviderFake::Outcome ProviderFake::outcomeFor(const QString &model) const
{
    return outcomes.value(model, defaultOutcome);
}

// ---------------------------------------------------------------------------
// Error bodies

QByteArray ProviderFake::openAIError(const QString &message, const QString &type, const QString &code)
{
    Json error { { "message", JsonUtil::toStd(message) }, { "type", JsonUtil::toStd(type) },
        { "param", nullptr } };
    // An empty code is sent as null rather than left out, so the field is present either way.
    error["code"] = code.isEmpty() ? Json(nullptr) : Json(JsonUtil::toStd(code));
    return JsonUtil::dump(Json { { "error", error } });
}

// Anthropic marks the envelope itself with the type "error"; the specific type sits one level
// down, beside the message.
QByteArray ProviderFake::anthropicError(const QString &type, const QString &message)
{
    return JsonUtil::dump(Json { { "type", "error" },
        { "error", { { "type", JsonUtil::toStd(type) }, { "message", JsonUtil::toStd(message) } } },
        { "request_id", "req_011CFakeRequest" } });
}

QByteArray ProviderFake::geminiError(
    int code, const QString &status, const QString &message, const QString &reason)
{
    Json error { { "code", code }, { "message", JsonUtil::toStd(message) },
        { "status", JsonUtil::toStd(status) } };
    // The machine-readable reason sits in a details list and not beside the status. Without a
    // reason the list is left out altogether.
    if (!reason.isEmpty()) {
        error["details"] = Json::array({ Json { { "@type", "type.googleapis.com/google.rpc.ErrorInfo" },
            { "reason", JsonUtil::toStd(reason) }, { "domain", "googleapis.com" },
            { "metadata", { { "service", "generativelanguage.googleapis.com" } } } } });
    }
    return JsonUtil::dump(Json { { "error", error } });
}

// A rate limit with two details: the reason, and a wait of 42 seconds written as the text "42s",
// so a client has to strip the unit before it can use the number.
QByteArray ProviderFake::geminiQuotaError()
{
    Json error { { "code", 429 },
        { "message",
            "Quota exceeded for quota metric 'Generate Content API requests per minute' and limit "
            "'GenerateContent request limit per minute for a region' of service "
            "'generativelanguage.googleapis.com' for consumer 'project_number:000000000000'." },
        { "status", "RESOURCE_EXHAUSTED" } };
    error["details"]
        = Json::array({ Json { { "@type", "type.googleapis.com/google.rpc.ErrorInfo" },
                            { "reason", "RATE_LIMIT_EXCEEDED" }, { "domain", "googleapis.com" } },
            Json { { "@type", "type.googleapis.com/google.rpc.RetryInfo" }, { "retryDelay", "42s" } } });
    return JsonUtil::dump(Json { { "error", error } });
}

// Ollama's error is a plain string, not an object as with the other three protocols.
QByteArray ProviderFake::ollamaError(const QString &message)
{
    return JsonUtil::dump(Json { { "error", JsonUtil::toStd(message) } });
}

// Prices are per token: "0.0000025" comes to 2.50 for a million tokens. The entries differ on
// purpose in how they write prices and context lengths, so a change here alters which forms the
// price reader is tested with.
Json ProviderFake::sampleCatalogue()
{
    // Prices and context are taken as Json, so that an entry can pass text or a number and have it
    // written that way.
    const auto model = [](const char *id, const char *name, Json prompt, Json completion, Json context) {
        return Json { { "id", id }, { "canonical_slug", id }, { "name", name }, { "created", 1715367049 },
            { "context_length", context },
            { "architecture", { { "modality", "text+image->text" }, { "tokenizer", "GPT" } } },
            { "pricing",
                { { "prompt", prompt }, { "completion", completion }, { "request", "0" },
                    { "image", "0" } } },
            { "top_provider", { { "context_length", context }, { "is_moderated", true } } } };
    };
    Json data = Json::array();
    data.push_back(model("openai/gpt-4o", "OpenAI: GPT-4o", "0.0000025", "0.00001", 128000));
    data.push_back(
        model("google/gemini-2.5-flash", "Google: Gemini 2.5 Flash", "0.0000003", "0.0000025", 1048576));
    data.push_back(
        model("anthropic/claude-sonnet-4", "Anthropic: Claude Sonnet 4", "0.000003", "0.000015", 200000));
    // The reverse of the entries above: prices as numbers and the context length as text.
    data.push_back(model(
        "mistralai/mistral-small-3.2-24b-instruct", "Mistral: Small 3.2", 0.0000001, 0.0000003, "131072"));
    // A price of -1 is no amount: multiplied by a token count it would give a negative cost.
    data.push_back(model("openrouter/auto", "Auto Router", "-1", "-1", 2000000));
    // Free is a price of "0", which has to stay distinct from a price that is not known.
    data.push_back(model("qwen/qwen3-32b:free", "Qwen: Qwen3 32B (free)", "0", "0", 40960));
    return Json { { "data", data } };
}

// ---------------------------------------------------------------------------
// OpenAI chat completions

FakeReply ProviderFake::openAIModelsReply(const RecordedRequest &request) const
{
    // An empty key on the fake switches the check off, so a test that is not about keys need not
    // set one. The same holds for the other providers.
    if (!openAIKey.isEmpty() && request.bearer() != openAIKey.toUtf8()) {
        return FakeReply::json(
            openAIError(QStringLiteral("Incorrect API key provided: %1. You can find your API key "
                                       "at https://platform.openai.com/account/api-keys.")
                            .arg(maskedKey(request.bearer())),
                QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key")),
            401);
    }
    Json data = Json::array();
    for (const QString &id : openAIModels)
        data.push_back(Json { { "id", JsonUtil::toStd(id) }, { "object", "model" }, { "created", 1715367049 },
            { "owned_by", "system" } });
    return FakeReply::json(JsonUtil::dump(Json { { "object", "list" }, { "data", data } }));
}

FakeReply ProviderFake::openAIChat(const RecordedRequest &request) const
{
    if (!openAIKey.isEmpty() && request.bearer() != openAIKey.toUtf8()) {
        return FakeReply::json(
            openAIError(QStringLiteral("Incorrect API key provided: %1. You can find your API key "
                                       "at https://platform.openai.com/account/api-keys.")
                            .arg(maskedKey(request.bearer())),
                QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key")),
            401);
    }
    // The key is checked before the body, so a request with both faults gets 401.
    const Json body = JsonUtil::parse(request.body);
    if (!body.is_object() || !body.contains("messages")) {
        return FakeReply::json(
            openAIError(QStringLiteral("We could not parse the JSON body of your request."),
                QStringLiteral("invalid_request_error"), {}),
            400);
    }
    const QString model = JsonUtil::string(body, "model");
    // The model is not looked up in openAIModels: an unlisted name still gets an answer, unlike in
    // geminiGenerate() and ollamaChat().
    const Outcome outcome = outcomeFor(model);
    if (std::optional<FakeReply> fixed = fixedReply(outcome))
        return *fixed;
    // The array test comes first because toolCalls may hold another JSON type; such a value counts
    // as no tools.
    const bool hasTools = outcome.toolCalls.is_array() && !outcome.toolCalls.empty();
    const char *finish = hasTools ? "tool_calls" : "stop";
    const Json common { { "id", "chatcmpl-Fake0001" }, { "created", 1733000000 },
        { "model", JsonUtil::toStd(model) } };

    // Streaming happens only on request. PlainJson ignores the request and answers with one JSON
    // body, which a streaming client has to cope with.
    if (body.value("stream", false) && outcome.kind != Outcome::PlainJson) {
        // Starts from the fields both reply forms share, so the id, time and model stay the same
        // through a stream.
        const auto chunk = [&](Json delta, Json finishReason) {
            Json c = common;
            c["object"] = "chat.completion.chunk";
            c["system_fingerprint"] = "fp_fake";
            c["choices"] = Json::array({ Json { { "index", 0 }, { "delta", delta }, { "logprobs", nullptr },
                { "finish_reason", finishReason } } });
            return sseEvent(c);
        };
        // One head event, carrying the role and an empty text, so the text pieces begin at event
        // index 1 in shapedStream().
        const QList<QByteArray> head { chunk(
            Json { { "role", "assistant" }, { "content", "" }, { "refusal", nullptr } }, nullptr) };
        QList<QByteArray> text;
        for (const QString &piece : pieces(outcome.text, outcome.pieceCount))
            text << chunk(Json { { "content", JsonUtil::toStd(piece) } }, nullptr);
        QList<QByteArray> tail;
        if (hasTools) {
            // A streamed call needs its position, which the plain reply does not carry, so it is
            // added to a copy. The arguments arrive whole in one event here; openAIStreamReply()
            // sends them in fragments. As part of the tail, the calls are missing from streams
            // that lose their closing events.
            int index = 0;
            for (const Json &call : outcome.toolCalls) {
                Json c = call;
                c["index"] = index++;
                tail << chunk(Json { { "tool_calls", Json::array({ c }) } }, nullptr);
            }
        }
        // The finish reason travels with an empty delta, after the text and the calls.
        tail << chunk(Json::object(), finish);
        // The end marker is not JSON, so it is written by hand instead of through sseEvent().
        tail << "data: [DONE]\n\n";
        // An endless stream repeats the whole text in every further event.
        return shapedStream(outcome, head, text, tail,
            chunk(Json { { "content", JsonUtil::toStd(outcome.text) } }, nullptr), false);
    }

    Json message { { "role", "assistant" } };
    // With tool calls and no text the content is null, not an empty string; a reader has to accept
    // both.
    message["content"]
        = hasTools && outcome.text.isEmpty() ? Json(nullptr) : Json(JsonUtil::toStd(outcome.text));
    if (hasTools)
        message["tool_calls"] = outcome.toolCalls;
    message["refusal"] = nullptr;
    message["annotations"] = Json::array();
    Json reply = common;
    reply["object"] = "chat.completion";
    reply["choices"] = Json::array({ Json {
        { "index", 0 }, { "message", message }, { "logprobs", nullptr }, { "finish_reason", finish } } });
    // Fixed figures that do not depend on the text, so tests can compare against them; 9 and 12
    // add up to 21.
    reply["usage"] = Json { { "prompt_tokens", 9 }, { "completion_tokens", 12 }, { "total_tokens", 21 },
        { "prompt_tokens_details", { { "cached_tokens", 0 }, { "audio_tokens", 0 } } },
        { "completion_tokens_details", { { "reasoning_tokens", 0 }, { "audio_tokens", 0 } } } };
    reply["service_tier"] = "default";
    reply["system_fingerprint"] = "fp_fake";
    return FakeReply::json(JsonUtil::dump(reply));
}

// ---------------------------------------------------------------------------
// Anthropic Messages

FakeReply ProviderFake::anthropicModelsReply(const RecordedRequest &request) const
{
    if (!anthropicKey.isEmpty() && request.header("x-api-key") != anthropicKey.toUtf8())
        return FakeReply::json(
            anthropicError(QStringLiteral("authentication_error"), QStringLiteral("invalid x-api-key")), 401);
    Json data = Json::array();
    for (const QString &id : anthropicModels)
        data.push_back(Json { { "type", "model" }, { "id", JsonUtil::toStd(id) },
            { "display_name", JsonUtil::toStd(id) }, { "created_at", "2025-05-14T00:00:00Z" } });
    Json reply { { "data", data }, { "has_more", false } };
    // An empty list has no first or last id, so both are null; calling first() on an empty list
    // would be invalid.
    reply["first_id"]
        = anthropicModels.isEmpty() ? Json(nullptr) : Json(JsonUtil::toStd(anthropicModels.first()));
    reply["last_id"]
        = anthropicModels.isEmpty() ? Json(nullptr) : Json(JsonUtil::toStd(anthropicModels.last()));
    return FakeReply::json(JsonUtil::dump(reply));
}

FakeReply ProviderFake::anthropicMessages(const RecordedRequest &request) const
{
    if (!anthropicKey.isEmpty() && request.header("x-api-key") != anthropicKey.toUtf8())
        return FakeReply::json(
            anthropicError(QStringLiteral("authentication_error"), QStringLiteral("invalid x-api-key")), 401);
    // The version header is required here, while on the shared model path its absence selects
    // OpenAI's reply instead.
    if (!request.hasHeader("anthropic-version"))
        return FakeReply::json(anthropicError(QStringLiteral("invalid_request_error"),
                                   QStringLiteral("anthropic-version: header is required")),
            400);
    const Json body = JsonUtil::parse(request.body);
    // max_tokens is mandatory in this protocol, so a request built after OpenAI's pattern without
    // it is refused.
    if (!body.is_object() || !body.contains("max_tokens"))
        return FakeReply::json(anthropicError(QStringLiteral("invalid_request_error"),
                                   QStringLiteral("max_tokens: Field required")),
            400);
    const QString model = JsonUtil::string(body, "model");
    const Outcome outcome = outcomeFor(model);
    if (std::optional<FakeReply> fixed = fixedReply(outcome))
        return *fixed;
    // Used by the plain reply only. Empty gives a list without blocks, which differs from one text
    // block holding an empty string.
    const Json content = outcome.kind == Outcome::Empty
        ? Json::array()
        : Json::array({ Json { { "type", "text" }, { "text", JsonUtil::toStd(outcome.text) } } });

    if (body.value("stream", false) && outcome.kind != Outcome::PlainJson) {
        QList<QByteArray> events;
        // The head has three events: message start, block start and ping. The first text piece is
        // therefore event index 3 in shapedStream().
        events << sseEvent(
            Json { { "type", "message_start" },
                { "message",
                    { { "id", "msg_01FakeStream" }, { "type", "message" }, { "role", "assistant" },
                        { "content", Json::array() }, { "model", JsonUtil::toStd(model) },
                        { "stop_reason", nullptr }, { "stop_sequence", nullptr },
                        { "usage", { { "input_tokens", 12 }, { "output_tokens", 1 } } } } } },
            "message_start");
        // Deltas belong to a block by its index, so the block is opened before the text and closed
        // with the same index 0 after it.
        events << sseEvent(Json { { "type", "content_block_start" }, { "index", 0 },
                               { "content_block", { { "type", "text" }, { "text", "" } } } },
            "content_block_start");
        // A ping carries no content; a client has to skip it without ending the message.
        events << sseEvent(Json { { "type", "ping" } }, "ping");
        const auto delta = [](const QString &piece) {
            return sseEvent(
                Json { { "type", "content_block_delta" }, { "index", 0 },
                    { "delta", { { "type", "text_delta" }, { "text", JsonUtil::toStd(piece) } } } },
                "content_block_delta");
        };
        QList<QByteArray> text;
        for (const QString &piece : pieces(outcome.text, outcome.pieceCount))
            text << delta(piece);
        QList<QByteArray> tail;
        tail << sseEvent(Json { { "type", "content_block_stop" }, { "index", 0 } }, "content_block_stop");
        // The stop reason comes after the block has closed and before message_stop, so a stream
        // without its tail gives no reason at all.
        tail << sseEvent(Json { { "type", "message_delta" },
                             { "delta", { { "stop_reason", "end_turn" }, { "stop_sequence", nullptr } } },
                             { "usage", { { "output_tokens", 7 } } } },
            "message_delta");
        tail << sseEvent(Json { { "type", "message_stop" } }, "message_stop");
        return shapedStream(outcome, events, text, tail, delta(outcome.text), false);
    }
    Json reply { { "id", "msg_01FakeMessage" }, { "type", "message" }, { "role", "assistant" },
        { "model", JsonUtil::toStd(model) }, { "content", content }, { "stop_reason", "end_turn" },
        { "stop_sequence", nullptr },
        { "usage",
            { { "input_tokens", 12 }, { "cache_creation_input_tokens", 0 }, { "cache_read_input_tokens", 0 },
                { "output_tokens", 7 } } } };
    return FakeReply::json(JsonUtil::dump(reply));
}

// ---------------------------------------------------------------------------
// Gemini

namespace {

// The key as the Gemini API accepts it: header, or (older clients) the query.
QByteArray geminiKeyOf(const RecordedRequest &request)
{
    // The header wins when both are present, even if its value is wrong.
    if (request.hasHeader("x-goog-api-key"))
        return request.header("x-goog-api-key");
    return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(QStringLiteral("key")).toUtf8();
}

} // namespace

FakeReply ProviderFake::geminiModelsReply(const RecordedRequest &request) const
{
    if (!geminiKey.isEmpty() && geminiKeyOf(request) != geminiKey.toUtf8())
        return FakeReply::json(geminiError(400, QStringLiteral("INVALID_ARGUMENT"),
                                   QStringLiteral("API key not valid. Please pass a valid API key."),
                                   QStringLiteral("API_KEY_INVALID")),
            400);
    const QUrlQuery query(QString::fromUtf8(request.query));
    // The page token is simply the index of the next model. A missing token converts to 0, the
    // first page.
    const int start = query.queryItemValue(QStringLiteral("pageToken")).toInt();
    // A page size of 0 would return no models and the same token again, and a client following it
    // would never finish.
    const int size = qMax(1, geminiPageSize);
    Json models = Json::array();
    // Five models with a page size of 2 give the indexes 0-1, 2-3 and 4.
    for (int i = start; i < geminiModels.size() && i < start + size; ++i) {
        models.push_back(Json { { "name", "models/" + JsonUtil::toStd(geminiModels[i]) },
            { "version", "001" }, { "displayName", JsonUtil::toStd(geminiModels[i]) },
            { "inputTokenLimit", 1048576 }, { "outputTokenLimit", 65536 },
            { "supportedGenerationMethods", { "generateContent", "countTokens" } }, { "temperature", 1 },
            { "topP", 0.95 }, { "topK", 64 }, { "maxTemperature", 2 } });
    }
    Json reply { { "models", models } };
    // The token is present only while models remain: with five models and pages of 2 it is "2",
    // then "4", then absent, which tells the client to stop.
    if (start + size < geminiModels.size())
        reply["nextPageToken"] = std::to_string(start + size);
    return FakeReply::json(JsonUtil::dump(reply));
}

FakeReply ProviderFake::geminiGenerate(const RecordedRequest &request) const
{
    // /v1beta/models/{model}:generateContent or :streamGenerateContent
    const QString rest = QUrl::fromPercentEncoding(request.path.mid(QByteArray("/v1beta/models/").size()));
    // Splits at the last colon, so a model name may contain colons itself. Without a colon the
    // method is empty and the request ends in the 404 below.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    const QString model = colon >= 0 ? rest.left(colon) : rest;
    const QString method = colon >= 0 ? rest.mid(colon + 1) : QString();
    if (!geminiKey.isEmpty() && geminiKeyOf(request) != geminiKey.toUtf8())
        return FakeReply::json(geminiError(400, QStringLiteral("INVALID_ARGUMENT"),
                                   QStringLiteral("API key not valid. Please pass a valid API key."),
                                   QStringLiteral("API_KEY_INVALID")),
            400);
    if (method != QLatin1String("generateContent") && method != QLatin1String("streamGenerateContent"))
        return FakeReply::json(
            geminiError(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Method not found.")), 404);
    // Checked before the outcome: a test must list the model in geminiModels as well as give it an
    // outcome.
    if (!geminiModels.contains(model)) {
        return FakeReply::json(
            geminiError(404, QStringLiteral("NOT_FOUND"),
                QStringLiteral("models/%1 is not found for API version v1beta, or is not supported for %2. "
                               "Call ListModels to see the list of available models and their supported "
                               "methods.")
                    .arg(model, method)),
            404);
    }
    const Json body = JsonUtil::parse(request.body);
    if (!body.is_object() || !body.contains("contents"))
        return FakeReply::json(
            geminiError(400, QStringLiteral("INVALID_ARGUMENT"),
                QStringLiteral("* GenerateContentRequest.contents: contents is not specified")),
            400);
    const Outcome outcome = outcomeFor(model);
    if (std::optional<FakeReply> fixed = fixedReply(outcome))
        return *fixed;
    const auto candidate = [&](const QString &text, const char *finish) {
        // Begins with a content that has a role and no parts; the parts are added only for a text
        // that is not empty.
        Json c { { "content", { { "role", "model" } } }, { "index", 0 } };
        // A thinking model that used its budget answers with no parts at all.
        if (!text.isEmpty())
            c["content"] = Json { { "parts", Json::array({ Json { { "text", JsonUtil::toStd(text) } } }) },
                { "role", "model" } };
        // The field is left out, not set to null, while the answer is still running.
        if (finish)
            c["finishReason"] = finish;
        return c;
    };
    const Json usage { { "promptTokenCount", 2 }, { "candidatesTokenCount", 9 }, { "totalTokenCount", 11 },
        { "promptTokensDetails", Json::array({ Json { { "modality", "TEXT" }, { "tokenCount", 2 } } }) } };
    const char *finish = outcome.kind == Outcome::Empty ? "MAX_TOKENS" : "STOP";
    if (method == QLatin1String("streamGenerateContent") && outcome.kind != Outcome::PlainJson) {
        const auto event = [&](const QString &text, const char *finishReason) {
            Json chunk { { "candidates", Json::array({ candidate(text, finishReason) }) },
                { "usageMetadata", usage }, { "modelVersion", JsonUtil::toStd(model) },
                { "responseId", "fakeResponse01" } };
            // Gemini's events end in "\r\n", so a reader that looks only for two bare line feeds
            // finds no event boundary.
            return sseEvent(chunk, nullptr, "\r\n");
        };
        const QStringList parts = pieces(outcome.text, outcome.pieceCount);
        if (outcome.kind == Outcome::Text || outcome.kind == Outcome::Empty) {
            // The finish reason comes with the last piece.
            QList<QByteArray> events;
            // Three pieces make three events: the first two have no finishReason, the third
            // carries it together with its text.
            for (qsizetype i = 0; i < parts.size(); ++i)
                events << event(parts[i], i + 1 == parts.size() ? finish : nullptr);
            return FakeReply::sse(withBadBytes(events, outcome), 5);
        }
        QList<QByteArray> text;
        for (const QString &part : parts)
            text << event(part, nullptr);
        // The other kinds put the finish reason in an event of its own without text, so that
        // shapedStream() can leave it out. There is no head, so the first piece is event index 0.
        return shapedStream(
            outcome, {}, text, { event(QString(), finish) }, event(outcome.text, nullptr), false);
    }
    Json reply { { "candidates",
                     Json::array(
                         { candidate(outcome.kind == Outcome::Empty ? QString() : outcome.text, finish) }) },
        { "usageMetadata", usage }, { "modelVersion", JsonUtil::toStd(model) },
        { "responseId", "fakeResponse01" } };
    return FakeReply::json(JsonUtil::dump(reply));
}

// ---------------------------------------------------------------------------
// Ollama

FakeReply ProviderFake::ollamaTags(const RecordedRequest &request) const
{
    // A bearer token, as with OpenAI, but the check applies only when the test sets a key.
    if (!ollamaKey.isEmpty() && request.bearer() != ollamaKey.toUtf8())
        return FakeReply::json(ollamaError(QStringLiteral("unauthorized")), 401);
    Json models = Json::array();
    for (const QString &name : ollamaModels) {
        models.push_back(Json { { "name", JsonUtil::toStd(name) }, { "model", JsonUtil::toStd(name) },
            { "modified_at", "2025-05-01T10:00:00.123456789+02:00" }, { "size", 4920753328LL },
            { "digest", "46e0c10c039e019119339687c3c1757cc81b9da49709a3b3924863ba87ca666e" },
            { "details",
                { { "parent_model", "" }, { "format", "gguf" }, { "family", "llama" },
                    { "families", { "llama" } }, { "parameter_size", "8.0B" },
                    { "quantization_level", "Q4_K_M" } } } });
    }
    return FakeReply::json(JsonUtil::dump(Json { { "models", models } }));
}

FakeReply ProviderFake::ollamaChat(const RecordedRequest &request) const
{
    if (!ollamaKey.isEmpty() && request.bearer() != ollamaKey.toUtf8())
        return FakeReply::json(ollamaError(QStringLiteral("unauthorized")), 401);
    const Json body = JsonUtil::parse(request.body);
    const QString model = JsonUtil::string(body, "model");
    // Names must match in full, including a tag after the colon.
    if (!ollamaModels.contains(model))
        return FakeReply::json(
            ollamaError(QStringLiteral("model \"%1\" not found, try pulling it first").arg(model)), 404);
    const Outcome outcome = outcomeFor(model);
    if (std::optional<FakeReply> fixed = fixedReply(outcome))
        return *fixed;
    const auto line = [&](const QString &content, bool done) {
        Json l { { "model", JsonUtil::toStd(model) }, { "created_at", "2025-05-01T10:00:01.000000Z" },
            { "message", { { "role", "assistant" }, { "content", JsonUtil::toStd(content) } } },
            { "done", done } };
        // The reason and the statistics belong to the final object only; earlier lines have "done"
        // set to false and no counts.
        if (done) {
            l["done_reason"] = "stop";
            l["total_duration"] = 4883583458LL;
            l["load_duration"] = 1334875;
            l["prompt_eval_count"] = 26;
            l["prompt_eval_duration"] = 342546000;
            l["eval_count"] = 7;
            l["eval_duration"] = 4535599000LL;
        }
        return l;
    };
    // Ollama streams unless told not to.
    if (body.value("stream", true) && outcome.kind != Outcome::PlainJson) {
        // One JSON object per line, with no "data:" prefix and no blank line between them; the
        // line feed is the sole separator.
        QList<QByteArray> text;
        for (const QString &piece : pieces(outcome.text, outcome.pieceCount))
            text << JsonUtil::dump(line(piece, false)) + '\n';
        // No head events. The closing line has an empty text and "done" set, so a stream without
        // it has no end a client could recognise.
        return shapedStream(outcome, {}, text, { JsonUtil::dump(line(QString(), true)) + '\n' },
            JsonUtil::dump(line(outcome.text, false)) + '\n', true);
    }
    // The unstreamed answer is the same object as a closing line, but with the whole text in it.
    return FakeReply::json(JsonUtil::dump(line(outcome.text, true)));
}

// ---------------------------------------------------------------------------
// OpenAI and Anthropic streaming scenarios

namespace {

// Three pieces of a JSON text, cut inside keys and values as the services do.
QStringList argumentPieces(const QString &json)
{
    // The last piece takes the remainder, so nothing is lost: the seven characters {"a":1} become
    // {" and a" and :1}. No piece is valid JSON alone, so a client must join them before parsing.
    // Below three characters the first two pieces are empty.
    const int third = int(json.size()) / 3;
    return { json.left(third), json.mid(third, third), json.mid(2 * third) };
}

QByteArray openAIChunk(const Json &choices, const Json &usage = nullptr)
{
    Json c { { "id", "chatcmpl-FakeStream01" }, { "object", "chat.completion.chunk" },
        { "created", 1733000000 }, { "model", "gpt-4o-2024-08-06" }, { "service_tier", "default" },
        { "system_fingerprint", "fp_fake" }, { "choices", choices } };
    // Null on ordinary chunks; openAIStreamReply() passes real figures in one chunk near the end.
    c["usage"] = usage;
    return sseEvent(c);
}

// Wraps one delta as the single choice 0. The finish reason is null until the chunk that ends the
// answer.
QByteArray openAIDelta(const Json &delta, const Json &finishReason = nullptr)
{
    return openAIChunk(Json::array({ Json {
        { "index", 0 }, { "delta", delta }, { "logprobs", nullptr }, { "finish_reason", finishReason } } }));
}

} // namespace

// Sends text first, then the calls in fragments, the finish reason, the usage and the end marker.
// Empty text gives no text events, and without calls the rounds below add nothing.
FakeReply ProviderFake::openAIStreamReply(const QString &text, const QList<StreamedCall> &calls)
{
    QList<QByteArray> events;
    events << openAIDelta(Json { { "role", "assistant" }, { "content", "" }, { "refusal", nullptr } });
    for (const QString &piece : pieces(text))
        events << openAIDelta(Json { { "content", JsonUtil::toStd(piece) } });
    // Fragment by fragment, the calls taking turns.
    for (int round = 0; round < 3; ++round) {
        // Two calls arrive as 0, 1, 0, 1, 0, 1, so a client must collect arguments by index and
        // not append to the latest call.
        for (qsizetype i = 0; i < calls.size(); ++i) {
            Json fragment { { "index", i } };
            Json function { { "arguments", JsonUtil::toStd(argumentPieces(calls[i].arguments)[round]) } };
            // Id, type and name come once, with the first fragment; later fragments are tied to
            // their call by the index alone.
            if (round == 0) {
                fragment["id"] = JsonUtil::toStd(calls[i].id);
                fragment["type"] = "function";
                function["name"] = JsonUtil::toStd(calls[i].name);
            }
            fragment["function"] = function;
            events << openAIDelta(Json { { "tool_calls", Json::array({ fragment }) } });
        }
    }
    events << openAIDelta(Json::object(), calls.isEmpty() ? "stop" : "tool_calls");
    // The usage chunk has an empty choices list, so a client that reads the first choice without
    // checking fails here. It follows the finish reason, so reading must not stop there. The total
    // is 31 + 17 = 48.
    events << openAIChunk(Json::array(),
        Json { { "prompt_tokens", 31 }, { "completion_tokens", 17 }, { "total_tokens", 48 },
            { "prompt_tokens_details", { { "cached_tokens", 0 } } },
            { "completion_tokens_details", { { "reasoning_tokens", 0 } } } });
    events << "data: [DONE]\n\n";
    return FakeReply::sse(events, 2);
}

// The error arrives as an event after the stream has begun, so the HTTP status cannot announce it.
// Neither a finish reason nor the end marker follows.
FakeReply ProviderFake::openAIStreamErrorReply(const QString &textBefore, const QString &message)
{
    QList<QByteArray> events;
    events << openAIDelta(Json { { "role", "assistant" }, { "content", "" } });
    for (const QString &piece : pieces(textBefore))
        events << openAIDelta(Json { { "content", JsonUtil::toStd(piece) } });
    events << sseEvent(Json { { "error",
        { { "message", JsonUtil::toStd(message) }, { "type", "server_error" }, { "param", nullptr },
            { "code", nullptr } } } });
    return FakeReply::sse(events, 2);
}

// Sends the text as one block and each call as a block of its own, one after another rather than
// in turns as in openAIStreamReply().
FakeReply ProviderFake::anthropicStreamReply(const QString &text, const QList<StreamedCall> &calls)
{
    QList<QByteArray> events;
    events << sseEvent(
        Json { { "type", "message_start" },
            { "message",
                { { "id", "msg_01FakeToolStream" }, { "type", "message" }, { "role", "assistant" },
                    { "content", Json::array() }, { "model", "claude-sonnet-4-20250514" },
                    { "stop_reason", nullptr }, { "stop_sequence", nullptr },
                    { "usage",
                        { { "input_tokens", 472 }, { "cache_creation_input_tokens", 0 },
                            { "cache_read_input_tokens", 0 }, { "output_tokens", 2 } } } } } },
        "message_start");
    // Text and calls share one numbering: text with two calls uses 0, 1 and 2, while without text
    // the first call is 0.
    int index = 0;
    if (!text.isEmpty()) {
        events << sseEvent(Json { { "type", "content_block_start" }, { "index", index },
                               { "content_block", { { "type", "text" }, { "text", "" } } } },
            "content_block_start");
        events << sseEvent(Json { { "type", "ping" } }, "ping");
        for (const QString &piece : pieces(text))
            events << sseEvent(
                Json { { "type", "content_block_delta" }, { "index", index },
                    { "delta", { { "type", "text_delta" }, { "text", JsonUtil::toStd(piece) } } } },
                "content_block_delta");
        events << sseEvent(
            Json { { "type", "content_block_stop" }, { "index", index } }, "content_block_stop");
        ++index;
    }
    for (const StreamedCall &call : calls) {
        // The input is an empty object at first; the arguments come in the deltas below and must
        // replace it.
        events << sseEvent(
            Json { { "type", "content_block_start" }, { "index", index },
                { "content_block",
                    { { "type", "tool_use" }, { "id", JsonUtil::toStd(call.id) },
                        { "name", JsonUtil::toStd(call.name) }, { "input", Json::object() } } } },
            "content_block_start");
        QStringList parts = argumentPieces(call.arguments);
        // An empty fragment leads, so a call has four deltas. Joining them gives the same
        // arguments, but a client must not parse after the first.
        parts.prepend(QString());
        for (const QString &part : parts)
            events << sseEvent(
                Json { { "type", "content_block_delta" }, { "index", index },
                    { "delta",
                        { { "type", "input_json_delta" }, { "partial_json", JsonUtil::toStd(part) } } } },
                "content_block_delta");
        events << sseEvent(
            Json { { "type", "content_block_stop" }, { "index", index } }, "content_block_stop");
        ++index;
    }
    // The reason follows from the calls alone: "tool_use" as soon as there is one, even if text
    // came first.
    events << sseEvent(Json { { "type", "message_delta" },
                           { "delta",
                               { { "stop_reason", calls.isEmpty() ? "end_turn" : "tool_use" },
                                   { "stop_sequence", nullptr } } },
                           { "usage", { { "output_tokens", 89 } } } },
        "message_delta");
    // A second ping, here between the stop reason and the end of the message, where no block is
    // open.
    events << sseEvent(Json { { "type", "ping" } }, "ping");
    events << sseEvent(Json { { "type", "message_stop" } }, "message_stop");
    return FakeReply::sse(events, 2);
}

// The message and its text block are opened but not closed: after the pieces comes the error
// event, and no stop event follows. A client has to end the answer on the error itself.
FakeReply ProviderFake::anthropicStreamErrorReply(
    const QString &textBefore, const QString &type, const QString &message)
{
    QList<QByteArray> events;
    events << sseEvent(
        Json { { "type", "message_start" },
            { "message",
                { { "id", "msg_01FakeErrStream" }, { "type", "message" }, { "role", "assistant" },
                    { "content", Json::array() }, { "model", "claude-sonnet-4-20250514" },
                    { "stop_reason", nullptr }, { "stop_sequence", nullptr },
                    { "usage", { { "input_tokens", 12 }, { "output_tokens", 1 } } } } } },
        "message_start");
    events << sseEvent(Json { { "type", "content_block_start" }, { "index", 0 },
                           { "content_block", { { "type", "text" }, { "text", "" } } } },
        "content_block_start");
    for (const QString &piece : pieces(textBefore))
        events << sseEvent(
            Json { { "type", "content_block_delta" }, { "index", 0 },
                { "delta", { { "type", "text_delta" }, { "text", JsonUtil::toStd(piece) } } } },
            "content_block_delta");
    // Same body shape as anthropicError() without the request id, sent as an event named "error"
    // instead of an HTTP error reply.
    events << sseEvent(
        Json { { "type", "error" },
            { "error", { { "type", JsonUtil::toStd(type) }, { "message", JsonUtil::toStd(message) } } } },
        "error");
    return FakeReply::sse(events, 2);
}
