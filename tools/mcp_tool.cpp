// Connects the tool servers named in a JSON file through the tool-server
// manager, prints the tool list as JSON and, when asked, calls one tool and
// prints its result as JSON. Logs go to stderr, JSON to stdout.
//
//   dovrelai_mcp_tool <servers.json> [<tool name> [<arguments as JSON>]]
//   dovrelai_mcp_tool chat <servers.json> <message>
//
// The chat command runs one chat turn with the message against the configured
// model and the servers, then prints the conversation as the chat export file
// (a JSON array of messages). The model is the saved configuration, or the
// file's "llm" object when it has one:
//   "llm": {"provider": "openaiCompatible", "url": "http://127.0.0.1:8080/v1",
//           "model": "gpt-4o", "apiKey": "optional"}
// For the other provider kinds "url" replaces the service's own address (https,
// or http on this computer), to try a provider against a stand-in server.
// A turn that fails prints the failure and exits with code 5.
// "pricesUrl" replaces the address of the public model-price catalogue.
//
// servers.json (every key optional):
//   {
//     "palvane":     "http://127.0.0.1:3001/mcp",    account tool server's MCP endpoint
//     "generatepdf": "https://host/generatepdfmcpserver",
//     "geocode":     "https://host/geocodemcpserver",
//     "embedding":   "https://host/embeddingmcpserver",
//     "token":       "bearer token of the account tool server",
//     "grpId":       42
//   }

#include "tools/palvaneai_mcp_client.h"
#include "tools/embedding_mcp_client.h"
#include "tools/geocode_mcp_service.h"
#include "chat/chat_service.h"
#include "tools/html2pdf_mcp_service.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "core/json.h"
#include "core/palvaneai_config.h"
#include "llm/live_pricing_service.h"
#include "core/logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

enum ExitCode { Ok = 0, Usage = 1, CallFailed = 2, ToolReportedError = 3, NoModel = 4, TurnFailed = 5 };

void printJson(const Json &value)
{
    const std::string text = value.dump(2);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString &message) { consoleLine(QStringLiteral("error: ") + message); }

