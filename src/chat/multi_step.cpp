// Multi-step prompts: one user message of several steps, each run as its own
// exchange with the model, handing its answer and tool result to the next.
#include "chat/chat_service.h"

#include "records/sub_prompt_types.h"
#include "tools/multi_mcp_manager.h"
#include "core/logger.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <stdexcept>

namespace {

// The previous step's tool result: the text items of the tool's raw result,
// else the tool message's own text.
QString toolResultText(const ChatMessage &message)
{
    if (!message.toolResult)
        return message.content;
    QStringList texts;
    for (const MCPContent &item : message.toolResult->content) {
        if (item.type == QStringLiteral("text") && item.text)
            texts << *item.text;
    }
    const QString joined = texts.join(QLatin1Char('\n'));
    return joined.isEmpty() ? message.content : joined;
}

// The steps that carry text; a prompt without any is refused.
QList<SubPromptStep> validSteps(const QString &content)
{
    QList<SubPromptStep> steps;
    for (const SubPromptStep &step : parseSubPromptSteps(content)) {
        if (!step.text().isEmpty())
            steps.append(step);
    }
    if (steps.isEmpty())
        throw std::runtime_error("No valid subtasks found");
    return steps;
}

QString stepText(const SubPromptStep &step, const std::optional<QString> &previousAnswer,
    const std::optional<QString> &previousToolResult)
{
    QString text = step.text();
    if (previousAnswer)
        text.replace(QStringLiteral("${prompt_result}"), *previousAnswer);
    if (previousToolResult)
        text.replace(QStringLiteral("${tool_result}"), *previousToolResult);
    return text;
}

} // namespace

QCoro::Task<> ChatService::_processMultiStepTask(ChatMessage message)
{
    QPointer<ChatService> self(this);
    if (m_processingType != ProcessingType::none)
        throw std::runtime_error("Already processing a message");
    const quint64 turn = startTurn(ProcessingType::llm);

    std::exception_ptr failure;
    try {
        co_await runSubPromptSteps(validSteps(message.content), turn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    std::optional<FailureNotice> notice;
    if (failure) {
        const QString text = _failureText(failure);
        notice = FailureNotice { _userErrorText(text, ErrorColumn::multiStep),
            QStringLiteral("Multi-step task error: ") + text };
    }
    endTurnWithNotice(turn, notice, StepState::clear);
}

QCoro::Task<> ChatService::runSubPromptSteps(QList<SubPromptStep> steps, quint64 turn)
{
    QPointer<ChatService> self(this);
    const int count = int(steps.size());
    appLogger().info(QStringLiteral("Processing multi-step task with %1 subtasks (silent mode)").arg(count));
    m_toolIterationCount = 0;
    std::optional<QString> previousAnswer;
    std::optional<QString> previousToolResult;

    for (int n = 1; n <= count; ++n) {
        if (!turnAlive(turn)) {
            appLogger().info(QStringLiteral("Multi-step task cancelled at step %1").arg(n));
            break;
        }
        // A step's tool loop frees the engine when it ends (a failed tool,
        // the stop-after-tool flag); the prompt is still running, so it
        // stays busy and stoppable for the next step.
        if (m_processingType == ProcessingType::none) {
            m_processingType = ProcessingType::llm;
            notify();
        }
        const SubPromptStep &step = steps.at(n - 1);
        const QString text = stepText(step, previousAnswer, previousToolResult);
        const std::optional<QList<MCPTool>> tools = stepTools(step);

        const qsizetype start = m_messages.size();
        _addMessage(ChatMessage::text(newId(), text, ChatRole::user));
        appLogger().info(QStringLiteral("Processing subtask %1/%2 (tools: %3, freshContext: %4)")
                             .arg(n)
                             .arg(count)
                             .arg(!tools                ? QStringLiteral("all")
                                     : tools->isEmpty() ? QStringLiteral("none")
                                                        : QString::number(tools->size()))
                             .arg(n == 1 ? QStringLiteral("false") : QStringLiteral("true")));
        enterStep(step, tools, n, start);

        RoundOptions options;
        options.overrideTools = tools;
        options.contextStartIndex = m_stepContextStart;
        co_await _processLLMResponse(std::move(options));
        if (!self)
            co_return;
        if (!turnAlive(turn))
            continue; // stopped: the next pass logs the cancellation

        previousAnswer.reset();
        previousToolResult.reset();
        for (qsizetype i = start; i < m_messages.size(); ++i) {
            const ChatMessage &added = m_messages.at(i);
            if (added.role == ChatRole::assistant)
                previousAnswer = added.content;
            else if (added.role == ChatRole::tool)
                previousToolResult = toolResultText(added);
        }
        appLogger().info(QStringLiteral("📝 Step %1 captured: promptResult=%2 chars, toolResult=%3 chars")
                             .arg(n)
                             .arg(previousAnswer ? previousAnswer->size() : 0)
                             .arg(previousToolResult ? previousToolResult->size() : 0));
        if (stepFailedHard(n))
            break;
    }
    appLogger().info(QStringLiteral("Multi-step task processing completed"));
}

std::optional<QList<MCPTool>> ChatService::stepTools(const SubPromptStep &step) const
{
    if (!step.enabledTools())
        return std::nullopt;
    const QSet<QString> names(step.enabledTools()->begin(), step.enabledTools()->end());
    QList<MCPTool> chosen;
    for (const MCPTool &tool : allTools()) {
        if (names.contains(tool.name))
            chosen.append(tool);
    }
    return chosen;
}

void ChatService::enterStep(
    const SubPromptStep &step, const std::optional<QList<MCPTool>> &tools, int n, qsizetype start)
{
    m_toolIterationCount = 0;
    m_malformedGuidanceCount = 0;
    m_seenToolCallIds.clear();
    m_seenToolCallSignatures.clear();
    m_multiStepMode = true;
    m_stepTools = tools;
    m_stepContextStart = n == 1 ? std::nullopt : std::optional<int>(int(start));
    m_stepStopAfterTool = step.stopAfterTool();
}

bool ChatService::stepFailedHard(int n)
{
    if (m_messages.isEmpty())
        throw std::runtime_error("No response received from LLM");
    const ChatMessage &last = m_messages.last();
    const QString lower = last.content.toLower();
    if (last.role != ChatRole::system
        || !(lower.contains(QStringLiteral("unable to generate"))
            || lower.contains(QStringLiteral("client failed to fetch"))
            || lower.contains(QStringLiteral("openaiclientexception")))) {
        return false;
    }
    appLogger().warning(
        QStringLiteral("Hard failure detected in subtask %1, stopping multi-step task").arg(n));
    _addMessage(ChatMessage::text(newId(),
        QStringLiteral("⚠️ **Multi-Step Task Interrupted**\n\nStep %1 failed. Remaining steps were not "
                       "executed.\n\n**Reason:** ")
                .arg(n)
            + last.content,
        ChatRole::system));
    return true;
}
