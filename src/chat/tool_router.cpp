/*
 * Narrows the tools offered to the model for one request. A request passes through
 * toolsForRequest(), which answers at once for an explicit tool list, an unsupported provider or a
 * handful of tools, and otherwise makes sure a router exists. The router ranks tools by similarity
 * between their stored embeddings and that of a query built from the conversation, and a language
 * model may then filter the best ones further. The coroutines can outlive the objects they started
 * on, so they hold copies and guarded pointers across each wait. Trouble with ranking or filtering
 * widens the choice instead of failing the request.
 */
#include "chat/tool_router.h"

#include "tools/embedding_mcp_client.h"
#include "tools/multi_mcp_manager.h"
#include "core/logger.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QCoro/QCoroTimer>

namespace {

QStringList namesOf(const QList<MCPTool> &tools)
{
    QStringList names;
    for (const MCPTool &tool : tools)
        names.append(tool.name);
    return names;
}

// The clamp matters because mid() reads a length of -1 as "to the end": without it a negative
// count would return the whole list instead of none.
QList<ToolDef> firstOf(const QList<ToolDef> &tools, int count) { return tools.mid(0, std::max(0, count)); }

// The opening marker is looked for at the start of the trimmed text, the two HTML markers anywhere
// in the message, so a user message that merely quotes one of them is passed over too.
bool isUsableQuery(const ChatMessage &message)
{
    const QString trimmed = message.content.trimmed();
    return !trimmed.isEmpty() && !trimmed.startsWith(QStringLiteral("🚨 CRITICAL:"))
        && !message.content.contains(QStringLiteral("<!DOCTYPE"))
        && !message.content.contains(QStringLiteral("RAW HTML code ONLY"));
}

// queryText() dereferences the name of the message found here without a further check, so the test
// for a present, non-empty name has to stay.
bool isNamedToolMessage(const ChatMessage &message)
{
    return message.role == ChatRole::tool && message.lastCalledToolName
        && !message.lastCalledToolName->isEmpty();
}

} // namespace

ToolDef ToolDef::fromMCPTool(const MCPTool &tool) { return ToolDef { tool.name, tool.embedding }; }

ToolRouter::ToolRouter(QList<ToolDef> tools, EmbeddingMCPClient *embeddingClient)
    : m_tools(std::move(tools))
    , m_embeddingClient(embeddingClient)
{
}

QList<ToolDef> ToolRouter::fromMCPTools(const QList<MCPTool> &tools)
{
    QList<ToolDef> defs;
    defs.reserve(tools.size());
    for (const MCPTool &tool : tools)
        defs.append(ToolDef::fromMCPTool(tool));
    return defs;
}

void ToolRouter::initialize()
{
    if (m_isInitialized)
        return;
    // An empty tool list passes this test, so a router without tools initialises normally and then
    // selects nothing.
    const bool allEmbedded = std::all_of(
        m_tools.cbegin(), m_tools.cend(), [](const ToolDef &tool) { return tool.embedding.has_value(); });
    if (!allEmbedded) {
        appLogger().error(QStringLiteral(" No pre-computed embeddings available for tools"));
        throw std::runtime_error("Tools must have pre-computed embeddings from embedding server");
    }
    // Entry i belongs to m_tools[i]; selectTools() maps scores back to tools by that index, so
    // both lists must keep the same order and length.
    m_toolEmbeddings.clear();
    for (const ToolDef &tool : std::as_const(m_tools))
        m_toolEmbeddings.append(*tool.embedding);
    m_isInitialized = true;
}

