/*
 * Runs a real ChatService against local fakes, so that tests can script both sides of a
 * conversation and then read what was sent. ChatEnv::setUp() installs in-memory stores, starts the
 * two HTTP fakes, connects the LLM service, initialises the tool manager and builds the engine
 * last, since the engine is given pointers to the other two. After that a test queues replies with
 * answer() or answerPlain(), drives the engine, and inspects the recorded request bodies or tool
 * calls. Prompt, extra clients and delays are read during setUp(), so they have to be set before
 * it.
 */
#pragma once

// The chat engine on loopback: an OpenAI-compatible provider fake whose
// answers each test queues, a tool server whose tools and results each test
// scripts, and a second fake serving the price catalogue.
#include "common/coro_test.h"
#include "fakes/provider_fake.h"
#include "chat/chat_service.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "core/json.h"
#include "llm/live_pricing_service.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QList>
#include <QStringList>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>
#include <memory>

// A connected tool server; tools have an input schema, answers are scripted.
class ScriptedToolClient final : public MCPClient
{
    Q_OBJECT
public:
    // Name and arguments of one call as the client received them, kept for tests to compare.
    struct Call {
        QString name;
        Json arguments;
    };
    // Returns the result, or throws to make the call fail.
    using Handler = std::function<MCPToolResult(const QString &name, const Json &arguments)>;

    // Both default tools need one text argument. Tests that count tools or compare tool lists
    // depend on this pair.
    explicit ScriptedToolClient(QObject *parent = nullptr)
        : MCPClient(parent)
    {
        addTool(QStringLiteral("get_weather"), { QStringLiteral("city") });
        addTool(QStringLiteral("get_time"), { QStringLiteral("zone") });
    }

    // Builds an object schema in which each given key is a string property and also required. For
    // get_weather with city, properties holds city with type string and required holds just city.
    // An empty list gives a tool without arguments.
    void addTool(const QString &name, const QStringList &requiredTexts)
    {
        Json properties = Json::object();
        Json required = Json::array();
        for (const QString &key : requiredTexts) {
            properties[key.toStdString()] = Json { { "type", "string" } };
            required.push_back(key.toStdString());
        }
        m_tools.push_back(
            Json { { "name", name.toStdString() }, { "description", "About " + name.toStdString() },
                { "inputSchema",
                    { { "type", "object" }, { "properties", properties }, { "required", required } } } });
    }

    // The default answer repeats the tool name and the serialised arguments, so a test can tell
    // from the result text which call produced it.
    Handler handler = [](const QString &name, const Json &arguments) {
        return textResult(QStringLiteral("%1 result for %2").arg(name, JsonUtil::dumpString(arguments)));
    };
    QList<Call> calls;
    // Values of zero or below answer without suspending. A positive value holds the call open for
    // that many milliseconds, which gives a test time to act while a tool is running.
    int callDelayMs = 0;

    QCoro::Task<> connect() override { co_return; }
    bool isConnected() const override { return true; }
    Json availableTools() const override { return m_tools; }
    // Name and arguments are taken by value because the coroutine may suspend in the sleep, and
    // references to the caller's objects could be gone when it resumes.
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override
    {
        // Recorded before the delay and the handler, so calls still in progress and calls whose
        // handler throws are listed too.
        calls.append({ name, arguments });
        if (callDelayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(callDelayMs));
        // The handler is read after the delay, so replacing it while a call waits changes that
        // call's answer.
        co_return MCPCallAnswer(handler(name, arguments));
    }

    static MCPToolResult textResult(const QString &text, bool isError = false)
    {
        MCPToolResult result;
        result.content.append(MCPContent { QStringLiteral("text"), text, std::nullopt, std::nullopt });
        result.isError = isError;
        return result;
    }

private:
    Json m_tools = Json::array();
};

// Members are destroyed in reverse order: the engine first, then the manager and the LLM service,
// and the tool client and the fakes last. The engine and the manager hold plain pointers to
// objects declared above them, so this order must be kept.
struct ChatEnv {
    ProviderFake provider;
    ProviderFake prices;
    ScriptedToolClient tools;
    std::unique_ptr<LLMService> llm;
    std::unique_ptr<MultiMCPManager> manager;
    std::unique_ptr<ChatService> chat;
    QString systemPrompt = QStringLiteral("You are the test assistant.");
    // Further tool servers (an embedding server, say), after the scripted one.
    QList<MCPClientDef> extraClients;

