#pragma once

#include "records/chat_message.h"
#include "records/mcp_models.h"
#include "tools/embedding_mcp_client.h"
#include "tools/multi_mcp_manager.h"
#include "chat/llm_tool_selector.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

// A tool as the router sees it.
struct ToolDef {
    QString name;
    std::optional<QList<double>> embedding;

    static ToolDef fromMCPTool(const MCPTool &tool);

    bool operator==(const ToolDef &) const = default;
};

// Stage 1 of the tool selection: ranks the tools by the cosine similarity of
// their pre-computed embeddings to the embedding of the request.
class ToolRouter
{
public:
    ToolRouter(QList<ToolDef> tools, EmbeddingMCPClient *embeddingClient);

    static QList<ToolDef> fromMCPTools(const QList<MCPTool> &tools);

    const QList<ToolDef> &tools() const { return m_tools; }
    EmbeddingMCPClient *embeddingClient() const { return m_embeddingClient.data(); }
    bool isInitialized() const { return m_isInitialized; }

    // Throws when some tool has no embedding: there is no client-side embedding.
    void initialize();
    // At most topK tools, most similar first; the first topK tools when the
    // router is not initialised or the query cannot be embedded.
    QCoro::Task<QList<ToolDef>> selectTools(QString query, int topK);

    static double _cosineSimilarity(const QList<double> &a, const QList<double> &b);

private:
    QList<ToolDef> m_tools;
    QPointer<EmbeddingMCPClient> m_embeddingClient;
    QList<QList<double>> m_toolEmbeddings;
    bool m_isInitialized = false;
};

// Chooses the tools declared to the model for each model request, and builds
// the router on first need. The chat engine owns one and forwards its state
// (router, initialising flag, status text) to the screens; changed() follows
// every change of that state.
class ToolSelection final : public QObject
{
    Q_OBJECT
public:
    // What one model request brings to the choice.
    struct Request {
        QList<ChatMessage> context; // the messages about to be sent, system message first
        QList<ChatMessage> history;
        bool providerSupportsNativeTools = true;
        std::optional<QList<MCPTool>> overrideTools; // a step of a multi-step prompt
        int toolIterationCount = 0;
        bool enable2ndStageToolFiltering = false;
        LLMSlot toolFilteringLlmSource = LLMSlot::llm1;
    };

    explicit ToolSelection(MultiMCPManager *mcpManager, QObject *parent = nullptr);
    ~ToolSelection() override;

    ToolRouter *toolRouter() const { return m_toolRouter.get(); }
    bool isInitializingSemanticFiltering() const { return m_isInitializing; }
    QString semanticFilteringStatus() const { return m_status; }

    void setCompletion(LLMToolSelector::Completion completion) { m_completion = std::move(completion); }
    void setStage2Timeout(std::chrono::milliseconds timeout) { m_stage2Timeout = timeout; }

    // The tools to declare, sorted by name; nothing for a provider without
    // native tool calls. Never throws: failures widen the choice to all tools.
    QCoro::Task<std::optional<QList<MCPTool>>> toolsForRequest(Request request);
    // Builds the router from the tools' pre-computed embeddings; on failure
    // leaves none, so the next request tries again. Never throws.
    QCoro::Task<> _initializeToolRouter();

    // 60 % of n rounded, at least 1.
    static int candidateCount(int toolCount);
    static QString queryText(
        const QList<ChatMessage> &context, const QList<ChatMessage> &history, int toolIterationCount);
    static QList<MCPTool> sortedByName(QList<MCPTool> tools);

Q_SIGNALS:
    void changed();
    // The processing status of tool preselection, for the chat engine's
    // processing indicator.
    void preselectionStatus(const QString &text);

private:
    void setState(bool initializing, QString status);
    // sortedByName(all) and its names, kept while the manager gives the same list.
    const QList<MCPTool> &sortedTools(const QList<MCPTool> &all);

    QPointer<MultiMCPManager> m_mcpManager;
    std::unique_ptr<ToolRouter> m_toolRouter;
    QStringList m_routerToolNames; // the available tools the router was built for, sorted
    QList<MCPTool> m_sortedFrom; // held, so the same buffer means the same tools
    QList<MCPTool> m_sorted;
    QStringList m_sortedNames;
    bool m_isInitializing = false;
    bool m_saidNoEmbeddings = false; // the absent embedding server is said once
    QString m_status;
    LLMToolSelector::Completion m_completion;
    std::chrono::milliseconds m_stage2Timeout = LLMToolSelector::DefaultTimeout;
};