QCoro::Task<QList<ToolDef>> ToolRouter::selectTools(QString query, int topK)
{
    // Copies: the router may be gone when the embedding arrives.
    const QList<ToolDef> tools = m_tools;
    if (!m_isInitialized) {
        appLogger().warning(QStringLiteral("⚠️ ToolRouter not initialized, returning all tools"));
        co_return firstOf(tools, topK);
    }
    const QList<QList<double>> embeddings = m_toolEmbeddings;
    QPointer<EmbeddingMCPClient> client = m_embeddingClient;
    const QString fallbackWarning
        = QStringLiteral("! Failed to embed user query, returning first %1 tools").arg(topK);

    appLogger().info(QStringLiteral("ToolRouter query: ") + query);
    try {
        std::optional<QList<double>> queryEmbedding;
        // A client destroyed earlier reads as null here, which leaves the query without an
        // embedding and leads to the fallback at the end.
        if (client)
            queryEmbedding = co_await client->embedQuery(query);
        if (queryEmbedding && !queryEmbedding->isEmpty()) {
            QList<std::pair<qsizetype, double>> scores;
            scores.reserve(embeddings.size());
            // Each score carries its tool's index, since sorting breaks the match between position
            // and tool.
            for (qsizetype i = 0; i < embeddings.size(); ++i)
                scores.append({ i, _cosineSimilarity(*queryEmbedding, embeddings.at(i)) });
            // Stable, so tools with equal scores keep their original order and the same input
            // gives the same selection.
            std::stable_sort(scores.begin(), scores.end(),
                [](const auto &a, const auto &b) { return a.second > b.second; });
            QList<ToolDef> selected;
            for (qsizetype i = 0; i < scores.size() && i < topK; ++i)
                selected.append(tools.at(scores.at(i).first));
            co_return selected;
        }
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Error embedding query: ") + QString::fromUtf8(e.what()));
    }
    // Reached without a client, with a missing or empty embedding, and after an exception; the
    // tools then come in list order, unranked.
    appLogger().warning(fallbackWarning);
    co_return firstOf(tools, topK);
}

// Dot product divided by the product of the lengths. For {3, 4} and {4, 3} that is 24 / (5 × 5) =
// 0.96. Vectors of different lengths score 0.0, which also keeps the indexing below within bounds.
double ToolRouter::_cosineSimilarity(const QList<double> &a, const QList<double> &b)
{
    if (a.size() != b.size())
        return 0.0;
    double dot = 0.0;
    double normA = 0.0;
    double normB = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        dot += a.at(i) * b.at(i);
        normA += a.at(i) * a.at(i);
        normB += b.at(i) * b.at(i);
    }
    const double divisor = std::sqrt(normA) * std::sqrt(normB);
    // A zero vector has no direction; scoring it 0.0 avoids a NaN, which would break the ordering
    // the sort relies on.
    return divisor == 0.0 ? 0.0 : dot / divisor;
}

ToolSelection::ToolSelection(MultiMCPManager *mcpManager, QObject *parent)
    : QObject(parent)
    , m_mcpManager(mcpManager)
{
}

ToolSelection::~ToolSelection() = default;

// Adding 5 before dividing by 10 does the rounding: 4 tools give 29 / 10 = 2, 6 tools give 41 / 10
// = 4. The lower bound makes 0 tools yield 1.
int ToolSelection::candidateCount(int toolCount)
{
    // 0.6 × n rounded to the nearest whole number, in integers.
    return std::max(1, (6 * toolCount + 5) / 10);
}

QList<MCPTool> ToolSelection::sortedByName(QList<MCPTool> tools)
{
    std::stable_sort(
        tools.begin(), tools.end(), [](const MCPTool &a, const MCPTool &b) { return a.name < b.name; });
    return tools;
}

const QList<MCPTool> &ToolSelection::sortedTools(const QList<MCPTool> &all)
{
    // Comparing buffer addresses avoids comparing every tool. Qt lists share their data, and the
    // copy held in m_sortedFrom keeps the buffer alive and makes a writer elsewhere detach to a
    // new one.
    if (all.constData() != m_sortedFrom.constData() || all.size() != m_sortedFrom.size()) {
        m_sorted = sortedByName(all);
        m_sortedNames = namesOf(m_sorted);
        m_sortedFrom = all;
    }
    return m_sorted;
}