    // configure: connect LLM 1 to the provider fake before the engine exists.
    bool setUp(bool configure = true, ChatService::Delays delays = {})
    {
        // The stores are global to the process. Installing new ones before any service is created
        // keeps settings from an earlier test out of this one.
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
        // Both fakes must be listening before their base URLs are read below.
        if (!provider.listen() || !prices.listen())
            return false;
        prices.priceCatalogue = ProviderFake::sampleCatalogue();
        // The pricing service is static, so prices loaded by an earlier test are reset before it
        // is pointed at this environment's catalogue.
        LivePricingService::resetForTesting();
        LivePricingService::setCatalogueBaseUrl(prices.catalogueBaseUrl());

        llm = std::make_unique<LLMService>();
        llm->setRetryPolicy(RetryPolicy { 0, std::chrono::milliseconds(1), std::chrono::milliseconds(1), 0 });
        // Without configure the service stays unconnected, which is how tests reach the state with
        // no model. A failed connection ends the setup, and chat stays null.
        if (configure
            && !runTask(llm->connectProvider(LLMProvider::openaiCompatible,
                { .model = QStringLiteral("gpt-4o"), .url = provider.openAIBaseUrl(), .persist = false })))
            return false;
        manager = std::make_unique<MultiMCPManager>(
            QList<MCPClientDef> {
                MCPClientDef(QStringLiteral("scripted"), &tools, QStringLiteral("Scripted")) }
            + extraClients);
        if (!runTask(manager->initializeAll()))
            return false;

        ChatServiceContext context;
        context.llmService = llm.get();
        context.mcpManager = manager.get();
        // Copied so that the callback does not refer back to this object. Changing systemPrompt
        // after setUp() therefore has no effect on the engine.
        const QString prompt = systemPrompt;
        context.getPluginPrompts = [prompt]() -> std::optional<ProjectPrompts> {
            ProjectPrompts prompts;
            prompts.systemPrompt = prompt;
            return prompts;
        };
        context.getWarmupPrompt = []() -> std::optional<QString> { return QStringLiteral("Warm-up text."); };
        context.reloadPromptsForModel = [](QString, bool) -> QCoro::Task<> { co_return; };
        chat = std::make_unique<ChatService>(std::move(context));
        chat->setDelays(delays);
        return true;
    }

    // The next model answer: streamed text and native calls.
    void answer(const QString &text, const QList<ProviderFake::StreamedCall> &calls = {}, int delayMs = 0)
    {
        FakeReply reply = ProviderFake::openAIStreamReply(text, calls);
        reply.delayMs = delayMs;
        provider.server().enqueue(reply);
    }

    // The next answer to a request that does not stream (the second stage of
    // the tool selection, the summary of a direct action).
    void answerPlain(const QString &text, int delayMs = 0)
    {
        provider.server().enqueue(plainReply(text, delayMs));
    }

    // A complete chat completion in one JSON body, as opposed to a stream of chunks. The usage
    // figures are fixed at 20 + 5 = 25 tokens whatever the text is.
    static FakeReply plainReply(const QString &text, int delayMs = 0)
    {
        const Json body { { "id", "chatcmpl-Plain" }, { "object", "chat.completion" },
            { "created", 1733000000 }, { "model", "gpt-4o" },
            { "choices",
                Json::array({ Json { { "index", 0 },
                    { "message", { { "role", "assistant" }, { "content", text.toStdString() } } },
                    { "finish_reason", "stop" } } }) },
            { "usage", { { "prompt_tokens", 20 }, { "completion_tokens", 5 }, { "total_tokens", 25 } } } };
        FakeReply reply = FakeReply::json(JsonUtil::dump(body));
        reply.delayMs = delayMs;
        return reply;
    }

    // The JSON bodies of the chat requests, in order.
    QList<Json> chatBodies() const
    {
        QList<Json> bodies;
        for (const RecordedRequest &request : provider.requestsTo("/v1/chat/completions"))
            bodies.append(JsonUtil::parse(request.body));
        return bodies;
    }

    // A request sent without tools has no such key, and that gives an empty list. The check is
    // needed because a const Json must not be indexed with a key it lacks.
    static QStringList toolNames(const Json &body)
    {
        QStringList names;
        if (body.contains("tools")) {
            for (const Json &tool : body["tools"])
                names << QString::fromStdString(tool["function"]["name"].get<std::string>());
        }
        return names;
    }

    // Role and content of each wire message.
    static QStringList wireLines(const Json &body)
    {
        // Content that is missing, null or a list of parts gives an empty text, so an assistant
        // message holding only tool calls reads "assistant: ". The body must have a messages
        // array.
        QStringList lines;
        for (const Json &message : body["messages"]) {
            const QString role = QString::fromStdString(message.value("role", ""));
            const QString content = message.contains("content") && message["content"].is_string()
                ? QString::fromStdString(message["content"].get<std::string>())
                : QString();
            lines << role + QStringLiteral(": ") + content;
        }
        return lines;
    }

    // Filters the engine's own history, not the wire messages, and keeps its order.
    QList<ChatMessage> messagesWith(ChatRole role) const
    {
        QList<ChatMessage> out;
        for (const ChatMessage &m : chat->messages()) {
            if (m.role == role)
                out.append(m);
        }
        return out;
    }
};
