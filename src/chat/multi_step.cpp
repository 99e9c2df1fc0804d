// Multi-step prompts: one user message of several steps, each run as its own
// exchange with the model, handing its answer and tool result to the next.
#include "chat/multi_step.h"

#include "chat/chat_service_context.h"
#include "chat/chat_state.h"
#include "chat/turn_errors.h"
#include "chat/model_round.h"
#include "chat/tool_loop.h"

#include "records/sub_prompt_types.h"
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
    // With no raw result, or one whose text items join to an empty string, the message's content
    // stands in, so a result made only of other item types still hands something on.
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
    // Steps without text are dropped before numbering: texts "a", "" and "b" run as step 1 of 2
    // and step 2 of 2.
    for (const SubPromptStep &step : parseSubPromptSteps(content)) {
        if (!step.text().isEmpty())
            steps.append(step);
    }
    // Thrown while the argument for runSubPromptSteps is built, inside the caller's try block, so
    // an empty prompt ends as a failure notice of a turn that has already started.
    if (steps.isEmpty())
        throw std::runtime_error("No valid subtasks found");
    return steps;
}

// Fills in the placeholders. A value the previous step did not produce leaves its placeholder
// standing in the text. The tool result goes in last, so its own text is not searched for
// placeholders.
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

MultiStepRunner::MultiStepRunner(
    ChatState &state, ChatEngineHost &host, ModelRound &modelRound, ToolLoop &toolLoop, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_host(host)
    , m_modelRound(modelRound)
    , m_toolLoop(toolLoop)
{
}

QCoro::Task<> MultiStepRunner::_processMultiStepTask(ChatMessage message)
{
    // The runner can be destroyed while the coroutine is suspended. The guarded pointer turns null
    // then, and it must be checked after the await before any member is touched.
    QPointer<MultiStepRunner> self(this);
    // This check comes before startTurn and outside the try block, so a refused call does not end
    // the turn that is already running.
    if (m_state.isBusy())
        throw std::runtime_error("Already processing a message");
    const quint64 turn = m_state.startTurn(ProcessingType::llm);

    // The exception is kept rather than handled in the catch block, so success and failure share
    // one ending: first the check that the runner still exists, then a single call that closes the
    // turn.
    std::exception_ptr failure;
    try {
        co_await runSubPromptSteps(validSteps(message.content), turn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    std::optional<ChatState::FailureNotice> notice;
    if (failure) {
        const QString text = ChatState::exceptionText(failure);
        notice
            = ChatState::FailureNotice { TurnErrors::userErrorText(text, TurnErrors::ErrorColumn::multiStep),
                  QStringLiteral("Multi-step task error: ") + text };
    }
    // The state still holds the scope that enterStep set for the last step, hence the request to
    // clear it with the turn. The notice is empty when the steps returned normally.
    m_state.endTurnWithNotice(turn, notice, ChatState::StepState::clear);
}

// Takes the steps by value because the coroutine's frame must own them across each await; the
// reference to the current step below points into that copy.
QCoro::Task<> MultiStepRunner::runSubPromptSteps(QList<SubPromptStep> steps, quint64 turn)
{
    QPointer<MultiStepRunner> self(this);
    const int count = int(steps.size());
    appLogger().info(QStringLiteral("Processing multi-step task with %1 subtasks (silent mode)").arg(count));
    // Called once per prompt, whereas enterStep resets the step counters before each step.
    m_toolLoop.resetIterations();
    std::optional<QString> previousAnswer;
    std::optional<QString> previousToolResult;

    for (int n = 1; n <= count; ++n) {
        if (!m_state.turnAlive(turn)) {
            appLogger().info(QStringLiteral("Multi-step task cancelled at step %1").arg(n));
            break;
        }
        // A step's tool loop frees the engine when it ends (a failed tool,
        // the stop-after-tool flag); the prompt is still running, so it
        // stays busy and stoppable for the next step.
        if (!m_state.isBusy())
            m_state.setProcessingType(ProcessingType::llm);
        const SubPromptStep &step = steps.at(n - 1);
        const QString text = stepText(step, previousAnswer, previousToolResult);
        const std::optional<QList<MCPTool>> tools = stepTools(step);

        // Taken before the step's user message is added, so it is the index of that message: with
        // 4 messages present, the prompt lands at index 4 and the reply follows from 5.
        const qsizetype start = m_state.messages().size();
        m_state.addMessage(ChatMessage::text(ChatState::newId(), text, ChatRole::user));
        appLogger().info(QStringLiteral("Processing subtask %1/%2 (tools: %3, freshContext: %4)")
                             .arg(n)
                             .arg(count)
                             .arg(!tools                ? QStringLiteral("all")
                                     : tools->isEmpty() ? QStringLiteral("none")
                                                        : QString::number(tools->size()))
                             .arg(n == 1 ? QStringLiteral("false") : QStringLiteral("true")));
        // Must come before the model round, because the context start passed in the options is
        // read back from the scope set here.
        enterStep(step, tools, n, start);

        ModelRound::RoundOptions options;
        options.overrideTools = tools;
        options.contextStartIndex = m_state.steps().contextStart;
        co_await m_modelRound._processLLMResponse(std::move(options));
        if (!self)
            co_return;
        if (!m_state.turnAlive(turn))
            continue; // stopped: the next pass logs the cancellation

        // Cleared for each step, so a step that called no tool does not hand on the result of an
        // older one.
        previousAnswer.reset();
        previousToolResult.reset();
        const QList<ChatMessage> &messages = m_state.messages();
        // The last message of each role wins. If a step adds an answer, a tool message and a
        // second answer, the second answer and that tool's result go to the next step.
        for (qsizetype i = start; i < messages.size(); ++i) {
            const ChatMessage &added = messages.at(i);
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

// Keeps two cases apart: no value means that the step names no tool list, logged as "all", while
// an empty list means "none". A name that the host does not offer drops out, and the order is the
// host's.
std::optional<QList<MCPTool>> MultiStepRunner::stepTools(const SubPromptStep &step) const
{
    if (!step.enabledTools())
        return std::nullopt;
    const QSet<QString> names(step.enabledTools()->begin(), step.enabledTools()->end());
    QList<MCPTool> chosen;
    for (const MCPTool &tool : m_host.allTools()) {
        if (names.contains(tool.name))
            chosen.append(tool);
    }
    return chosen;
}

// Step 1 has no context start and so is not cut off from the earlier conversation. Later steps
// start at their own user message, so what came before reaches them through the placeholders.
void MultiStepRunner::enterStep(
    const SubPromptStep &step, const std::optional<QList<MCPTool>> &tools, int n, qsizetype start)
{
    m_toolLoop.resetStepCounters();
    m_modelRound.resetStepCounters();
    m_state.setSteps(StepScope { .multiStepMode = true,
        .tools = tools,
        .contextStart = n == 1 ? std::nullopt : std::optional<int>(int(start)),
        .stopAfterTool = step.stopAfterTool() });
}

bool MultiStepRunner::stepFailedHard(int n)
{
    // Each step adds its user message first, so an empty list means the messages were cleared
    // meanwhile. The exception ends the whole prompt.
    if (m_state.messages().isEmpty())
        throw std::runtime_error("No response received from LLM");
    // Just the last message counts, and it must be a system message. An assistant answer that
    // quotes one of these phrases does not stop the prompt. The phrases must stay in lower case,
    // since they are compared with lowered text.
    const ChatMessage last = m_state.messages().last();
    const QString lower = last.content.toLower();
    if (last.role != ChatRole::system
        || !(lower.contains(QStringLiteral("unable to generate"))
            || lower.contains(QStringLiteral("client failed to fetch"))
            || lower.contains(QStringLiteral("openaiclientexception")))) {
        return false;
    }
    appLogger().warning(
        QStringLiteral("Hard failure detected in subtask %1, stopping multi-step task").arg(n));
    // The interruption is reported as a chat message and not thrown, so the turn then ends without
    // a failure notice.
    m_state.addMessage(ChatMessage::text(ChatState::newId(),
        QStringLiteral("⚠️ **Multi-Step Task Interrupted**\n\nStep %1 failed. Remaining steps were not "
                       "executed.\n\n**Reason:** ")
                .arg(n)
            + last.content,
        ChatRole::system));
    return true;
}
