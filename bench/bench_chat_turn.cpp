// The chat engine's own work, with the model answering in process at once
// from replies encoded ahead of the timing (but for BM_SendToFirstByte, whose
// model is a server on loopback in a thread of its own): whole turns with 60 and 500 tools
// offered (a tool call and its result), a turn with a 100 KB markdown answer
// streamed in pieces of 20, 100 and 500 characters (and, as
// BM_FirstCall/chat_turn_100KB_answer, the first such turn of a fresh process
// beside its warm turns), and the per-piece path of a
// streamed 100 KB answer (each piece published to the screens).
#include "bench_fresh_process.h"
#include "bench_stall_probe.h"
#include "bench_support.h"
#include "bench_texts.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include "llm/openai_client.h"
#include "llm/openai_compat_http_client.h"
#include "plugins/mcp_provider.h"
#include "records/mcp_models.h"
#include "tools/multi_mcp_manager.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define DOVRELAI_BENCH_CALLGRIND 1
#else
#define DOVRELAI_BENCH_CALLGRIND 0
#endif

#include <benchmark/benchmark.h>

namespace {

#if DOVRELAI_BENCH_CALLGRIND
// A send's instructions are being counted until its request's first byte.
std::atomic<bool> g_countingTurn { false };
#endif

// One streamed model reply as the provider sends it, encoded ahead of the
// timing: the fake's own JSON work is not the engine's.
QList<QByteArray> textReply(const QString &answer, qsizetype pieceSize)
{
    QList<QByteArray> events;
    for (qsizetype at = 0; at < answer.size(); at += pieceSize) {
        const Json event { { "choices",
            Json::array({ Json { { "index", 0 },
                { "delta", { { "content", answer.mid(at, pieceSize).toStdString() } } },
                { "finish_reason", nullptr } } }) } };
        events.append("data: " + JsonUtil::dump(event) + "\n\n");
    }
    events.append("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
                  "\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5,\"total_tokens\":15}}\n\n"
                  "data: [DONE]\n\n");
    return events;
}

// A reply that calls one tool, its arguments streamed in two pieces.
QList<QByteArray> toolCallReply(const std::string &tool, const std::string &arguments)
{
    const std::size_t half = arguments.size() / 2;
    const Json first { { "choices",
        Json::array({ Json { { "index", 0 },
            { "delta",
                { { "tool_calls",
                    Json::array({ Json { { "index", 0 }, { "id", "call_1" }, { "type", "function" },
                        { "function",
                            { { "name", tool }, { "arguments", arguments.substr(0, half) } } } } }) } } },
            { "finish_reason", nullptr } } }) } };
    const Json second { { "choices",
        Json::array({ Json { { "index", 0 },
            { "delta",
                { { "tool_calls",
                    Json::array({ Json { { "index", 0 },
                        { "function", { { "arguments", arguments.substr(half) } } } } }) } } },
            { "finish_reason", nullptr } } }) } };
    return { "data: " + JsonUtil::dump(first) + "\n\n", "data: " + JsonUtil::dump(second) + "\n\n",
        "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}],"
        "\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5,\"total_tokens\":15}}\n\n"
        "data: [DONE]\n\n" };
}

// A provider that answers every chat request at once with the next reply of
// its script (round and round).
class InProcessProvider final : public BaseHttpClient
{
public:
    QList<QList<QByteArray>> script { textReply(QStringLiteral("Done."), 64) };
    int next = 0;
    int requests = 0;

    QCoro::Task<HttpResponse> send(HttpRequest, HttpStreamSink sink) override
    {
        ++requests;
        const QList<QByteArray> &events = script[next];
        next = (next + 1) % int(script.size());
        HttpResponse response;
        response.status = 200;
        response.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/event-stream"));
        if (sink.onHead)
            sink.onHead(response);
        for (const QByteArray &data : events) {
            response.body += data;
            if (sink.onData)
                sink.onData(data);
        }
        co_return response;
    }
};

// A tool server with `count` tools, each with a description and a schema of
// three parameters, as real servers describe theirs; served as a plug-in's
// servers are, through the manager's provider client.
class ManyTools final : public MCPProvider
{
public:
    explicit ManyTools(int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string name = "tool_" + std::to_string(i);
            m_tools.append(plugin::MCPTool::fromJson(Json { { "name", name },
                { "description",
                    "Reads the data of sensor group " + std::to_string(i)
                        + " for a period and returns the readings as JSON rows." },
                { "inputSchema",
                    { { "type", "object" },
                        { "properties",
                            { { "id", { { "type", "string" }, { "description", "The sensor's id" } } },
                                { "from",
                                    { { "type", "string" }, { "description", "Start time, ISO 8601" } } },
                                { "unit",
                                    { { "type", "string" }, { "enum", Json::array({ "C", "F" }) } } } } },
                        { "required", Json::array({ "id" }) } } } }));
        }
    }
    QCoro::Task<> connect(std::optional<QString>) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    bool isConnected() const override { return true; }
    QList<plugin::MCPTool> availableTools() const override { return m_tools; }
    QList<MCPResource> availableResources() const override { return {}; }
    void dispose() override { }
    // The readings, made once: the tool's own work is not the engine's.
    MCPToolResult result = MCPToolResult::text(QStringLiteral(
        "{\"sensor\":7,\"readings\":[{\"t\":\"08:00\",\"v\":21.4},{\"t\":\"09:00\",\"v\":22.1},"
        "{\"t\":\"10:00\",\"v\":23.0}],\"unit\":\"C\"}"));
    int calls = 0;
    QCoro::Task<plugin::MCPToolResult> callTool(QString, Json) override
    {
        ++calls;
        co_return result;
    }

private:
    QList<plugin::MCPTool> m_tools;
};