// Looks for the query in three places: the newest usable user message of the context, then the
// newest user message of the history, then the last context message whatever its role. With none
// of them the text starts out empty.
QString ToolSelection::queryText(
    const QList<ChatMessage> &context, const QList<ChatMessage> &history, int toolIterationCount)
{
    std::optional<QString> query;
    for (qsizetype i = context.size() - 1; i >= 0 && !query; --i) {
        const ChatMessage &message = context.at(i);
        if (message.role != ChatRole::user)
            continue;
        if (isUsableQuery(message))
            query = message.content;
        else
            appLogger().warning(QStringLiteral("Skipping user message as tool query: ")
                + shortenForLog(message.content.trimmed(), 80));
    }
    if (!query) {
        // Unlike the context, the history is not checked with isUsableQuery(), so its newest user
        // message is taken as it is.
        for (qsizetype i = history.size() - 1; i >= 0 && !query; --i) {
            if (history.at(i).role == ChatRole::user)
                query = history.at(i).content;
        }
    }
    if (!query && !context.isEmpty())
        query = context.last().content;
    QString text = query.value_or(QString());

    // Only in iterations 1 and 2 does the newest named tool message add to the query: "weather"
    // becomes "weather", a line break and "Last tool: forecast". This draws the ranking towards
    // tools related to the one just used.
    if (toolIterationCount == 1 || toolIterationCount == 2) {
        const auto named = std::find_if(context.crbegin(), context.crend(), isNamedToolMessage);
        if (named != context.crend()) {
            text += QStringLiteral("\nLast tool: ") + *named->lastCalledToolName;
            appLogger().info(
                QStringLiteral("🔄 Enhanced semantic query with last tool: ") + *named->lastCalledToolName);
        }
    }
    return text;
}

void ToolSelection::setState(bool initializing, QString status)
{
    m_isInitializing = initializing;
    m_status = std::move(status);
    // Emitted after both fields are set, so a listener that reads them back sees the new state.
    Q_EMIT changed();
}