std::optional<QString> textMember(const Json &config, const char *key)
{
    const auto it = config.find(key);
    if (it == config.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

struct Setup {
    std::unique_ptr<PalvaneAIMCPClient> account;
    std::unique_ptr<MCPProviderClient> accountAdapter;
    std::unique_ptr<GeneratePdfMCPService> pdf;
    std::unique_ptr<GeocodeMCPService> geocode;
    std::unique_ptr<EmbeddingMCPClient> embedding;
    std::unique_ptr<MultiMCPManager> manager;
    std::optional<QString> token;
};

// The server table in its fixed order, holding only the servers the file names.
void build(Setup &setup, const Json &config)
{
    QList<MCPClientDef> entries;
    if (const auto endpoint = textMember(config, "palvane")) {
        setup.account = std::make_unique<PalvaneAIMCPClient>(*endpoint);
        if (const auto grp = config.find("grpId"); grp != config.end() && grp->is_number_integer()) {
            const qint64 grpId = grp->get<qint64>();
            setup.account->setGrpIdReader([grpId]() -> std::optional<qint64> { return grpId; });
        }
        setup.accountAdapter = std::make_unique<MCPProviderClient>(setup.account.get());
        entries.append(
            MCPClientDef(QStringLiteral("palvane"), setup.accountAdapter.get(), QStringLiteral("Palvane")));
        setup.token = textMember(config, "token");
    }
    if (const auto base = textMember(config, "generatepdf")) {
        setup.pdf = std::make_unique<GeneratePdfMCPService>(*base);
        entries.append(
            MCPClientDef(QStringLiteral("generatepdf"), setup.pdf.get(), QStringLiteral("GeneratePDF")));
    }
    if (const auto base = textMember(config, "geocode")) {
        setup.geocode = std::make_unique<GeocodeMCPService>(*base);
        entries.append(
            MCPClientDef(QStringLiteral("geocode"), setup.geocode.get(), QStringLiteral("Geocode")));
    }
    if (const auto base = textMember(config, "embedding")) {
        setup.embedding = std::make_unique<EmbeddingMCPClient>(*base);
        entries.append(
            MCPClientDef(QStringLiteral("embedding"), setup.embedding.get(), QStringLiteral("Embedding")));
    }
    setup.manager = std::make_unique<MultiMCPManager>(entries);
}

// Builds the server table into setup and connects it.
QCoro::Task<> connectServers(Setup *setup, Json config)
{
    build(*setup, config);

    // As after a sign-in: the account client gets the login's token first;
    // the manager's own connects then go without one and must keep it.
    if (setup->account && setup->token) {
        try {
            co_await setup->account->connect(setup->token);
        } catch (const std::exception &e) {
            printError(QStringLiteral("account sign-in connect failed: ") + QString::fromUtf8(e.what()));
        }
    }
    co_await setup->manager->initializeAll();
}

QCoro::Task<int> run(Json config, std::optional<QString> toolName, Json arguments)
{
    Setup setup;
    co_await connectServers(&setup, config);

    Json servers = Json::array();
    for (const MCPClientDef &entry : setup.manager->clients())
        servers.push_back(Json { { "id", entry.id().toStdString() }, { "connected", entry.isConnected() } });
    Json tools = Json::array();
    for (const MCPTool &tool : setup.manager->allAvailableTools())
        tools.push_back(tool.toJson());
    printJson(Json { { "servers", servers }, { "tools", tools } });

    int code = Ok;
    if (toolName) {
        try {
            const MCPToolResult result = co_await setup.manager->callTool(*toolName, arguments);
            printJson(result.toJson());
            code = result.isError ? ToolReportedError : Ok;
        } catch (const std::exception &e) {
            printError(QString::fromUtf8(e.what()));
            code = CallFailed;
        }
    }
    co_await setup.manager->disconnectAll();
    co_return code;
}

// Connects LLM 1 as the file's "llm" object says, without saving anything;
// without one, the saved configuration.
QCoro::Task<> configureModel(LLMService &llm, Json config)
{
    const auto it = config.find("llm");
    if (it == config.end() || !it->is_object()) {
        co_await llm.loadSavedProviderAndModel();
        co_return;
    }
    const Json &model = *it;
    const LLMProvider provider
        = LLMProviders::parse(textMember(model, "provider").value_or(QString())).value_or(LLMProvider::none);
    const QString name = textMember(model, "model").value_or(QString());
    const std::optional<QString> key = textMember(model, "apiKey");
    const QString url = textMember(model, "url").value_or(QString());
    // A server the user names takes the address itself; a public API's
    // address is put in place of the provider's own.
    if (!url.isEmpty() && !LLMProviders::info(provider).serverListed) {
        // The key goes to this address: never in clear beyond this computer.
        if (!PalvaneAIConfig::isAcceptableOrigin(url))
            throw std::runtime_error("\"url\" must be https, or http on this computer");
        LLMEndpoints endpoints = llm.endpoints();
        for (LLMProvider each : LLMProviders::all()) {
            if (!LLMProviders::info(each).serverListed)
                endpoints.of(each).baseUrl = url;
        }
        llm.setEndpoints(endpoints);
    }
    ProviderLogin login { .model = name, .apiKey = key, .url = url, .persist = false };
    co_await llm.connectProvider(provider, std::move(login));
}

QCoro::Task<int> runChat(Json config, QString message)
{
    Setup setup;
    co_await connectServers(&setup, config);

    if (const auto prices = textMember(config, "pricesUrl"))
        LivePricingService::setCatalogueBaseUrl(*prices);
    LLMService llm;
    co_await configureModel(llm, config);
    if (!llm.isConfigured()) {
        printError(QStringLiteral("no model is configured"));
        co_await setup.manager->disconnectAll();
        co_return NoModel;
    }

    ChatServiceContext context;
    context.llmService = &llm;
    context.mcpManager = setup.manager.get();
    ChatService chat(context);
    std::optional<QString> failure;
    QObject::connect(
        &chat, &ChatService::turnFailed, &chat, [&failure](const QString &text) { failure = text; });
    co_await chat._initializeChat();
    co_await chat.sendMessage(message);
    Json messages = Json::array();
    for (const Json &item : chat.exportChat())
        messages.push_back(item);
    printJson(messages);
    chat.dispose();
    co_await setup.manager->disconnectAll();
    if (failure) {
        printError(QStringLiteral("the chat turn failed: ") + *failure);
        co_return TurnFailed;
    }
    co_return Ok;
}

std::optional<Json> readConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        printError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const Json config = JsonUtil::parse(file.readAll());
    if (config.is_discarded() || !config.is_object()) {
        printError(QStringLiteral("%1 does not hold a JSON object").arg(path));
        return std::nullopt;
    }
    return config;
}

// Starts the command inside the event loop, so that a run ending at once
// still ends it, and exits with the command's code.
int execCommand(QCoreApplication &app, std::function<QCoro::Task<int>()> command)
{
    QTimer::singleShot(0, &app, [command = std::move(command)] {
        command().then([](int code) { QCoreApplication::exit(code); },
            [](const std::exception &e) {
                printError(QString::fromUtf8(e.what()));
                QCoreApplication::exit(CallFailed);
            });
    });
    return app.exec();
}

int chatMain(QCoreApplication &app, const QStringList &args)
{
    if (args.size() != 4) {
        printError(QStringLiteral("usage: dovrelai_mcp_tool chat <servers.json> <message>"));
        return Usage;
    }
    const std::optional<Json> config = readConfig(args.at(2));
    if (!config)
        return Usage;
    const QString message = args.at(3);
    return execCommand(app, [config = *config, message] { return runChat(config, message); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QStringLiteral("chat"))
        return chatMain(app, args);
    if (args.size() < 2 || args.size() > 4) {
        printError(
            QStringLiteral("usage: dovrelai_mcp_tool <servers.json> [<tool name> [<arguments JSON>]]"));
        return Usage;
    }
    const std::optional<Json> config = readConfig(args.at(1));
    if (!config)
        return Usage;
    std::optional<QString> toolName;
    Json arguments = Json::object();
    if (args.size() >= 3)
        toolName = args.at(2);
    if (args.size() == 4) {
        arguments = JsonUtil::parse(args.at(3));
        if (arguments.is_discarded() || !arguments.is_object()) {
            printError(QStringLiteral("the arguments must be a JSON object"));
            return Usage;
        }
    }

    return execCommand(
        app, [config = *config, toolName, arguments] { return run(config, toolName, arguments); });
}