struct Engine {
    ManyTools tools;
    MCPProviderClient client { &tools };
    InProcessProvider *provider = nullptr;
    std::unique_ptr<LLMService> llm;
    std::unique_ptr<MultiMCPManager> manager;
    std::unique_ptr<ChatService> chat;

    // serverUrl: the model is an OpenAI-compatible server there, reached
    // through the real HTTP client; else it answers in process.
    explicit Engine(int toolCount = 60, const QString &serverUrl = QString())
        : tools(toolCount)
    {
        appLogger().setConsoleOutput(false);
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
        // Nothing here may leave the computer: the price list points at a closed port.
        LivePricingService::setCatalogueBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        llm = std::make_unique<LLMService>();
        const QString base = serverUrl.isEmpty() ? QStringLiteral("http://127.0.0.1:9/v1") : serverUrl;
        waitFor(llm->initializeOpenAICompatible(std::nullopt, base, QStringLiteral("gpt-4o"), false));
        if (serverUrl.isEmpty()) {
            auto transport = std::make_unique<InProcessProvider>();
            provider = transport.get();
            ProviderClientOptions options;
            options.baseUrl = base;
            options.http = std::move(transport);
            llm->setCompatibleClient(std::make_shared<OpenAIClient>(std::move(options)));
        }
        manager = std::make_unique<MultiMCPManager>(QList<MCPClientDef> {
            MCPClientDef(QStringLiteral("sensors"), &client, QStringLiteral("Sensors")) });
        waitFor(manager->initializeAll());
        chat = std::make_unique<ChatService>(benchChatContext(llm.get(), manager.get()));
        waitFor(chat->_initializeChat());
    }
};

// A whole turn with `tools` tools offered: the model calls one of them, the
// tool answers, the model answers with the reading.
void chatTurnWithTools(benchmark::State &state, int toolCount)
{
    Engine engine(toolCount);
    const QString answer = QStringLiteral("Sensor 7 read 23.0 C at 10:00.");
    engine.provider->script = { toolCallReply("tool_7", R"({"id": "7"})"), textReply(answer, 16) };
    for (auto _ : state) {
        engine.provider->next = 0;
        const int calls = engine.tools.calls;
        waitFor(engine.chat->sendMessage(QStringLiteral("What is the reading of sensor 7?")));
        state.PauseTiming();
        const QList<ChatMessage> messages = engine.chat->messages();
        const bool toolResult = std::any_of(messages.cbegin(), messages.cend(),
            [](const ChatMessage &m) { return m.role == ChatRole::tool && m.toolResult.has_value(); });
        if (engine.tools.calls != calls + 1 || !toolResult || messages.isEmpty()
            || messages.last().content != answer) {
            state.SkipWithError("the turn did not call the tool and end with the answer");
            break;
        }
        waitFor(engine.chat->clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
    state.counters["requests_per_turn"]
        = benchmark::Counter(double(engine.provider->requests), benchmark::Counter::kAvgIterations);
    state.counters["tools"] = double(toolCount);
}

void BM_ChatTurnSixtyTools(benchmark::State &state) { chatTurnWithTools(state, 60); }
void BM_ChatTurn500Tools(benchmark::State &state) { chatTurnWithTools(state, 500); }

// The last assistant message of the chat; a note suggesting a reset (the
// token count of a 100 KB answer passes its threshold) may follow it.
QString lastAnswer(const QList<ChatMessage> &messages)
{
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == ChatRole::assistant)
            return it->content;
    }
    return {};
}