QCoro::Task<std::optional<QList<MCPTool>>> ToolSelection::toolsForRequest(Request request)
{
    // No value means that tools are not declared at all, which differs from the empty list
    // returned further down when there is none to offer.
    if (!request.providerSupportsNativeTools)
        co_return std::nullopt;
    // The override is taken whole, even when empty: neither the manager's tools nor the router is
    // consulted.
    if (request.overrideTools) {
        const QList<MCPTool> sorted = sortedByName(*request.overrideTools);
        QString line = QStringLiteral("🎯 Explicit tool override: %1 tool(s) sent, semantic filtering skipped")
                           .arg(sorted.size());
        if (!sorted.isEmpty())
            line += QStringLiteral(" (") + namesOf(sorted).join(QStringLiteral(", ")) + QLatin1Char(')');
        appLogger().info(line);
        co_return sorted;
    }

    QPointer<ToolSelection> self = this;
    const QList<MCPTool> all = m_mcpManager ? m_mcpManager->allAvailableTools() : QList<MCPTool> {};
    // A copy, not a reference: the cache behind sortedTools() can be refilled or destroyed during
    // the waits below, while this list is still needed as the fallback.
    const QList<MCPTool> allSorted = sortedTools(all);
    const int n = int(all.size());
    if (n == 0)
        co_return QList<MCPTool> {};
    if (n <= 3) {
        appLogger().info(QStringLiteral("⏩ Only %1 tool(s) active (<= 3) - preselection skipped, using "
                                        "tools directly (%2)")
                             .arg(n)
                             .arg(namesOf(allSorted).join(QStringLiteral(", "))));
        co_return allSorted;
    }

    // A server that connected (or reconnected) since the router was built
    // brings tools it has never seen: build it again for the new set.
    if (m_toolRouter && m_routerToolNames != m_sortedNames) {
        appLogger().info(
            QStringLiteral("🔄 Available tools changed (%1 now), rebuilding semantic filtering").arg(n));
        m_toolRouter.reset();
    }
    // While another request is building the router, this one does not start a second build; it
    // goes on without waiting and gets all tools.
    if (!m_toolRouter && !m_isInitializing)
        co_await _initializeToolRouter();
    // The guard has to be tested first, because m_toolRouter may not be read once the object is
    // gone.
    if (!self || !m_toolRouter) {
        appLogger().info(
            QStringLiteral("⏳ Semantic filtering initializing, using all %1 tools for now...").arg(n));
        co_return allSorted;
    }

    // Copied before the first wait of the ranking, as the members may no longer exist when stage 2
    // needs them.
    const LLMToolSelector::Completion completion = m_completion;
    const std::chrono::milliseconds stage2Timeout = m_stage2Timeout;
    QString failure;
    try {
        Q_EMIT preselectionStatus(QStringLiteral("Preselecting tools (Semantic search)..."));
        const int k = candidateCount(n);
        const QString query = queryText(request.context, request.history, request.toolIterationCount);
        appLogger().info(QStringLiteral("🔍 [Stage 1] Semantic filtering: Query=\"") + query.left(150)
            + QStringLiteral("...\""));
        const QList<ToolDef> selected = co_await m_toolRouter->selectTools(query, k);

        QSet<QString> selectedNames;
        for (const ToolDef &tool : selected)
            selectedNames.insert(tool.name);
        QList<MCPTool> candidates;
        // Goes through the full list because the router returns only names and embeddings. The
        // ranking is lost here, and a selected name that is not in this request's list drops out.
        for (const MCPTool &tool : all) {
            if (selectedNames.contains(tool.name))
                candidates.append(tool);
        }

        if (request.enable2ndStageToolFiltering && !candidates.isEmpty()) {
            if (self)
                Q_EMIT preselectionStatus(QStringLiteral("Selecting tools with LLM (Stage 2)..."));
            candidates = co_await LLMToolSelector::filterTools(
                candidates, completion, request.toolFilteringLlmSource, query, stage2Timeout);
        }
        // An empty choice is a valid result, not a failure, so it is not widened to all tools.
        if (candidates.isEmpty()) {
            appLogger().info(QStringLiteral("📭 Tool filtering returned 0 tools - query doesn't require "
                                            "tools (e.g., \"5+10\", general question)"));
            co_return QList<MCPTool> {};
        }
        co_return sortedByName(candidates);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    appLogger().warning(QStringLiteral("Semantic filtering failed, using all tools: ") + failure);
    co_return allSorted;
}

// While the object lives, every way out clears the initialising flag through setState(false, ...).
// If one left it set, toolsForRequest() would never start another build.
QCoro::Task<> ToolSelection::_initializeToolRouter()
{
    QPointer<ToolSelection> self = this;
    QPointer<MultiMCPManager> manager = m_mcpManager;
    QString failure;
    try {
        setState(true, QStringLiteral("Initializing server-side semantic filtering..."));
        setState(true, QStringLiteral("Fetching pre-computed tool embeddings from server..."));
        if (!manager)
            throw std::runtime_error("no tool servers");
        // Refreshes the cached names before the wait. If a server connects meanwhile, the names
        // recorded for the router differ from the current ones and the next request builds it
        // again.
        sortedTools(manager->allAvailableTools());
        const QStringList builtFor = m_sortedNames;
        const QList<MCPTool> tools = co_await manager->availableToolsWithEmbeddings();
        // The object may have been destroyed during the wait, so no member may be touched before
        // this check.
        if (!self)
            co_return;

        EmbeddingMCPClient *client = nullptr;
        if (manager) {
            // The cast gives null for a client of another type; the router then still works, but
            // returns its first tools unranked.
            if (const std::optional<MCPClientDef> entry = manager->getClient(QStringLiteral("embedding")))
                client = qobject_cast<EmbeddingMCPClient *>(entry->client());
        }
        m_toolRouter = std::make_unique<ToolRouter>(ToolRouter::fromMCPTools(tools), client);
        m_routerToolNames = builtFor;
        // One embedded tool is enough to pass here, but initialize() wants them all: a partly
        // embedded list throws there and ends in the failure path below.
        const bool precomputed = std::any_of(
            tools.cbegin(), tools.cend(), [](const MCPTool &tool) { return tool.embedding.has_value(); });
        if (!tools.isEmpty() && !precomputed) {
            // No embedding server configured or reachable: an expected state
            // in which every request offers all tools. Said once, not per message.
            if (!m_saidNoEmbeddings)
                appLogger().warning(QStringLiteral(" No pre-computed embeddings available for tools: "
                                                   "semantic filtering is off, all tools are offered"));
            m_saidNoEmbeddings = true;
            m_toolRouter.reset();
            setState(false, QString());
            co_return;
        }
        m_saidNoEmbeddings = false;
        setState(true,
            precomputed ? QStringLiteral("Using pre-computed embeddings for %1 tools...").arg(tools.size())
                        : QStringLiteral("Embedding %1 tools...").arg(tools.size()));
        m_toolRouter->initialize();
        setState(false, QString());
        appLogger().info(QStringLiteral(" Semantic filtering ready with %1 tools").arg(tools.size()));
        // Goes through the event loop once before the caller resumes, so pending events get their
        // turn. No member is used after it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // The router is stored before initialize() runs, so a throw there leaves an unusable one.
    // Dropping it lets the next request try again.
    m_toolRouter.reset();
    setState(false, QString());
    appLogger().error(QStringLiteral("Failed to initialize tool router: ") + failure);
}
