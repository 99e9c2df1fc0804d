/*
 * Turns the program's network clients into a table of Case rows that a test can loop over. A test
 * calls useSweepPlatform() and startRow(), starts a Server, arms it with Case::targets() and a
 * reply built from the row, then awaits Case::run, which builds a real client on that server and
 * returns as one string what the user or the log would get to see. Until a request matches the
 * armed filter, Server answers from its fixed set-up replies, so a driver can connect or fetch a
 * token on its way to the operation. OperationLog listens at the HTTP helper meanwhile and
 * compares what was sent with what was armed. Logger, preferences, endpoint overrides and the HTTP
 * hook are shared by the whole process, so rows run one after another.
 */
#pragma once

// Every client of the program that talks HTTP, each as one operation against a
// loopback server, for the two sweeps: no credential ever shows
// (tst_echoed_secrets) and every reply is bounded in memory and time
// (tst_reply_bounds). The server answers a client's set-up requests as a
// well-behaved server would; once armed, the requests of the operation under
// test get what the sweep's row says.
//
// Each row names the operations it covers (core/operations.h): both sweeps
// fail while an operation of src/ has no row (operationsMissingFromTable()),
// while a request of a row's run names none, and while a row's requests are
// of an operation the row does not name (OperationLog).

#include "account/palvaneai_api_service.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_prompts.h"
#include "chat/file_download_service.h"
#include "common/task_outcome.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/operations.h"
#include "core/palvaneai_config.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/public_address.h"
#include "desktop/skill_def_api_service.h"
#include "fakes/scripted_http_server.h"
#include "fakes/task_server_fake.h"
#include "llm/anthropic_client.h"
#include "llm/gemini_client.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include "llm/ollama_client.h"
#include "operation_scan.h"
#include "preview/page_fetch.h"
#include "richtext/image_loader.h"
#include "tools/embedding_mcp_client.h"
#include "tools/geocode_mcp_service.h"
#include "tools/html2pdf_mcp_service.h"
#include "tools/js_engine_native.h"
#include "tools/js_engine_service.h"
#include "tools/multi_mcp_manager.h"
#include "tools/palvaneai_mcp_client.h"
#include "workflows/orvix_service.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

namespace Sweep {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// What a client's answers look like.
enum class Form { openAI, claude, gemini, ollama, mcp, json, bytes };

// The platform every sweep runs on: stores in memory, a save dialog that
// answers savePath, and no row reaching the public price catalogue.
inline void useSweepPlatform(const QString &savePath)
{
    // Both stores are replaced by new ones, so nothing saved on the machine is read or changed by
    // a sweep, and nothing a former sweep saved is found again.
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    // The path is set while the dialogs are still held here, because the next step hands their
    // ownership to Platform.
    auto dialogs = std::make_unique<FixedFileDialogs>();
    dialogs->savePath = savePath;
    Platform::setFileDialogs(std::move(dialogs));
    // A loopback address, so that a price refresh set off as a side effect of another row stays on
    // this machine. priceList() puts its own server's address here instead.
    LivePricingService::setCatalogueBaseUrl(QStringLiteral("http://127.0.0.1:9"));
}

// Before each row: an empty log, no endpoint left overridden, the task
// server's test secrets.
inline void startRow()
{
    // Many drivers return lastLogLines(), the tail of this history. Without the clearing, a row
    // that logs little would show lines of the row before it and be judged by them.
    appLogger().clearHistory();
    // This also takes away the addresses the account clients use, so a sweep has to set those for
    // its row after startRow() and not before.
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
}

// Credentials the table's clients send, each with a "/" so that "\/" and
// percent-encoded echoes differ from the plain one.
inline const QString kModelKey = QStringLiteral("sk-MODEL/4b8d0e6f21");
inline const QString kGeminiKey = QStringLiteral("AIza-MODEL/9c8b7a6f5e");
// The credential of both the account's web calls and its MCP tool server.
inline const QString kAccountToken = QStringLiteral("tok-ACCOUNT/7f3a9c2e51");
// Most task server drivers never pass this one in: the client learns it from the set-up answer to
// /auth/token. outputDownload() hands it over directly.
inline const QString kTaskToken = QStringLiteral("tok-TASK/0a1b2c3d4e");
// Sent by signIn() as the form's second field.
inline const QString kPassword = QStringLiteral("pw-SIGNIN/5e6f7a8b9c");
// Reaches the script as an argument and leaves it in an Authorization header, see scriptFetch().
inline const QString kScriptToken = QStringLiteral("tok-SCRIPT/1c2d3e4f5a");

// An empty result is meaningful to the callers: a body that names no method is how Case::targets()
// recognises the client's answer to a request of the server.
inline QString rpcMethodOf(const RecordedRequest &r)
{
    return JsonUtil::string(JsonUtil::parse(r.body), "method");
}

// Gives the id as JSON text, ready to be spliced into a reply: the number 3 becomes 3, the string
// "a" keeps its quotes. A body that is no object, or has no id, gives null, so the spliced reply
// is valid JSON in that case too.
inline QByteArray rpcIdOf(const RecordedRequest &r)
{
    const Json body = JsonUtil::parse(r.body);
    return body.is_object() && body.contains("id") ? JsonUtil::dump(body["id"]) : QByteArray("null");
}

// The server of one row.
class Server
{
public:
    // One wildcard route takes every request, and the order of the tests inside decides who
    // answers: the armed filter, then the row's own tool call answer, then the set-up. The handler
    // holds a pointer to this object, so a Server must stay where it was built while it serves.
    Server()
    {
        http.route("*", "*", [this](const RecordedRequest &r) {
            // The filter is empty until arm() is called, and an empty std::function must not be
            // called, hence the first test.
            if (m_which && m_which(r)) {
                // Kept before the answer is made, whatever the answer turns out to be.
                // mcpAnswered() waits for this list to fill, and OperationLog::faults() matches it
                // against what the client says it sent.
                armedRequests << r;
                return m_answer(r);
            }
            // Reached by tool calls that are not armed, so a row can shape the call that leads up
            // to its operation while the operation itself is another request.
            if (toolCalls && rpcMethodOf(r) == QLatin1String("tools/call"))
                return toolCalls(r);
            return setUp(r);
        });
    }
    bool listen() { return http.listen(); }
    QString base() const { return http.baseUrl(); }

    // From now on the requests `which` picks are answered by `answer`.
    void arm(std::function<bool(const RecordedRequest &)> which, FakeHandler answer)
    {
        // A second call replaces both the filter and the answer, but armedRequests keeps what it
        // has already collected.
        m_which = std::move(which);
        m_answer = std::move(answer);
    }
    bool armed() const { return bool(m_which); }

    ScriptedHttpServer http;
    // In order of arrival, set-up requests left out.
    QList<RecordedRequest> armedRequests;
    // The set-up answer of a tool call, when a row needs another.
    FakeHandler toolCalls;

private:
    // What a well-behaved server answers to the requests a client makes
    // before the one under test.
    static FakeReply setUp(const RecordedRequest &r)
    {
        // The paths are compared by their ends, so the prefix a service is mounted under does not
        // matter. Where one ending contains another, the longer one has to be tested first.
        const QByteArray path = r.path;
        // Tested before the general "/mcp", which this path also ends with. The answer names a
        // file and not its content, so the PDF client has to fetch /files/out.pdf next, and that
        // is the request the PDF file download row arms.
        if (path.endsWith("/generatepdfmcpserver/mcp"))
            return FakeReply::json(R"({"jsonrpc":"2.0","id":"1","result":{"content":[{"type":"resource",)"
                                   R"("resource":{"uri":"/files/out.pdf"}}]}})");
        if (path.endsWith("/mcp")) {
            // The end of a session is a DELETE without a JSON-RPC body, so it is settled before
            // the body is looked at.
            if (r.method == "DELETE")
                return FakeReply::text({}, 200, {});
            // An answer of the client to a server request has no method. It comes out empty here,
            // matches none of the names below and gets the 202.
            const QString method = rpcMethodOf(r);
            // The reply must carry the id of its request, or a JSON-RPC client cannot pair the
            // two.
            const QByteArray id = rpcIdOf(r);
            QByteArray result;
            // The tools listed here are the ones the drivers depend on: "lookup" is called by
            // name, "download_file" serves the chunked download. Whatever is not a known request,
            // such as notifications/initialized, gets a 202 with an empty body, which is how MCP
            // over HTTP acknowledges a message that has no result.
            if (method == QLatin1String("initialize"))
                result = R"({"protocolVersion":"2024-11-05","capabilities":{}})";
            else if (method == QLatin1String("tools/list"))
                result = R"({"tools":[{"name":"lookup","inputSchema":{"type":"object"}},)"
                         R"({"name":"download_file","inputSchema":{"type":"object"}}]})";
            else if (method == QLatin1String("resources/list"))
                result = R"({"resources":[]})";
            else if (method == QLatin1String("tools/call"))
                result = R"({"content":[{"type":"text","text":"ok"}]})";
            else
                return FakeReply::text({}, 202, {});
            // id and result are both JSON text already, so they go in without quotes. The session
            // header gives the client a session to close; the session end row depends on it, as
            // its operation is the request that closes one.
            return FakeReply::json(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}")
                .withHeader("Mcp-Session-Id", "sess-1");
        }
        // Hands the task server client the token its later requests carry and the sweep looks for.
        // An hour of validity outlasts a row, so a client has no cause to ask again halfway.
        if (path.endsWith("/auth/token"))
            return FakeReply::json(R"({"access_token":")" + kTaskToken.toUtf8() + R"(","expires_in":3600})");
        // Lists the very model name that connectKind() and ollamaBody() use, so a client that
        // looks its model up finds it.
        if (path.endsWith("/api/tags"))
            return FakeReply::json(R"({"models":[{"name":"llama3.1:latest"}]})");
        if (path.endsWith("/v1/models"))
            return FakeReply::json(R"({"data":[{"id":"m"}]})");
        if (path.endsWith("/health"))
            return FakeReply::json(R"({"status":"healthy"})");
        // Does not catch the model lists: "/v1/models" ends in "/models", not in "/model".
        if (path.endsWith("/model"))
            return FakeReply::json(R"({"model_name":"e"})");
        // Has to come before the general "/tools", because the two servers describe a tool
        // differently: geocoding with an inputSchema object, the PDF server with its parameters as
        // one string.
        if (path.contains("geocodemcpserver") && path.endsWith("/tools"))
            return FakeReply::json(R"({"tools":[{"name":"geocode","inputSchema":{"type":"object"}}]})");
        // The raw string needs its own delimiter J: the text holds a closing bracket followed by a
        // quote, in "content (required)", and that pair would end a plain raw string there.
        if (path.endsWith("/tools"))
            return FakeReply::json(
                R"J({"tools":[{"name":"generate_pdf","parameters":"content (required)"}]})J");
        // A request that is neither armed nor known gets a prompt 404, so a row whose filter
        // misses its operation shows a failure instead of waiting for a reply.
        return FakeReply::json(R"({"error":"not found"})", 404);
    }