// The engine's CPU time of one turn with a 100 KB markdown answer streamed in
// pieces of `pieceSize` characters, in a process whose patterns are already
// compiled (every turn after the first).
void BM_ChatTurn100KBAnswer(benchmark::State &state)
{
    Engine engine;
    const QString answer = benchMarkdownAnswer(100 * 1024);
    engine.provider->script = { textReply(answer, state.range(0)) };
    // One turn before the timing: the patterns a process compiles once.
    waitFor(engine.chat->sendMessage(QStringLiteral("Summarise the reports.")));
    waitFor(engine.chat->clearChat());
    for (auto _ : state) {
        waitFor(engine.chat->sendMessage(QStringLiteral("Summarise the reports.")));
        state.PauseTiming();
        if (lastAnswer(engine.chat->messages()) != answer.trimmed()) {
            state.SkipWithError("the turn did not end with the answer");
            break;
        }
        waitFor(engine.chat->clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
    state.counters["pieces"] = double((answer.size() + state.range(0) - 1) / state.range(0));
}

// The first turn of a fresh process, as a user meets it, beside the warm
// turns of the same process (bench_fresh_process.h): the child makes the
// engine and the encoded reply, then times its first turn (patterns compiled,
// heap cold during it) and five more; a plain copy and a plain scan of the
// 100 KB answer, each in a process of its own, are the references. Every
// call, the first too, starts from an empty chat, emptied outside the timing
// (the first finds it empty already), so first and warm calls time the same
// work: one turn.
Engine *freshEngine = nullptr;

QString makeFreshEngine(qsizetype size)
{
    freshEngine = new Engine; // the child's; it ends with the process
    const QString answer = benchMarkdownAnswer(size);
    freshEngine->provider->script = { textReply(answer, 100) };
    return answer;
}

void emptyFreshChat(const QString &)
{
    if (!freshEngine->chat->messages().isEmpty())
        waitFor(freshEngine->chat->clearChat());
    appLogger().clearHistory();
}

void freshTurn(const QString &answer)
{
    waitFor(freshEngine->chat->sendMessage(QStringLiteral("Summarise the reports.")));
    if (lastAnswer(freshEngine->chat->messages()) != answer.trimmed())
        std::exit(3);
}

// Time per streamed piece of a 100 KB answer, the turn's own cost included.
void BM_StreamedPiecesOf100KB(benchmark::State &state)
{
    Engine engine;
    QString answer;
    while (answer.size() < 100 * 1024)
        answer += QStringLiteral("The soil moisture in field 7 was 23 % on Monday. ");
    engine.provider->script = { textReply(answer, state.range(0)) };
    const qsizetype pieces = (answer.size() + state.range(0) - 1) / state.range(0);
    for (auto _ : state) {
        waitFor(engine.chat->sendMessage(QStringLiteral("Tell me about field 7.")));
        state.PauseTiming();
        // The answer is the last assistant message; a note suggesting a reset
        // (the token count of a 100 KB answer passes its threshold) may follow.
        const QList<ChatMessage> messages = engine.chat->messages();
        QString got;
        for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
            if (it->role == ChatRole::assistant) {
                got = it->content;
                break;
            }
        }
        if (got != answer.trimmed()) {
            // Say what the turn ended with, so a lost piece can be told from a
            // changed ending.
            qsizetype same = 0;
            while (same < std::min(got.size(), answer.size()) && got[same] == answer[same])
                ++same;
            fprintf(stderr,
                "answer of %lld of %lld characters (same up to %lld), %lld messages, last role %d: %s\n",
                qlonglong(got.size()), qlonglong(answer.size()), qlonglong(same), qlonglong(messages.size()),
                messages.isEmpty() ? -1 : int(messages.last().role),
                qPrintable(messages.last().content.left(200)));
            state.SkipWithError("the turn did not end with the answer");
            break;
        }
        waitFor(engine.chat->clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
    state.counters["pieces"] = double(pieces);
    state.counters["per_piece"] = benchmark::Counter(
        double(pieces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An OpenAI-compatible model server on loopback in a thread of its own, so
// that its reading costs the engine's thread nothing: it answers every chat
// request with a short stream, any other with an empty model list, and notes
// for each chat request when its first byte came (monotonic ns) and the
// engine thread's CPU time (ms) then.
class ThreadServer
{
public:
    ThreadServer()
        : m_engineClock(thisThreadClock())
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ThreadServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        // No connection is taken after this; then every reader is ended.
        if (m_thread.joinable())
            m_thread.join();
        for (const int connection : m_connections)
            ::shutdown(connection, SHUT_RDWR);
        for (std::thread &t : m_readers)
            t.join();
        for (const int connection : m_connections)
            ::close(connection);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }
    bool listening() const { return m_port != 0; }

    struct Arrival {
        qint64 ns = 0;
        double engineCpuMs = 0;
    };
    // The chat requests' first bytes so far.
    std::vector<Arrival> arrivals()
    {
        const std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

    static qint64 nowNs()
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

private:
    void serve()
    {
        while (!m_stopping) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            const std::lock_guard lock(m_mutex);
            m_connections.push_back(connection);
            m_readers.emplace_back([this, connection] { read(connection); });
        }
    }

    // Requests one after another on one connection (kept alive).
    void read(int connection)
    {
        std::string buffer;
        char piece[65536];
        while (true) {
            const ssize_t got = ::recv(connection, piece, sizeof piece, 0);
            if (got <= 0)
                break;
            if (buffer.empty()) {
                const Arrival arrival { nowNs(), cpuMsOf(m_engineClock) };
                callgrindToggle(); // the turn's count ends with the request's first byte
                const std::string_view start(piece, std::size_t(got));
                if (start.find("/chat/completions") != std::string_view::npos) {
                    const std::lock_guard lock(m_mutex);
                    m_arrivals.push_back(arrival);
                }
            }
            buffer.append(piece, std::size_t(got));
            while (true) {
                const std::size_t headEnd = buffer.find("\r\n\r\n");
                if (headEnd == std::string::npos)
                    break;
                std::string head = buffer.substr(0, headEnd);
                std::transform(
                    head.begin(), head.end(), head.begin(), [](char c) { return char(std::tolower(c)); });
                std::size_t length = 0;
                if (const std::size_t at = head.find("content-length:"); at != std::string::npos)
                    length = std::size_t(std::strtoull(head.c_str() + at + 15, nullptr, 10));
                if (buffer.size() < headEnd + 4 + length)
                    break;
                const bool chat = head.find("/chat/completions") != std::string::npos;
                buffer.erase(0, headEnd + 4 + length);
                const std::string body = chat
                    ? std::string("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":"
                                  "\"Done.\"},\"finish_reason\":null}]}\n\n"
                                  "data: {\"choices\":[{\"index\":0,\"delta\":{},"
                                  "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n")
                    : std::string(R"({"object":"list","data":[{"id":"gpt-4o"}]})");
                const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: ")
                    + (chat ? "text/event-stream" : "application/json")
                    + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    return;
            }
        }
    }

    static void callgrindToggle()
    {
#if DOVRELAI_BENCH_CALLGRIND
        if (g_countingTurn.exchange(false))
            CALLGRIND_TOGGLE_COLLECT;
#endif
    }

    clockid_t m_engineClock;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_readers;
    std::vector<Arrival> m_arrivals;
};

// From the send of a prompt to the first byte of its model request at the
// server: the engine's thread's CPU time and the wall time, through the real
// HTTP client to a server in a thread of its own (60 tools offered, an empty
// chat each time). Run under callgrind with --collect-atstart=no, the
// instructions of every thread from each send to its request's first byte
// are counted (the turns before the timing included).
void BM_SendToFirstByte(benchmark::State &state)
{
    ThreadServer server;
    if (!server.listening()) {
        state.SkipWithError("no server");
        return;
    }
    Engine engine(60, server.url());
    const QString prompt = QStringLiteral("How did the stations do this week?");
    // One turn before the timing: what a process makes once.
    waitFor(engine.chat->sendMessage(prompt));
    waitFor(engine.chat->clearChat());
    std::vector<double> cpu;
    std::vector<double> wall;
    for (auto _ : state) {
        const std::size_t before = server.arrivals().size();
        const double cpu0 = cpuMsOf(thisThreadClock());
        const qint64 wall0 = ThreadServer::nowNs();
#if DOVRELAI_BENCH_CALLGRIND
        g_countingTurn = true;
        CALLGRIND_TOGGLE_COLLECT;
#endif
        waitFor(engine.chat->sendMessage(prompt));
        state.PauseTiming();
        const std::vector<ThreadServer::Arrival> arrivals = server.arrivals();
        if (arrivals.size() != before + 1 || lastAnswer(engine.chat->messages()) != u"Done.") {
            state.SkipWithError("the turn did not send one request and end with the answer");
            break;
        }
        cpu.push_back(arrivals.back().engineCpuMs - cpu0);
        wall.push_back(double(arrivals.back().ns - wall0) / 1e6);
        waitFor(engine.chat->clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["to_first_byte_cpu_ms"] = median(cpu);
    state.counters["to_first_byte_ms"] = median(wall);
}

} // namespace

BENCHMARK(BM_SendToFirstByte)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatTurnSixtyTools)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatTurn500Tools)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatTurn100KBAnswer)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedPiecesOf100KB)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // BM_FirstCall/chat_turn_100KB_answer/102400
    FreshProcess::add(
        QStringLiteral("chat_turn_100KB_answer"), { 100 * 1024 }, makeFreshEngine, freshTurn, emptyFreshChat);
    return FreshProcess::main(argc, argv);
}
