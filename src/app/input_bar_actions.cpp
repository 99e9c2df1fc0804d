/*
 * Turns the state of the language model service into the label on the model chip, and editor text
 * into a request that splits a task into numbered steps. The functions keep no state; what they
 * need comes in as arguments. For a split, decompose() checks the configuration, has
 * decomposeMessages() pair the fixed prompt with the text, awaits the model and trims its answer.
 */
#include "app/input_bar_actions.h"

#include "llm/llm_provider.h"
#include "llm/llm_service.h"
#include "records/chat_message.h"

#include <QDateTime>
#include <QStringList>

#include <stdexcept>

// Cuts at the first colon, so "llama3:8b" becomes "llama3"; a name without a colon comes back
// whole.
QString InputBarActions::shortModelName(const QString &model)
{
    const qsizetype colon = model.indexOf(QLatin1Char(':'));
    return colon < 0 ? model : model.left(colon);
}

QString InputBarActions::modelChipLabel(const LLMService &llm)
{
    // With no model chosen for LLM 1, the provider's name stands in for it, so the label does not
    // end in a blank.
    const QString llm1 = llm.llm1Model().isEmpty() ? LLMProviders::name(llm.llm1Provider())
                                                   : shortModelName(llm.llm1Model());
    const std::optional<Llm2Config> second = llm.llm2Config();
    const QString llm2 = second ? shortModelName(second->model) : QStringLiteral("LLM 2");
    const bool useLlm2 = llm.activeIsLlm2();
    if (llm.lockedForWorkflowTest())
        return useLlm2 ? QStringLiteral("Workflow LLM 2: ") + llm2 : QStringLiteral("Workflow LLM: ") + llm1;
    return useLlm2 ? QStringLiteral("LLM 2: ") + llm2 : QStringLiteral("LLM 1: ") + llm1;
}

QString InputBarActions::decomposeSystemPrompt()
{
    return QStringList {
        QStringLiteral("You are a task decomposer for an AI agent."),
        QStringLiteral("The user provides a complex, multi-step agentic request."),
        QStringLiteral("Your job: split it into a numbered list of sequential, self-contained sub-tasks."),
        QStringLiteral("Rules:"),
        QStringLiteral("- Output ONLY the numbered sub-tasks, one per line."),
        QStringLiteral("- No intro, no explanation, no markdown headings, no empty lines between items."),
        QStringLiteral(
            "- Each line must be a direct imperative command the agent can execute independently."),
        QStringLiteral(
            "- Preserve all relevant details (field names, filters, formats, units) from the original."),
        QStringLiteral("Example output:"),
        QStringLiteral("1. Get all online stations with fields id, name, type, lat, lng"),
        QStringLiteral("2. Filter stations within 10 km radius of Vollmaren"),
        QStringLiteral("3. Calculate distance from each station to Vollmaren"),
        QStringLiteral("4. Sort stations by distance ascending"),
        QStringLiteral("5. Show results as a markdown table with columns: name, type, distance"),
    }
        .join(QLatin1Char('\n'));
}

// Both ids are built from the same millisecond, so the suffixes are what tells them apart: 1000
// gives "1000_sys" and "1000_usr".
QList<ChatMessage> InputBarActions::decomposeMessages(const QString &editorText, qint64 nowMs)
{
    const QString base = QString::number(nowMs);
    return { ChatMessage::text(base + QStringLiteral("_sys"), decomposeSystemPrompt(), ChatRole::system),
        ChatMessage::text(base + QStringLiteral("_usr"), editorText.trimmed(), ChatRole::user) };
}

// The text is taken by value because a coroutine can outlive its caller's string. A failure
// reaches the caller when it awaits the task.
QCoro::Task<std::optional<QString>> InputBarActions::decompose(LLMService *llm, QString editorText)
{
    if (!llm->isConfigured())
        throw std::runtime_error("No LLM configured — connect a model first.");
    LLMGenerationOptions options;
    // An empty list is set on purpose, which differs from leaving the option unset; together with
    // the flag below it asks for plain text instead of tool calls.
    options.availableTools = QList<MCPTool> {};
    options.forceNoToolCalls = true;
    options.temperature = 0.2;
    const QList<ChatMessage> messages = decomposeMessages(editorText, QDateTime::currentMSecsSinceEpoch());
    const LLMResponse answer = co_await llm->generateChatCompletion(messages, options);
    const QString text = answer.content.trimmed();
    if (text.isEmpty())
        co_return std::nullopt;
    co_return text;
}