    // Empty until arm(); armed() reports just this.
    std::function<bool(const RecordedRequest &)> m_which;
    FakeHandler m_answer;
};

// The JSON-RPC "method" of a row about the client's answers to the server's
// requests, which have none.
inline const QString kAnswerToServer = QStringLiteral("(an answer)");

// One client operation of the program.
struct Case {
    // cases() fills this struct by position, so the order of the members is part of the table. A
    // member put in between would shift the values behind it in the rows; a new one belongs at the
    // end, with a default.
    QString name;
    // The operations it covers: those of the requests it arms.
    QList<QByteArray> operations;
    // What it sends that must never show again; empty when it sends none.
    QStringList secrets;
    // Its own deadline for the whole operation, and its size cap.
    milliseconds deadline;
    // Downloads, pictures, page resources and script fetches have caps of their own; the other
    // rows use the HTTP helper's default.
    qint64 cap = HttpRequest::DefaultMaxBodyBytes;
    Form form = Form::json;
    // Reads its answer as a stream (an error event can end it).
    bool streamed = false;
    // The requests of the operation: their path holds this (and, for the
    // account tool server, their JSON-RPC method is this).
    QByteArray path;
    // Left empty, it lets any JSON-RPC method pass. kAnswerToServer is not a method to compare
    // with but a mark that targets() handles apart.
    QString rpcMethod;
    // A successful answer, with @ECHO@ where the user, a log or the model
    // reads it (and @ID@ for the request's JSON-RPC id).
    QByteArray success;
    // Content type of the success reply. Streamed model rows name the event stream or the
    // line-by-line JSON type here, file rows the type of their file.
    QByteArray successType = "application/json";
    // Runs the operation; what it showed: its result, or its failure.
    QCoro::Task<QString> (*run)(Server &) = nullptr;
    // Only requests of this method, when set.
    QByteArray method {};
    // Why a failure of the operation shows no text, when it shows none (the
    // reply of a step that nothing waits for): the bounds sweep then holds
    // its memory and its single request, not its words.
    QString showsNoFailure {};

    // The path counts as matching when it is contained, so "/api/tasks" also picks
    // /api/tasks/7/cancel. A row therefore relies on its driver sending no other request that
    // matches. Should one slip in under an operation the row does not name, OperationLog::faults()
    // reports it.
    bool targets(const RecordedRequest &r) const
    {
        // Looking for a missing method is not enough: the DELETE that ends a session has none
        // either, so the request must be a POST as well. The row's own method filter is not
        // consulted on this branch.
        if (rpcMethod == kAnswerToServer)
            return r.path.contains(path) && r.method == "POST" && rpcMethodOf(r).isEmpty();
        // An empty rpcMethod or method puts no condition on the request, so most rows are told
        // apart by path alone.
        return r.path.contains(path) && (rpcMethod.isEmpty() || rpcMethodOf(r) == rpcMethod)
            && (method.isEmpty() || r.method == method);
    }
};

// The operation of each request sent while it lives, from the HTTP helper's
// test hook: a row's requests must each name one, and those the row armed
// one of the row's.
class OperationLog
{
public:
    // The helper has a single observer for the process, so one log can be active at a time, and it
    // has to exist before the row sends its first request or that request is missing from it. The
    // hook keeps a pointer to this object.
    OperationLog()
    {
        Http::setOperationObserver([this](const HttpRequest &request) {
            // The hook runs wherever the request is sent from, which need not be the thread that
            // asks for faults(); the lock keeps the list whole between the two.
            const QMutexLocker lock(&m_mutex);
            // The second part is the key a request is recognised by, for example "POST /mcp", a
            // line break and the body. faults() builds the same text from what the server
            // received, so a change to one side must be made on the other. The path is taken fully
            // encoded, as it goes over the wire, and without its query.
            m_sent.append({ request.operation,
                request.method + ' ' + request.url.path(QUrl::FullyEncoded).toUtf8() + '\n' + request.body });
        });
    }
    // Takes the hook away before the object it points to is gone. Requests sent afterwards are not
    // recorded.
    ~OperationLog() { Http::setOperationObserver({}); }
    // The hook points at one object, and a copy would remove it on its own destruction while the
    // first log still counts on it.
    OperationLog(const OperationLog &) = delete;
    OperationLog &operator=(const OperationLog &) = delete;

    // What is wrong with the row's requests; empty when nothing.
    QStringList faults(const Case &c, const QList<RecordedRequest> &armed) const
    {
        // Held for the whole comparison, so both passes over the list see the same requests.
        const QMutexLocker lock(&m_mutex);
        QStringList found;
        // This pass covers set-up requests too, not just the armed ones: a client may not send
        // anything without naming an operation.
        for (const auto &[operation, request] : m_sent) {
            // The request text is cut at 200 bytes, enough for method, path and the start of the
            // body, so a long body does not swamp the test's message.
            if (operation.isEmpty())
                found << QStringLiteral("a request without an operation: ")
                        + QString::fromUtf8(request.left(200));
        }
        QSet<QByteArray> armedOperations;
        for (const RecordedRequest &r : armed) {
            // Must be put together exactly like the key in the constructor. An armed request that
            // matches no key adds nothing here, and its operation then turns up below as named but
            // not armed.
            const QByteArray key = r.method + ' ' + r.path + '\n' + r.body;
            // The search goes on after a match. When the same method, path and body were sent
            // twice under two operations, both are taken as armed and both are checked against the
            // row.
            for (const auto &[operation, request] : m_sent) {
                if (request != key)
                    continue;
                armedOperations << operation;
                // An unnamed operation was already reported by the first pass, so it is not
                // reported a second time.
                if (!operation.isEmpty() && !c.operations.contains(operation))
                    found << QStringLiteral("the row's request %1 %2 is %3, which the row does not name")
                                 .arg(QString::fromUtf8(r.method), QString::fromUtf8(r.path),
                                     QString::fromUtf8(operation));
            }
        }
        // And the row is about each operation it names: it armed a request of it.
        for (const QByteArray &operation : c.operations) {
            // This is what keeps a row from claiming more than it tests. "PDF, connect" names two
            // operations, so it passes only if its filter caught a health request and a tools
            // request.
            if (!armedOperations.contains(operation))
                found << QStringLiteral("the row names %1 but armed no request of it")
                             .arg(QString::fromUtf8(operation));
        }
        // A driver may repeat a request, as a paged list does, and each repetition would add the
        // same sentence.
        found.removeDuplicates();
        return found;
    }

private:
    // Mutable, as faults() is const and still has to lock.
    mutable QMutex m_mutex;
    // Pairs of operation and request key, in the order sent.
    QList<std::pair<QByteArray, QByteArray>> m_sent;
};

// ---------------------------------------------------------------------------
// Drivers: each builds its client on the row's server and runs one operation.

// Braced JSON stays out of the coroutines: GCC 12 trips over it there.
inline Json placeArguments() { return Json { { "location", "Graz" } }; }

// Names the model that the set-up answer for /api/tags lists.
inline Json ollamaBody()
{
    return Json { { "model", "llama3.1:latest" },
        { "messages", Json::array({ Json { { "role", "user" }, { "content", "Hello" } } }) } };
}

// The run carries its own model key, so the execute row has two secrets to look for: this key and
// the task token.
inline Json runModel()
{
    return Json { { "llm_provider", "openai" }, { "llm_api_key", kModelKey.toStdString() } };
}

// scriptFetch()'s script reads these as a.base and a.token, so the names must agree with the
// script text.
inline Json scriptArguments(const QString &base)
{
    return Json { { "base", base.toStdString() }, { "token", kScriptToken.toStdString() } };
}

// The outcome's threw flag decides, not whether there is a value: an operation that ended without
// throwing and without a value gives the shown text. That text is built by the caller before this
// runs, also after a failure, so callers must test the value before they read from it.
template <typename T> QString failureOr(const Outcome<T> &outcome, const QString &shown)
{
    return outcome.threw ? QStringLiteral("failed: ") + outcome.error : shown;
}

// Makes failures visible that a client reports to the log and nowhere else.
inline QString lastLogLines(int count = 6)
{
    QStringList lines;
    const QList<LogRecord> history = appLogger().history();
    // Starts at the count-th record from the end, never before the first: with 10 records and a
    // count of 6 it takes indexes 4 to 9, with 4 records the difference is -2 and all four are
    // taken. The lines come out oldest first.
    for (qsizetype i = std::max<qsizetype>(0, history.size() - count); i < history.size(); ++i)
        lines << history[i].message;
    return lines.join(QLatin1Char('\n'));
}

// --- Model providers

struct Kind {
    LLMProvider provider;
    const char *model;
};

// Sends each provider's requests to the row's server. The base addresses differ because they
// include the part of the path that the client does not add itself, such as /v1 or /api. The
// OpenAI-compatible provider has no entry, as its address comes with the login or the test call.
inline std::unique_ptr<LLMService> providerService(Server &server)
{
    auto llm = std::make_unique<LLMService>();
    LLMEndpoints e;
    e.of(LLMProvider::gemini).baseUrl = server.base();
    e.of(LLMProvider::openai).baseUrl = server.base() + QStringLiteral("/v1");
    e.of(LLMProvider::mistral).baseUrl = server.base() + QStringLiteral("/v1");
    e.of(LLMProvider::claude).baseUrl = server.base();
    e.of(LLMProvider::ollama).baseUrl = server.base() + QStringLiteral("/api");
    // The connection test address of Ollama is the bare server, without the /api of its chat
    // address.
    e.of(LLMProvider::ollama).testUrl = server.base();
    llm->setEndpoints(e);
    return llm;
}

// Signs the service in to one provider before generate() asks for an answer. It is not wrapped in
// catching(), so an exception here leaves the driver instead of being shown as the operation's
// result.
inline QCoro::Task<> connectKind(LLMService &llm, Server &server, LLMProvider provider)
{
    // The login asks neither to be stored nor to have its model checked. A check sent to the chat
    // path would match the row's filter just like the request under test.
    ProviderLogin login { .apiKey = kModelKey, .persist = false, .checkModel = false };
    switch (provider) {
    case LLMProvider::gemini:
        login.model = QStringLiteral("gemini-2.5-flash");
        // Replaces the common model key; the Gemini rows set their secrets to the same value.
        login.apiKey = kGeminiKey;
        break;
    case LLMProvider::openai:
        login.model = QStringLiteral("gpt-4o");
        break;
    case LLMProvider::claude:
        login.model = QStringLiteral("claude-sonnet-4-20250514");
        break;
    case LLMProvider::mistral:
        login.model = QStringLiteral("mistral-small-latest");
        break;
    // The address has to be given here, since providerService() sets none for this provider.
    case LLMProvider::openaiCompatible:
        login.model = QStringLiteral("local-model");
        login.url = server.base() + QStringLiteral("/v1");
        break;
    case LLMProvider::ollama:
        login.model = QStringLiteral("llama3.1:latest");
        login.url = server.base() + QStringLiteral("/api");
        break;
    // Listed although it needs nothing: with every enumerator named and no default label, a
    // compiler can warn when a provider is added and forgotten here.
    case LLMProvider::none:
        break;
    }
    co_await llm.connectProvider(provider, std::move(login));
}

// Whether a model row's result carries the text streamed to the screen, or
// only its length: where a row is about memory, a copy of megabytes made
// for its result would count as the operation's.
inline bool resultsCarryStreamedText = true;

// One chat turn, with or without a stream callback. The result joins the final content or failure
// with the pieces that were streamed, because text that reached the screen before a failure has
// been shown as well.
template <LLMProvider P, bool Streamed> QCoro::Task<QString> generate(Server &server)
{
    std::unique_ptr<LLMService> llm = providerService(server);
    co_await connectKind(*llm, server, P);
    // Shared with the callback, so the text stays alive for as long as the service holds a copy of
    // that callback, even past the end of this coroutine.
    auto chunks = std::make_shared<QString>();
    LLMService::GenerationOptions options;
    // Without the callback the options stay at their defaults, and this is the sole difference
    // between the streamed and the whole rows.
    if (Streamed)
        options.onStreamChunk = [chunks](const QString &piece) { *chunks += piece; };
    QList<ChatMessage> messages;
    messages.append(ChatMessage::text(QStringLiteral("u1"), QStringLiteral("Hello"), ChatRole::user));
    const Outcome<LLMResponse> answer = co_await catching(llm->generateChatCompletion(messages, options));
    // With resultsCarryStreamedText off, a streamed text of 2,000,000 characters adds just
    // "2000000 characters" to the result. The length counts UTF-16 units.
    co_return failureOr(answer, answer.value ? answer.value->content : QString())
        + QStringLiteral("\nshown while streaming: ")
        + (resultsCarryStreamedText ? *chunks : QStringLiteral("%1 characters").arg(chunks->size()));
}

// Needs no connectKind(): key and address are passed to the test itself, which leaves the service
// without a current provider.
template <LLMProvider P> QCoro::Task<QString> connectionTest(Server &server)
{
    std::unique_ptr<LLMService> llm = providerService(server);
    // Just the two providers with a user-given address get one here. For Ollama it is the bare
    // server, unlike the /api address its model list takes; the others use the endpoints of
    // providerService().
    const std::optional<QString> url = P == LLMProvider::openaiCompatible
        ? std::optional<QString>(server.base() + QStringLiteral("/v1"))
        : P == LLMProvider::ollama ? std::optional<QString>(server.base())
                                   : std::nullopt;
    // Named before the await: GCC destroys a ?: temporary of an awaited expression twice.
    const QString key = P == LLMProvider::gemini ? kGeminiKey : kModelKey;
    const ConnectionTestResult result = co_await llm->testConfiguration(P, key, std::nullopt, url);
    // Server text can end up in either part, so both are shown.
    co_return result.message + QLatin1Char('\n') + result.error.value_or(QString());
}

// Used for the two providers whose list comes from a server the user names. Those are also the two
// that need different paths: /api for Ollama, /v1 for the OpenAI protocol.
template <LLMProvider P> QCoro::Task<QString> modelList(Server &server)
{
    std::unique_ptr<LLMService> llm = providerService(server);
    const QString url = P == LLMProvider::ollama ? server.base() + QStringLiteral("/api")
                                                 : server.base() + QStringLiteral("/v1");
    const Outcome<QStringList> listed = co_await catching(
        llm->getAvailableModelsForProvider(P, ModelListOptions::forServer(kModelKey, url, false)));
    co_return failureOr(listed, listed.value ? listed.value->join(QStringLiteral(", ")) : QString());
}

// --- The account's tool server

inline std::unique_ptr<PalvaneAIMCPClient> mcpClient(Server &server)
{
    auto mcp = std::make_unique<PalvaneAIMCPClient>(server.base() + QStringLiteral("/mcp"));
    // The reader answers 42 without any account having signed in, so the tool server rows do not
    // depend on the sign-in row.
    mcp->setGrpIdReader([] { return std::optional<qint64>(42); });
    return mcp;
}

// Names and descriptions both come from the server; the tool list row puts its echo in the
// description.
inline QString toolsText(const PalvaneAIMCPClient &mcp)
{
    QStringList texts;
    for (const plugin::MCPTool &tool : mcp.availableTools())
        texts << tool.name + QStringLiteral(": ") + tool.description.value_or(QString());
    return texts.join(QLatin1Char('\n'));
}

// Connecting runs the whole opening exchange, so this one driver serves four rows: initialize, the
// confirmation, the tool list and the resource list. Which of these steps is under test depends on
// the JSON-RPC method the row arms.
inline QCoro::Task<QString> mcpList(Server &server)
{
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    const Outcome<void> connected = co_await catching(mcp->connect(kAccountToken));
    co_return failureOr(connected, toolsText(*mcp));
}

inline QCoro::Task<QString> mcpCall(Server &server)
{
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    // Not caught on purpose of the row: it is answered by the set-up replies, and just the call
    // after it is the operation whose failure is to be shown.
    co_await mcp->connect(kAccountToken);
    const Outcome<plugin::MCPToolResult> called
        = co_await catching(mcp->callTool(QStringLiteral("lookup"), Json::object()));
    // The complete result is dumped, so an echo in any of its fields would be found.
    co_return failureOr(called, called.value ? JsonUtil::dumpString(called.value->toJson()) : QString());
}

// --- The task server

inline std::unique_ptr<OrvixService> orvix(Server &server)
{
    return std::make_unique<OrvixService>(server.base() + QStringLiteral("/palvaneorvix"));
}

// The service leaves its failures in errorMessage() where other clients throw, so the drivers
// below use no catching(). The "error: " line is there even when it is empty. The message is read
// inside this function, after the awaited call has finished.
inline QString orvixShown(const OrvixService &service, const QString &value)
{
    return value + QStringLiteral("\nerror: ") + service.errorMessage().value_or(QString());
}

// A task with a model key of its own, which the create and update rows must not show when the
// write fails.
inline TaskModel agentTask()
{
    Json task = TaskServerFake::task(QStringLiteral("Weather"));
    task["llm_provider"] = "openai";
    task["llm_api_key"] = kModelKey.toStdString();
    return TaskModel::fromJson(task);
}

inline QString tasksText(const std::optional<TaskModel> &task)
{
    return task ? JsonUtil::dumpString(task->toJson()) : QString();
}

inline QCoro::Task<QString> orvixToken(Server &server)
{
    // There is no call for the token alone. Any request makes the client fetch one first, and the
    // row arms that first request; the file list is merely the reason to ask.
    auto service = orvix(server);
    const std::optional<Json> files = co_await service->getTaskFiles(1);
    co_return orvixShown(*service, files ? JsonUtil::dumpString(*files) : QString());
}

inline QCoro::Task<QString> orvixList(Server &server)
{
    auto service = orvix(server);
    const QList<TaskModel> tasks = co_await service->fetchTasks();
    QStringList names;
    // Whole tasks are shown rather than their names, so an echo in another field is noticed too.
    for (const TaskModel &t : tasks)
        names << JsonUtil::dumpString(t.toJson());
    co_return orvixShown(*service, names.join(QLatin1Char('\n')));
}

inline QCoro::Task<QString> orvixGet(Server &server)
{
    auto service = orvix(server);
    // The reload is awaited while the argument is being built, so orvixShown() reads the error
    // message the reload left behind.
    co_return orvixShown(*service, tasksText(co_await service->refreshTask(7)));
}

// A task written comes back with the key it was given, by right: what the
// screen shows of a write is its failure.
inline QCoro::Task<QString> orvixCreate(Server &server)
{
    auto service = orvix(server);
    co_await service->createTask(agentTask());
    co_return orvixShown(*service, QString());
}

inline QCoro::Task<QString> orvixUpdate(Server &server)
{
    auto service = orvix(server);
    co_await service->updateTask(7, agentTask());
    co_return orvixShown(*service, QString());
}

inline QCoro::Task<QString> orvixDelete(Server &server)
{
    auto service = orvix(server);
    // Only a yes or no comes back, so the reply's own text can reach the result through the error
    // message alone.
    const bool deleted = co_await service->deleteTask(7);
    co_return orvixShown(*service, deleted ? QStringLiteral("deleted") : QString());
}

inline QCoro::Task<QString> orvixExecute(Server &server)
{
    auto service = orvix(server);
    // The model settings travel with the request, including the key.
    const bool started = co_await service->executeTask(7, runModel());
    co_return orvixShown(*service, started ? QStringLiteral("started") : QString());
}

inline QCoro::Task<QString> orvixCancel(Server &server)
{
    auto service = orvix(server);
    const bool cancelled = co_await service->cancelTask(7);
    co_return orvixShown(*service, cancelled ? QStringLiteral("cancelled") : QString());
}

inline QCoro::Task<QString> orvixLogs(Server &server)
{
    auto service = orvix(server);
    const std::optional<Json> logs = co_await service->fetchExecutionLogs(7);
    co_return orvixShown(*service, logs ? JsonUtil::dumpString(*logs) : QString());
}

inline QCoro::Task<QString> orvixFiles(Server &server)
{
    auto service = orvix(server);
    const std::optional<Json> files = co_await service->getTaskFiles(7);
    co_return orvixShown(*service, files ? JsonUtil::dumpString(*files) : QString());
}

inline QCoro::Task<QString> orvixModelInfo(Server &server)
{
    auto service = orvix(server);
    const std::optional<ModelInfo> info = co_await service->fetchModelInfo();
    // Reports merely that information came. Text of the server can still get into the result by
    // way of the error line.
    co_return orvixShown(*service, info ? QStringLiteral("model info") : QString());
}

inline QCoro::Task<QString> orvixModelTest(Server &server)
{
    auto service = orvix(server);
    // A test that fails is a normal JSON answer here and not an exception, so the answer is shown
    // as it is.
    const Json tested = co_await service->testLLMConnection(
        QStringLiteral("openai"), QStringLiteral("gpt-4o"), kModelKey, std::nullopt);
    co_return orvixShown(*service, JsonUtil::dumpString(tested));
}

// The address is given with the call, and the row lists no secret for it. The outcome comes back
// in the result's message, which is why orvixShown() is not used.
inline QCoro::Task<QString> orvixHealth(Server &server)
{
    auto service = orvix(server);
    const OrvixConnectionResult result
        = co_await service->testConnection(server.base() + QStringLiteral("/palvaneorvix"));
    co_return result.message;
}

inline QCoro::Task<QString> skillList(Server &server)
{
    // The skill service finds its server through this preference, so it is set before the service
    // is built. The value stays in the store after the driver ends, for as long as that store is
    // in use.
    Platform::preferences().setValue(QString::fromLatin1(SkillDefApiService::CustomUrlKey),
        server.base() + QStringLiteral("/palvaneorvix"));
    SkillDefApiService service;
    const SkillListResult listed = co_await service.getAllSkills();
    QStringList names;
    for (const SkillDef &skill : listed.skills)
        names << skill.name + QStringLiteral(": ") + skill.description;
    // The listing puts its failure in a field and does not throw; the log lines are added for what
    // it reports there.
    co_return names.join(QLatin1Char('\n')) + QStringLiteral("\nerror: ") + listed.error.value_or(QString())
        + QLatin1Char('\n') + lastLogLines();
}

inline QCoro::Task<QString> skillSave(Server &server)
{
    Platform::preferences().setValue(QString::fromLatin1(SkillDefApiService::CustomUrlKey),
        server.base() + QStringLiteral("/palvaneorvix"));
    SkillDefApiService service;
    SkillDef skill;
    skill.id = QStringLiteral("s1");
    skill.name = QStringLiteral("Skill");
    // The outcome holds an optional bool: the first test below asks whether there is an answer,
    // the second what it says. A plain false shows nothing but the log.
    const Outcome<bool> saved = co_await catching(service.saveSkill(skill));
    co_return failureOr(saved, saved.value && *saved.value ? QStringLiteral("saved") : QString())
        + QLatin1Char('\n') + lastLogLines();
}

inline QCoro::Task<QString> outputDownload(Server &server)
{
    // The caller names the operation, since this download helper serves more than one:
    // zipDownload() uses it for another. The value is an optional inside an optional, so a path is
    // there only if both are filled, and two dereferences are needed to read it.
    const Outcome<std::optional<QString>> saved
        = co_await catching(downloadFileWithAuth(Operation::OrvixFileDownload,
            server.base() + QStringLiteral("/palvaneorvix/api/outputs/download_file/7/out.txt"), kTaskToken,
            QStringLiteral("out.txt")));
    co_return failureOr(
        saved, saved.value && *saved.value ? QStringLiteral("saved ") + **saved.value : QString());
}

// --- The account

inline QCoro::Task<QString> signIn(Server &)
{
    // The server is not used by the account drivers. Their clients take the address from the
    // program's configuration, so the sweep must have pointed that at the row's server before it
    // runs them.
    PalvaneAIAuthProvider auth;
    QMap<QString, QString> credentials;
    credentials.insert(QStringLiteral("field1"), QStringLiteral("ann@example.com"));
    credentials.insert(QStringLiteral("field2"), kPassword);
    // Asks for the credentials not to be remembered, so they need not turn up in a store that
    // other rows share.
    credentials.insert(QStringLiteral("rememberMe"), QStringLiteral("false"));
    const AuthResult result = co_await auth.authenticate(credentials);
    // The refusal and the customer record are both shown, since the row's success reply has its
    // echo in the customer's name.
    co_return result.errorMessage.value_or(QString()) + QLatin1Char('\n')
        + (auth.customer() ? JsonUtil::dumpString(*auth.customer()) : QString());
}

inline QCoro::Task<QString> customerAI(Server &)
{
    const Outcome<Json> record = co_await catching(PalvaneAIApiService::getCustomerAI(7, kAccountToken));
    co_return failureOr(record, record.value ? JsonUtil::dumpString(*record.value) : QString());
}

inline QCoro::Task<QString> usageReport(Server &)
{
    const Outcome<Json> record = co_await catching(
        PalvaneAIApiService::updateAIToken(1200, 7, kAccountToken, QStringLiteral("0.5/1.5"), 0.0018));
    co_return failureOr(record, record.value ? JsonUtil::dumpString(*record.value) : QString());
}

inline QCoro::Task<QString> promptSuggestions(Server &)
{
    // Gives no result and reports to the log, so the log is all there is to show.
    co_await PalvaneAIPrompts::loadRemoteSuggestions();
    co_return lastLogLines();
}

// --- The maker's tool servers, prices, pictures, scripts

inline QCoro::Task<QString> pdfConnect(Server &server)
{
    GeneratePdfMCPService pdf(server.base() + QStringLiteral("/generatepdfmcpserver"));
    // Connecting asks for the server's health and then its tools. The row's path is the common
    // prefix of both, so a single armed answer has to serve the two.
    const Outcome<void> connected = co_await catching(pdf.connect());
    co_return failureOr(connected, JsonUtil::dumpString(pdf.availableTools())) + QLatin1Char('\n')
        + lastLogLines();
}

inline QCoro::Task<QString> pdfGenerate(Server &server)
{
    GeneratePdfMCPService pdf(server.base() + QStringLiteral("/generatepdfmcpserver"));
    // Runs on the set-up answers for health and tools; the armed request is the conversion below.
    co_await pdf.connect();
    GeneratePdfMCPService::PdfRequest request;
    request.content = QStringLiteral("<p>hi</p>");
    // A failed conversion comes back as a result that says so, therefore the result is dumped
    // without a look at its state.
    const MCPToolResult result = co_await pdf.convertHtmlToPdf(request);
    co_return JsonUtil::dumpString(result.toJson());
}

inline QCoro::Task<QString> geocodeConnect(Server &server)
{
    GeocodeMCPService geocode(server.base() + QStringLiteral("/geocodemcpserver"));
    // Two rows share this driver: one arms the health request, the other the tool list that
    // follows it.
    const Outcome<void> connected = co_await catching(geocode.connect());
    co_return failureOr(connected, JsonUtil::dumpString(geocode.availableTools())) + QLatin1Char('\n')
        + lastLogLines();
}

inline QCoro::Task<QString> geocodeCall(Server &server)
{
    GeocodeMCPService geocode(server.base() + QStringLiteral("/geocodemcpserver"));
    co_await geocode.connect();
    const Outcome<MCPCallAnswer> answer
        = co_await catching(geocode.callTool(QStringLiteral("geocode"), placeArguments()));
    QString shown;
    // The answer is a variant. Just a tool result is turned into text; with another alternative
    // the shown text stays empty.
    if (answer.value) {
        if (const auto *result = std::get_if<MCPToolResult>(&*answer.value))
            shown = JsonUtil::dumpString(result->toJson());
    }
    co_return failureOr(answer, shown);
}

inline QCoro::Task<QString> embeddingConnect(Server &server)
{
    EmbeddingMCPClient embedding(server.base() + QStringLiteral("/embeddingmcpserver"));
    const Outcome<void> connected = co_await catching(embedding.connect());
    // The client keeps nothing of the health reply that could be printed, so fixed words stand for
    // success and the log has the rest.
    co_return failureOr(connected, QStringLiteral("connected")) + QLatin1Char('\n') + lastLogLines();
}

inline QCoro::Task<QString> embedTools(Server &server)
{
    EmbeddingMCPClient embedding(server.base() + QStringLiteral("/embeddingmcpserver"));
    // One tool made in place, with a name and otherwise default fields.
    QList<MCPTool> tools(1);
    tools[0].name = QStringLiteral("lookup");
    const std::optional<QList<MCPTool>> embedded = co_await embedding.embedTools(tools);
    // -1 says that no list came back, which keeps a failure apart from an empty list with 0 tools.
    co_return QStringLiteral("%1 tools\n").arg(embedded ? embedded->size() : -1) + lastLogLines();
}

inline QCoro::Task<QString> embedQuery(Server &server)
{
    EmbeddingMCPClient embedding(server.base() + QStringLiteral("/embeddingmcpserver"));
    const std::optional<QList<double>> vector = co_await embedding.embedQuery(QStringLiteral("weather"));
    // As with the tools, -1 means no vector and 0 an empty one.
    co_return QStringLiteral("%1 values\n").arg(vector ? vector->size() : -1) + lastLogLines();
}

inline QCoro::Task<QString> priceList(Server &server)
{
    // Drops the prices an earlier row may have left in this static service, so that the refresh
    // starts from nothing.
    LivePricingService::resetForTesting();
    LivePricingService::setCatalogueBaseUrl(server.base());
    const bool fetched = co_await LivePricingService::forceRefresh();
    co_return (fetched ? QStringLiteral("fetched\n") : QString()) + lastLogLines();
}

inline QCoro::Task<QString> picture(Server &server)
{
    ImageLoader::Limits loopback; // the row's server is on loopback
    // An empty check lets the loader accept a loopback address. The other limits stay at the
    // defaults that the row's deadline and cap are taken from.
    loopback.addressCheck = {};
    ImageLoader loader(loopback);
    const QUrl url(server.base() + QStringLiteral("/pictures/p.png"));
    // Made before the picture is asked for: a signal sent during that very call is then counted,
    // where a wait begun afterwards would miss it and not end.
    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    loader.image(url);
    // Looks at the spy first and waits only while nothing has arrived.
    while (ready.isEmpty())
        co_await qCoro(&loader, &ImageLoader::imagesReady);
    co_return loader.failureReason(url) + QLatin1Char('\n') + lastLogLines();
}

// The row's server on loopback stands for a public one, for the clients
// held to the public internet.
class LoopbackTakenForPublic
{
public:
    // Changes a setting of the whole process, so it should cover just the one client call that
    // needs it.
    LoopbackTakenForPublic()
    {
        PublicAddress::setPublicForTesting({ QHostAddress(QHostAddress::LocalHost) });
    }
    // Empties the list instead of restoring an earlier one, so two of these objects must not
    // overlap: the first to go would end the permission for both.
    ~LoopbackTakenForPublic() { PublicAddress::setPublicForTesting({}); }
    LoopbackTakenForPublic(const LoopbackTakenForPublic &) = delete;
    LoopbackTakenForPublic &operator=(const LoopbackTakenForPublic &) = delete;
};

inline QCoro::Task<QString> pageFetch(Server &server)
{
    // Lives in the coroutine's frame and so lasts through the suspension below, until the driver
    // has its result. The name matters: an unnamed temporary would be gone before the fetch began.
    const LoopbackTakenForPublic loopback;
    const PageFetch::Resource resource
        = co_await PageFetch::fetch(QUrl(server.base() + QStringLiteral("/page/style.css")));
    // An empty error means success. The body is then shown as text, which lets an echo in it be
    // compared.
    co_return resource.error.isEmpty() ? QString::fromUtf8(resource.body)
                                       : QStringLiteral("failed: ") + resource.error;
}

inline QCoro::Task<QString> scriptFetch(Server &server)
{
    const LoopbackTakenForPublic loopback;
    JsEngineService js;
    // The token comes in through the argument and is not written into the code, so if it shows up
    // in the result it came from the request or the reply and not from the script's own source.
    const QString code = QStringLiteral(
        "async function main(a) { const r = await fetch(a.base + '/script/data', { headers: { Authorization: "
        "'Bearer ' + a.token } }); return await r.text(); }");
    // 8000 milliseconds, the same limit as the 8s deadline in the row's Case; the two have to be
    // changed together.
    const JsEngineExecutionResult result
        = co_await js.executeJsCode(code, scriptArguments(server.base()), 8000);
    co_return JsonUtil::dumpString(result.toJson());
}

// --- Operations that no screen reaches in one step

// The budget of a model list, as the connection's probes have.
constexpr milliseconds kListBudget = 10s;

// A provider's own model list, walked as its client walks it.
template <typename Client> QCoro::Task<QString> listedBy(Server &server)
{
    // Builds the provider client directly, without LLMService between, so its options are set here
    // by hand.
    ProviderClientOptions options;
    // The bare server: these clients add the whole path themselves, as the /v1/models and
    // /v1beta/models of their rows show.
    options.baseUrl = server.base();
    options.apiKey = std::is_same_v<Client, GeminiClient> ? kGeminiKey : kModelKey;
    // A retry would add requests and waiting time of its own, and the row could no longer tell the
    // cost of a single attempt.
    options.retry.maxRetries = 0;
    // The options are moved into the client, so everything must be set before this point.
    Client client(std::move(options));
    const Outcome<QStringList> listed = co_await catching(client.listModels(kListBudget));
    co_return failureOr(listed, listed.value ? listed.value->join(QStringLiteral(", ")) : QString());
}

// A chat answer asked for whole from an Ollama server.
inline QCoro::Task<QString> ollamaWhole(Server &server)
{
    ProviderClientOptions options;
    // Unlike the lists above, the Ollama address includes /api, to which the client adds /chat.
    options.baseUrl = server.base() + QStringLiteral("/api");
    options.apiKey = kModelKey;
    options.retry.maxRetries = 0;
    OllamaClient client(std::move(options));
    const Outcome<Json> reply = co_await catching(client.chat(ollamaBody()));
    co_return failureOr(reply, reply.value ? JsonUtil::dumpString(*reply.value) : QString());
}

inline QCoro::Task<QString> skillDelete(Server &server)
{
    Platform::preferences().setValue(QString::fromLatin1(SkillDefApiService::CustomUrlKey),
        server.base() + QStringLiteral("/palvaneorvix"));
    SkillDefApiService service;
    // Picked out by its DELETE, as listing and saving use the same path.
    const Outcome<bool> deleted = co_await catching(service.deleteSkill(QStringLiteral("s1")));
    co_return failureOr(deleted, deleted.value && *deleted.value ? QStringLiteral("deleted") : QString())
        + QLatin1Char('\n') + lastLogLines();
}

inline QCoro::Task<QString> mcpDisconnect(Server &server)
{
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    co_await mcp->connect(kAccountToken);
    // The session being ended is the one the set-up answers opened with their session header.
    co_await mcp->disconnect();
    co_return QStringLiteral("disconnected");
}

// A tool call whose stream asks the client a question before its result.
inline QCoro::Task<QString> mcpAnswered(Server &server)
{
    // Set before connecting, while the row arms the client's answer and not the call. The stream
    // first asks a ping with the id "s-1", then gives the result under the call's own id. The
    // client must answer the ping with a POST that has an id and no method, which is the request
    // targets() looks for.
    server.toolCalls = [](const RecordedRequest &r) {
        return FakeReply::sse(
            { "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"s-1\",\"method\":\"ping\"}\n\n",
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + rpcIdOf(r)
                    + ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ok\"}]}}\n\n" });
    };
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    co_await mcp->connect(kAccountToken);
    const Outcome<plugin::MCPToolResult> called
        = co_await catching(mcp->callTool(QStringLiteral("lookup"), Json::object()));
    // The answer goes out on its own; the row is about it.
    while (server.armedRequests.isEmpty())
        co_await QCoro::sleepFor(10ms);
    co_return failureOr(called, QStringLiteral("answered"));
}

// A file of the tool server, fetched in chunks through its tool.
inline QCoro::Task<QString> toolChunkedDownload(Server &server)
{
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    co_await mcp->connect(kAccountToken);
    // The manager gets bare pointers to the client. As the client is declared first it is
    // destroyed last, after the service and the manager that use it.
    MultiMCPManager manager({ MCPClientDef(
        QStringLiteral("palvane"), new MCPProviderClient(mcp.get(), mcp.get()), QStringLiteral("Palvane")) });
    FileDownloadService service(&manager);
    // Takes out the pause between progress records, so the time measured is that of the requests.
    service.setRecordDelay(0ms);
    QString shown;
    // The progress comes from a generator, which can throw at any step of the walk, so an ordinary
    // try surrounds the loop where the other drivers wrap a single awaited call.
    try {
        QCoro::AsyncGenerator<DownloadProgress> records
            = service.downloadFile(QStringLiteral("/out/report.txt"), QStringLiteral("report.txt"));
        // The records must be taken to the end, since the download advances as they are asked for.
        // The saved path is kept from the record that has one; the others only tell progress.
        for (auto it = co_await records.begin(); it != records.end(); co_await ++it) {
            if ((*it).savedPath)
                shown = QStringLiteral("saved ") + *(*it).savedPath;
        }
    } catch (const std::exception &e) {
        shown = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
    }
    co_return shown + QLatin1Char('\n') + lastLogLines();
}

inline QCoro::Task<QString> embeddingModel(Server &server)
{
    EmbeddingMCPClient embedding(server.base() + QStringLiteral("/embeddingmcpserver"));
    // The client answers with nothing instead of throwing, so the reason has to be read from the
    // log.
    const std::optional<Json> info = co_await embedding.getModelInfo();
    co_return (info ? JsonUtil::dumpString(*info) : QStringLiteral("no model info")) + QLatin1Char('\n')
        + lastLogLines();
}

inline QCoro::Task<QString> pdfDownload(Server &server)
{
    GeneratePdfMCPService pdf(server.base() + QStringLiteral("/generatepdfmcpserver"));
    // Connecting and converting both get set-up answers here. The armed request comes after them,
    // when the client fetches the file that the conversion's answer named.
    co_await pdf.connect();
    GeneratePdfMCPService::PdfRequest request;
    request.content = QStringLiteral("<p>hi</p>");
    const MCPToolResult result = co_await pdf.convertHtmlToPdf(request);
    co_return JsonUtil::dumpString(result.toJson()) + QLatin1Char('\n') + lastLogLines();
}

inline QCoro::Task<QString> zipDownload(Server &server)
{
    // Nothing kept from the rows before: a server address, a token.
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    // A token kept from another row could be used in place of the one this row's server hands out.
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    auto service = orvix(server);
    // Prepares the download and does not run it: the address, the token, the file name and the
    // operation come back together, and downloadFileWithAuth() then makes the request the row
    // arms.
    const std::optional<OrvixDownload> zip = co_await service->getDownloadZipUrl(7);
    if (!zip)
        co_return orvixShown(*service, QStringLiteral("no download"));
    const Outcome<std::optional<QString>> saved
        = co_await catching(downloadFileWithAuth(zip->operation, zip->url, zip->token, zip->filename));
    co_return failureOr(
        saved, saved.value && *saved.value ? QStringLiteral("saved ") + **saved.value : QString());
}

// ---------------------------------------------------------------------------

inline QList<Case> cases()
{
    // These lists name what each group of clients sends. A list must agree with what the drivers
    // really pass, since a secret not listed is not looked for.
    const QStringList key { kModelKey };
    const QStringList token { kAccountToken };
    const QStringList task { kTaskToken };
    // The request for a token carries the client key and password, not the token, so its row gets
    // this list.
    const QStringList taskLogin { QString::fromLatin1(TaskServerFake::kClientKey),
        QString::fromLatin1(TaskServerFake::kPassword) };
    QList<Case> all;
    // Rows for a chat answer, with the ten minutes of a generation as the deadline. The arguments
    // go into Case by position, and the empty braces are the rpcMethod.
    const auto provider = [&](const char *name, const char *operation, Form form, bool streamed,
                              QByteArray path, QByteArray success, QByteArray successType,
                              QCoro::Task<QString> (*run)(Server &)) {
        all.append(
            Case { QString::fromLatin1(name), { operation }, key, 600s, HttpRequest::DefaultMaxBodyBytes,
                form, streamed, std::move(path), {}, std::move(success), std::move(successType), run });
    };
    // In each of these answers the echo mark sits in the text of the assistant, the part that
    // reaches the screen. Around it is just enough of the protocol for the client to accept the
    // answer as complete.
    const QByteArray openAIWhole
        = R"({"choices":[{"message":{"role":"assistant","content":"@ECHO@"},"finish_reason":"stop"}]})";
    // The text comes in the first event, the finish reason in the second, and [DONE] closes the
    // stream. Without the ending a client could take the stream for one that was cut off.
    const QByteArray openAIStream
        = "data: {\"choices\":[{\"delta\":{\"content\":\"@ECHO@\"}}]}\n\n"
          "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    const QByteArray claudeWhole
        = R"({"content":[{"type":"text","text":"@ECHO@"}],"stop_reason":"end_turn"})";
    // The full run of events of one text block, in protocol order: the block has to be started
    // before a delta can refer to its index 0.
    const QByteArray claudeStream
        = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"content\":[]}}\n\n"
          "event: content_block_start\ndata: "
          "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":"
          "\"text\",\"text\":\"\"}}\n\n"
          "event: content_block_delta\ndata: "
          "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
          "\"text_delta\",\"text\":\"@ECHO@\"}}\n\n"
          "event: message_delta\ndata: "
          "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    const QByteArray geminiWhole
        = R"({"candidates":[{"content":{"parts":[{"text":"@ECHO@"}]},"finishReason":"STOP"}]})";
    // One event with the whole answer in it. This works because that JSON is a single line; a line
    // break inside would end the data field.
    const QByteArray geminiStream = "data: " + geminiWhole + "\n\n";
    // One JSON object per line, and the line with "done":true ends the answer.
    const QByteArray ollamaLines
        = "{\"message\":{\"role\":\"assistant\",\"content\":\"@ECHO@\"},\"done\":false}\n"
          "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n";
    const QByteArray sse = "text/event-stream";
    const QByteArray ndjson = "application/x-ndjson";
    const QByteArray json = "application/json";
    // OpenAI, Mistral and OpenAI-compatible servers speak one protocol, so their rows share path,
    // answers and operation names and differ in the driver's provider.
    provider("OpenAI, streamed", Operation::OpenAIChatStream, Form::openAI, true, "/chat/completions",
        openAIStream, sse, &generate<LLMProvider::openai, true>);
    provider("OpenAI, whole", Operation::OpenAIChat, Form::openAI, false, "/chat/completions", openAIWhole,
        json, &generate<LLMProvider::openai, false>);
    provider("Mistral, streamed", Operation::OpenAIChatStream, Form::openAI, true, "/chat/completions",
        openAIStream, sse, &generate<LLMProvider::mistral, true>);
    provider("Mistral, whole", Operation::OpenAIChat, Form::openAI, false, "/chat/completions", openAIWhole,
        json, &generate<LLMProvider::mistral, false>);
    provider("OpenAI-compatible, streamed", Operation::OpenAIChatStream, Form::openAI, true,
        "/chat/completions", openAIStream, sse, &generate<LLMProvider::openaiCompatible, true>);
    provider("OpenAI-compatible, whole", Operation::OpenAIChat, Form::openAI, false, "/chat/completions",
        openAIWhole, json, &generate<LLMProvider::openaiCompatible, false>);
    provider("Claude, streamed", Operation::ClaudeMessagesStream, Form::claude, true, "/v1/messages",
        claudeStream, sse, &generate<LLMProvider::claude, true>);
    provider("Claude, whole", Operation::ClaudeMessages, Form::claude, false, "/v1/messages", claudeWhole,
        json, &generate<LLMProvider::claude, false>);
    // Corrects the row appended last, so it has to be called directly after a Gemini row; any row
    // put between would get the wrong secret.
    const auto geminiKey = [&all] { all.last().secrets = QStringList { kGeminiKey }; };
    provider("Gemini, streamed", Operation::GeminiGenerateStream, Form::gemini, true,
        ":streamGenerateContent", geminiStream, sse, &generate<LLMProvider::gemini, true>);
    geminiKey();
    // The colon keeps the two Gemini paths apart: ":generateContent" is not contained in
    // ":streamGenerateContent".
    provider("Gemini, whole", Operation::GeminiGenerate, Form::gemini, false, ":generateContent", geminiWhole,
        json, &generate<LLMProvider::gemini, false>);
    geminiKey();
    provider("Ollama, streamed", Operation::OllamaChatStream, Form::ollama, true, "/api/chat", ollamaLines,
        ndjson, &generate<LLMProvider::ollama, true>);
    // No callback is given, yet the operation, the answer and the streamed mark are those of the
    // stream: the generation reads Ollama's reply line by line either way.
    provider("Ollama, whole", Operation::OllamaChatStream, Form::ollama, true, "/api/chat", ollamaLines,
        ndjson, &generate<LLMProvider::ollama, false>);

    // Like the rows above but for short checks: ten seconds, an unstreamed JSON reply.
    const auto probe = [&](const char *name, const char *operation, Form form, QByteArray path,
                           QByteArray success, QCoro::Task<QString> (*run)(Server &)) {
        all.append(
            Case { QString::fromLatin1(name), { operation }, key, 10s, HttpRequest::DefaultMaxBodyBytes, form,
                false, std::move(path), {}, std::move(success), json, run });
    };
    // The first four providers are tested with a small chat request, hence the chat answers. The
    // last two are tested by asking for their models, so the echo is in a model name.
    probe("connection test, OpenAI", Operation::OpenAIChat, Form::openAI, "/chat/completions", openAIWhole,
        &connectionTest<LLMProvider::openai>);
    probe("connection test, Mistral", Operation::OpenAIChat, Form::openAI, "/chat/completions", openAIWhole,
        &connectionTest<LLMProvider::mistral>);
    probe("connection test, Claude", Operation::ClaudeMessages, Form::claude, "/v1/messages", claudeWhole,
        &connectionTest<LLMProvider::claude>);
    probe("connection test, Gemini", Operation::GeminiGenerate, Form::gemini, ":generateContent", geminiWhole,
        &connectionTest<LLMProvider::gemini>);
    geminiKey();
    probe("connection test, OpenAI-compatible", Operation::OpenAIModels, Form::openAI, "/v1/models",
        R"({"data":[{"id":"@ECHO@"}]})", &connectionTest<LLMProvider::openaiCompatible>);
    probe("connection test, Ollama", Operation::OllamaTags, Form::ollama, "/api/tags",
        R"({"models":[{"name":"@ECHO@"}]})", &connectionTest<LLMProvider::ollama>);
    probe("model list, OpenAI-compatible", Operation::OpenAIModels, Form::openAI, "/v1/models",
        R"({"data":[{"id":"@ECHO@"}]})", &modelList<LLMProvider::openaiCompatible>);
    probe("model list, Ollama", Operation::OllamaTags, Form::ollama, "/api/tags",
        R"({"models":[{"name":"@ECHO@"}]})", &modelList<LLMProvider::ollama>);

    // The id mark has no quotes around it, because the id is filled in as JSON text: a string
    // brings its own quotes, a number has none.
    const QByteArray mcpListAnswer
        = R"({"jsonrpc":"2.0","id":@ID@,"result":{"tools":[{"name":"lookup","description":"@ECHO@"}]}})";
    const QByteArray mcpCallAnswer
        = R"({"jsonrpc":"2.0","id":@ID@,"result":{"content":[{"type":"text","text":"@ECHO@"}]}})";
    // Marked as streamed although the success reply is plain JSON: MCP over HTTP lets a server
    // answer a request in either form, so the client must be ready for an event stream.
    all.append(Case { QStringLiteral("MCP tool list"), { Operation::MCPToolsList }, token,
        PalvaneAIMCPClient::kRequestTimeout, HttpRequest::DefaultMaxBodyBytes, Form::mcp, true, "/mcp",
        QStringLiteral("tools/list"), mcpListAnswer, json, &mcpList });
    all.append(Case { QStringLiteral("MCP tool call"), { Operation::MCPToolsCall }, token,
        PalvaneAIMCPClient::kCallTimeout, HttpRequest::DefaultMaxBodyBytes, Form::mcp, true, "/mcp",
        QStringLiteral("tools/call"), mcpCallAnswer, json, &mcpCall });

    // The requests of these rows carry the task token; a row whose body holds a model key as well
    // passes that key as extra.
    const auto taskCase = [&](const char *name, const char *operation, QByteArray path, QByteArray success,
                              QCoro::Task<QString> (*run)(Server &), QStringList extra = {}) {
        all.append(Case { QString::fromLatin1(name), { operation }, task + extra,
            OrvixService::kRequestTimeout, HttpRequest::DefaultMaxBodyBytes, Form::json, false,
            std::move(path), {}, std::move(success), json, run });
    };
    // The same task serves the single-task rows as it is and the list row wrapped in an array.
    const QByteArray oneTask = R"({"id":7,"name":"@ECHO@","task_type":"prompt"})";
    // Here the echo takes the place of the token itself, so the client goes on to use it as one.
    taskCase("task server, token", Operation::OrvixToken, "/auth/token",
        R"({"access_token":"@ECHO@","expires_in":3600})", &orvixToken);
    all.last().secrets = taskLogin; // it asks for the token
    taskCase("task server, list", Operation::OrvixList, "/api/tasks", R"({"tasks":[)" + oneTask + "]}",
        &orvixList);
    taskCase("task server, get", Operation::OrvixGet, "/api/tasks/7", oneTask, &orvixGet);
    // Shares its path with the list row. What separates them is the driver, which makes either the
    // one request or the other.
    taskCase("task server, create", Operation::OrvixCreate, "/api/tasks", oneTask, &orvixCreate, key);
    taskCase("task server, update", Operation::OrvixUpdate, "/api/tasks/7", oneTask, &orvixUpdate, key);
    taskCase("task server, delete", Operation::OrvixDelete, "/api/tasks/7", R"({"deleted":"@ECHO@"})",
        &orvixDelete);
    taskCase("task server, execute", Operation::OrvixExecute, "/api/tasks/7/execute",
        R"({"status":"@ECHO@"})", &orvixExecute, key);
    taskCase("task server, cancel", Operation::OrvixCancel, "/api/tasks/7/cancel", R"({"status":"@ECHO@"})",
        &orvixCancel);
    taskCase("task server, execution logs", Operation::OrvixExecutionLogs, "/execution-logs",
        R"({"logs":[{"message":"@ECHO@"}]})", &orvixLogs);
    taskCase("task server, output files", Operation::OrvixFiles, "/outputs/list_files",
        R"({"files":[{"name":"@ECHO@"}]})", &orvixFiles);
    taskCase("task server, model info", Operation::OrvixModelInfo, "/model-info", R"({"models":["@ECHO@"]})",
        &orvixModelInfo);
    taskCase("task server, model test", Operation::OrvixModelTest, "/test-llm-connection",
        R"({"success":false,"error":"@ECHO@"})", &orvixModelTest, key);
    // The list of secrets is empty: the health check goes out without a token.
    all.append(Case { QStringLiteral("task server, health"), { Operation::OrvixHealth }, {},
        OrvixService::kHealthTimeout, HttpRequest::DefaultMaxBodyBytes, Form::json, false, "/api/health", {},
        R"({"status":"@ECHO@"})", json, &orvixHealth });
    // A file may be larger and slower than an API reply, so this row has the download cap and ten
    // minutes.
    all.append(Case { QStringLiteral("task output download"), { Operation::OrvixFileDownload },
        { kTaskToken }, 10min, kMaxDownloadBytes, Form::bytes, false, "/outputs/download_file", {}, "@ECHO@",
        "text/plain", &outputDownload });
    // All three skill operations use one path, so these rows set the HTTP method as a filter, the
    // last member of the list.
    const auto skill = [&](const char *name, const char *operation, QByteArray method, QByteArray success,
                           QCoro::Task<QString> (*run)(Server &)) {
        all.append(Case { QString::fromLatin1(name), { operation }, {}, SkillDefApiService::DefaultTimeout,
            HttpRequest::DefaultMaxBodyBytes, Form::json, false, "/api/skill-defs", {}, std::move(success),
            json, run, std::move(method) });
    };
    skill("skills, list", Operation::SkillsList, "GET", R"({"skills":[{"id":"1","name":"@ECHO@"}]})",
        &skillList);
    skill("skills, save", Operation::SkillsSave, "POST", R"({"id":"1","name":"@ECHO@"})", &skillSave);
    skill("skills, delete", Operation::SkillsDelete, "DELETE", R"({"deleted":"@ECHO@"})", &skillDelete);

    // Secrets and deadline are arguments here, because the account clients differ in both.
    const auto account
        = [&](const char *name, const char *operation, QStringList secrets, milliseconds deadline,
              QByteArray path, QByteArray success, QCoro::Task<QString> (*run)(Server &)) {
              all.append(Case { QString::fromLatin1(name), { operation }, std::move(secrets), deadline,
                  HttpRequest::DefaultMaxBodyBytes, Form::json, false, std::move(path), {},
                  std::move(success), json, run });
          };
    // The sign-in sends a password and no token yet, so the password is its secret.
    account("account, sign-in", Operation::AccountSignIn, { kPassword },
        PalvaneAIAuthProvider::kSignInTimeout, "/auth/customerLoginMCP",
        R"({"accessToken":"t-1234","customer":{"cus_id":7,"grp_id":3,"cus_name":"@ECHO@"}})", &signIn);
    account("account, AI record", Operation::AccountAIRecord, token, PalvaneAIApiService::kRequestTimeout,
        "/customer/getcustomerai/", R"({"cus_ai_provider":"@ECHO@"})", &customerAI);
    account("account, usage report", Operation::AccountUsageReport, token,
        PalvaneAIApiService::kRequestTimeout, "/customer/updateaitoken", R"({"month_cost":"@ECHO@"})",
        &usageReport);
    account("account, prompt suggestions", Operation::AccountPromptSuggestions, {},
        PalvaneAIPrompts::kRemoteTimeout, "/prompt_suggestions.json",
        R"({"palvaneai":{"en":{"General":["@ECHO@"]}}})", &promptSuggestions);

    // These servers are called without credentials, which leaves the secrets empty.
    const auto toolServer = [&](const char *name, const char *operation, milliseconds deadline,
                                QByteArray path, QByteArray success, QCoro::Task<QString> (*run)(Server &)) {
        all.append(
            Case { QString::fromLatin1(name), { operation }, {}, deadline, HttpRequest::DefaultMaxBodyBytes,
                Form::json, false, std::move(path), {}, std::move(success), json, run });
    };
    // A default-made set of the client's own timeouts, as the drivers use them, so a changed
    // timeout changes the row's deadline with it.
    const GeneratePdfMCPService::Timeouts pdf;
    // The prefix arms both steps of connecting, one after the other, so the deadline is the sum of
    // their timeouts and the reply has a status for the first and a tool list for the second.
    toolServer("PDF, connect", Operation::PdfHealth, pdf.health + pdf.tools, "/generatepdfmcpserver/",
        R"({"status":"ok","tools":[{"name":"@ECHO@"}]})", &pdfConnect);
    // The helper takes one operation; this row covers two, and both must be seen among its armed
    // requests.
    all.last().operations = { Operation::PdfHealth, Operation::PdfTools };
    // The reply arrives with HTTP success but carries a JSON-RPC error, since its text is what the
    // converted result shows. A good result would name a file and lead on to a download.
    toolServer("PDF, generate", Operation::PdfGenerate, pdf.generate, "/generatepdfmcpserver/mcp",
        R"({"jsonrpc":"2.0","id":"1","error":"@ECHO@"})", &pdfGenerate);
    const GeocodeMCPService::Timeouts geocode;
    toolServer("geocoding, connect", Operation::GeocodeHealth, geocode.health, "/geocodemcpserver/health",
        R"({"status":"@ECHO@"})", &geocodeConnect);
    // The echo is in the display name, the one free text in an answer made of numbers.
    toolServer("geocoding, call", Operation::GeocodeCall, geocode.call, "/geocodemcpserver/call",
        R"({"query":"Graz","coordinates":[{"latitude":1,"longitude":2,"display_name":"@ECHO@"}]})",
        &geocodeCall);
    const EmbeddingMCPClient::Timeouts embedding;
    toolServer("embeddings, connect", Operation::EmbeddingHealth, embedding.health,
        "/embeddingmcpserver/health", R"({"status":"@ECHO@"})", &embeddingConnect);
    // The count holds text where a number is expected. The driver prints just a number of tools
    // and the log, so reply text can show through a log line alone.
    toolServer("embeddings, tools", Operation::EmbeddingTools, embedding.embedTools,
        "/embeddingmcpserver/embed",
        R"({"tools":[{"embedding":[1]}],"count":"@ECHO@","embedding_dimension":1})", &embedTools);
    // A string stands where the list of numbers belongs, so the row is about what the client says
    // of an answer it cannot use.
    toolServer("embeddings, query", Operation::EmbeddingQuery, embedding.embedQuery,
        "/embeddingmcpserver/embed_query", R"({"embedding":"@ECHO@"})", &embedQuery);
    // The driver prints "fetched" and the log, so a model id can reach the result only by way of a
    // log line.
    toolServer("price list", Operation::PriceCatalogue, 20s, "/api/v1/models",
        R"({"data":[{"id":"@ECHO@","pricing":{"prompt":"x","completion":"1"}}]})", &priceList);
    // Deadline and cap come from the loader's default limits, which picture() leaves alone apart
    // from the address check.
    all.append(Case { QStringLiteral("pictures"), { Operation::Picture }, {}, ImageLoader::Limits().timeout,
        ImageLoader::Limits().maxBytes, Form::bytes, false, "/pictures/", {}, "@ECHO@", "image/png",
        &picture });
    all.append(Case { QStringLiteral("page resources"), { Operation::PageFetch }, {}, PageFetch::Timeout,
        PageFetch::MaxBytes, Form::bytes, false, "/page/", {}, "@ECHO@", "text/css", &pageFetch });
    // The cap is the script engine's own for a fetched body, and the deadline equals the run time
    // scriptFetch() allows.
    all.append(Case { QStringLiteral("script fetch"), { Operation::ScriptFetch }, { kScriptToken }, 8s,
        JsNativeContext::MaxFetchBodyBytes, Form::bytes, false, "/script/data", {}, "@ECHO@", "text/plain",
        &scriptFetch });

    // The Ollama client's chat reply read whole, beside the stream the
    // generation reads.
    all.append(Case { QStringLiteral("Ollama, plain chat reply"), { Operation::OllamaChat }, key, 600s,
        HttpRequest::DefaultMaxBodyBytes, Form::ollama, false, "/api/chat", {},
        R"({"message":{"role":"assistant","content":"@ECHO@"},"done":true})", json, &ollamaWhole });

    // Model lists that their clients fetch: Claude's, and Gemini's page by
    // page. OpenAI's and Mistral's lists are fixed; an OpenAI-compatible
    // server's is the OpenAI protocol's list, in the rows above.
    const auto models = [&](const char *name, const char *operation, Form form, QByteArray path,
                            QByteArray success, QCoro::Task<QString> (*run)(Server &)) {
        // The budget is the one listedBy() passes to the client. It covers the whole walk, so a
        // list of many pages has no more time than a list of one.
        all.append(Case { QString::fromLatin1(name), { operation }, key, kListBudget,
            HttpRequest::DefaultMaxBodyBytes, form, false, std::move(path), {}, std::move(success), json,
            run });
    };
    models("model list, Claude", Operation::ClaudeModels, Form::claude, "/v1/models",
        R"({"data":[{"id":"@ECHO@"}]})", &listedBy<AnthropicClient>);
    // Every page hands out a next one: the walk stops at its bound.
    models("model list, Gemini, paged", Operation::GeminiModels, Form::gemini, "/v1beta/models",
        R"({"models":[{"name":"models/@ECHO@"}],"nextPageToken":"p-1"})", &listedBy<GeminiClient>);
    // Belongs to the Gemini row just above; the Claude row before it keeps the common key that
    // listedBy() sends.
    geminiKey();

    // Good for messages whose result the client has no use for: valid JSON-RPC with the request's
    // id and a note nobody reads.
    const QByteArray mcpAnswer = R"({"jsonrpc":"2.0","id":@ID@,"result":{"note":"@ECHO@"}})";
    // Takes the HTTP method and the JSON-RPC method both, since the steps of a session share the
    // path "/mcp" and differ in these alone.
    const auto mcp = [&](const char *name, const char *operation, QByteArray method, QString rpcMethod,
                         QByteArray success, QCoro::Task<QString> (*run)(Server &)) {
        all.append(Case { QString::fromLatin1(name), { operation }, token,
            PalvaneAIMCPClient::kRequestTimeout, HttpRequest::DefaultMaxBodyBytes, Form::mcp, true, "/mcp",
            std::move(rpcMethod), std::move(success), json, run, std::move(method) });
    };
    // This row and the two after it run the same driver as the tool list row; the JSON-RPC method
    // picks the step that gets the armed answer, while the others get the set-up's.
    mcp("MCP initialize", Operation::MCPInitialize, "POST", QStringLiteral("initialize"),
        R"({"jsonrpc":"2.0","id":@ID@,"result":{"protocolVersion":"@ECHO@","capabilities":{}}})", &mcpList);
    mcp("MCP resource list", Operation::MCPResourcesList, "POST", QStringLiteral("resources/list"),
        R"({"jsonrpc":"2.0","id":@ID@,"result":{"resources":[{"uri":"x:/1","name":"@ECHO@"}]}})", &mcpList);
    mcp("MCP start confirmation", Operation::MCPInitialized, "POST",
        QStringLiteral("notifications/initialized"), mcpAnswer, &mcpList);
    all.last().showsNoFailure = QStringLiteral("a refused confirmation shows on the next request instead");
    // Has no JSON-RPC method to filter by, so the DELETE alone picks it.
    mcp("MCP session end", Operation::MCPDeleteSession, "DELETE", {}, R"({"ended":"@ECHO@"})",
        &mcpDisconnect);
    // No stream is read from it: its failure is logged as it ends.
    all.last().form = Form::json;
    all.last().streamed = false;
    // The driver makes the server ask the question first; the mark for the method selects the
    // client's reply to it.
    mcp("MCP answer to a server request", Operation::MCPAnswer, "POST", kAnswerToServer, mcpAnswer,
        &mcpAnswered);
    all.last().showsNoFailure = QStringLiteral(
        "the call does not wait for its answers to be taken; a failure is logged when it ends");

    // Read as a JSON reply: a chunk's answer is whole when its body is.
    all.append(Case { QStringLiteral("chunked download"), { Operation::MCPToolsCall }, token,
        PalvaneAIMCPClient::kCallTimeout, HttpRequest::DefaultMaxBodyBytes, Form::json, false, "/mcp",
        QStringLiteral("tools/call"), mcpCallAnswer, json, &toolChunkedDownload });

    // The second half of connecting, on its own. The health request before it gets the set-up
    // answer.
    toolServer("geocoding, tool list", Operation::GeocodeTools, geocode.tools, "/geocodemcpserver/tools",
        R"({"tools":[{"name":"@ECHO@","inputSchema":{"type":"object"}}]})", &geocodeConnect);
    toolServer("embeddings, model", Operation::EmbeddingModel, embedding.modelInfo,
        "/embeddingmcpserver/model", R"({"model_name":"@ECHO@"})", &embeddingModel);
    // The path begins where the set-up's conversion answer points: the PDF server's files
    // directory.
    all.append(Case { QStringLiteral("PDF, file download"), { Operation::PdfFileDownload }, {}, pdf.download,
        HttpRequest::DefaultMaxBodyBytes, Form::bytes, false, "/generatepdfmcpserver/files/", {}, "@ECHO@",
        "application/pdf", &pdfDownload });
    // The row expects the task token, the one the set-up handed to the service and the service
    // passed on with the address.
    all.append(Case { QStringLiteral("task outputs as zip"), { Operation::OrvixZipDownload }, { kTaskToken },
        10min, kMaxDownloadBytes, Form::bytes, false, "/outputs/download_zip", {}, "@ECHO@",
        "application/zip", &zipDownload });
    return all;
}

// What the source holds against the table: each operation of src/ with no
// row, each request made without an operation (operation_scan.h).
inline QStringList operationsMissingFromTable(const QString &sourceDir)
{
    // Collects the operations the table names; the scan of the sources then has a plain set to
    // compare with. An empty result means that the two agree.
    QSet<QByteArray> covered;
    for (const Case &c : cases()) {
        for (const QByteArray &operation : c.operations)
            covered << operation;
    }
    return OperationScan::problems(sourceDir, covered);
}

// Memory of this process (Linux): the peak since the last reset, and now.
inline qint64 statusKiB(const char *field)
{
    // The field is given with its colon. For "VmHWM:" and a line with 51200 kB, the name is cut
    // off, the rest trimmed and split at the space, and 51200 is returned. Without the colon the
    // rest would not begin with a digit and would read as 0. -1 means that the file could not be
    // opened or has no such line, so callers must tell it from a size.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go: files under /proc report a size of 0, on which a loop that asks for the end
    // of the file would stop at once.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 makes Linux set the peak back to the memory in use now, so a following reading of
    // VmHWM covers just what happened since. The result is false where the file cannot be opened,
    // as on other systems. The byte is buffered and goes out when the file closes on return, so
    // measuring begins after the call.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace Sweep
