// A chat turn: one message of the user, from the busy check through the model
// round and its tool loop to the end of the turn.
#include "chat/chat_turn.h"

#include "chat/chat_service_context.h"
#include "chat/chat_state.h"
#include "chat/direct_actions.h"
#include "chat/model_round.h"
#include "chat/multi_step.h"
#include "chat/tool_loop.h"
#include "chat/turn_errors.h"

#include "core/logger.h"
#include "llm/llm_service.h"

#include <QPointer>

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace {

// Takes one user message from the busy check to the end of its turn. The entry points claim a turn
// id from the shared ChatState, await the model round, catch its failure as an exception_ptr and
// then close the turn: the send methods through finishTurn, the retry through endTurnWithNotice.
// The turn id is compared again after a wait, because a stop or a newer turn may have come in
// between. A soft reset is only noted in m_pendingSoftReset when the message arrives; freeEngine
// carries it out once the answer is done.
const QString kResetMarker = QStringLiteral("<reset>");

// Leading space stays, and a text of nothing but space becomes empty: "hi \n" has size 4, end
// stops at 2, and "hi" is returned.
QString withoutTrailingSpace(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// The text without the reset marker, or nothing when it carries none.
std::optional<QString> stripResetMarker(const QString &text)
{
    // Space is cut both behind the marker and in front of it: "Hello <reset> \n" becomes "Hello
    // <reset>", loses 7 characters and ends as "Hello". A marker elsewhere in the text does not
    // count. A bare "<reset>" gives an empty string rather than nullopt, so the caller still sees
    // the request.
    const QString trimmed = withoutTrailingSpace(text);
    if (!trimmed.endsWith(kResetMarker))
        return std::nullopt;
    return withoutTrailingSpace(trimmed.chopped(kResetMarker.size()));
}

// The provider's failure for a tool call it did not expect, known by its code.
bool isUnexpectedToolCall(const std::exception_ptr &failure)
{
    // An exception_ptr reveals its type only when rethrown. The pointer must not be null, as
    // rethrowing a null one is undefined; other exception types end in false.
    try {
        std::rethrow_exception(failure);
    } catch (const LLMServiceError &e) {
        return e.code() == QLatin1String("UNEXPECTED_TOOL_CALL");
    } catch (...) {
    }
    return false;
}

} // namespace

TurnRunner::TurnRunner(
    ChatState &state, ChatEngineHost &host, const ChatDelays &delays, Parts parts, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_host(host)
    , m_delays(delays)
    , m_parts(parts)
{
}

void TurnRunner::resetTurnCounters()
{
    m_parts.toolLoop->resetTurnCounters();
    m_parts.modelRound->resetTurnCounters();
}

// The marker is tested first, so it is stripped even when auto reset is on. If neither applies,
// the flag is left as it was, which keeps a request still waiting from an earlier turn.
QString TurnRunner::takeResetRequest(const QString &text, const QString &markerNote)
{
    if (const std::optional<QString> stripped = stripResetMarker(text)) {
        m_pendingSoftReset = true;
        appLogger().info(markerNote);
        return *stripped;
    }
    if (m_host.autoResetAfterPrompt()) {
        m_pendingSoftReset = true;
        appLogger().info(QStringLiteral("🔄 Auto reset enabled - will soft-reset after LLM response"));
    }
    return text;
}

// The batch lives in the coroutine's frame, so it stays open across the wait for the reset and
// closes when the coroutine ends.
QCoro::Task<> TurnRunner::freeEngine()
{
    // The engine shows as free once the soft reset is done, not before.
    ChatState::Batch batch(m_state);
    m_state.setProcessingType(ProcessingType::none);
    if (m_pendingSoftReset) {
        // Cleared before the wait: a reset that throws is not repeated by the next turn, and a
        // request noted while it runs is not wiped.
        m_pendingSoftReset = false;
        co_await m_host.softResetConversation();
    }
}

// Puts the failure into the history and reports it, leaving the engine to endOfTurn. Only when
// that handling itself throws does it free the engine here.
QCoro::Task<> TurnRunner::handleTurnFailure(
    quint64 turn, std::exception_ptr failure, TurnErrors::ErrorColumn column)
{
    // A failure that arrives after a stop belongs to a retired turn.
    if (!m_state.turnAlive(turn))
        co_return;
    const QString text = ChatState::exceptionText(failure);
    std::exception_ptr handlingFailure;
    try {
        m_state.addMessage(ChatMessage::text(ChatState::newId(),
            TurnErrors::userErrorText(text, column, TurnErrors::failureOrigin(failure)),
            ChatRole::assistant));
        appLogger().error(QStringLiteral("Chat error: ") + text);
        m_state.reportTurnFailure(text);
    } catch (...) {
        handlingFailure = std::current_exception();
    }
    if (!handlingFailure)
        co_return;
    // The rethrow below leaves finishTurn before it reaches endOfTurn, so without this call the
    // engine would stay busy. It stands outside the catch block because co_await is not allowed in
    // one.
    co_await freeEngine();
    std::rethrow_exception(handlingFailure);
}

QCoro::Task<> TurnRunner::endOfTurn(quint64 turn)
{
    // A newer turn owns the engine now; a pending soft reset waits for its end.
    if (!m_state.turnCurrent(turn))
        co_return;
    co_await freeEngine();
}

// The failure is handled first, so its message is added while the engine is still taken and before
// a soft reset runs. When handleTurnFailure returns early for a retired turn, endOfTurn still runs
// and makes its own check.
QCoro::Task<> TurnRunner::finishTurn(quint64 turn, std::exception_ptr failure, TurnErrors::ErrorColumn column)
{
    QPointer<TurnRunner> self(this);
    if (failure) {
        co_await handleTurnFailure(turn, failure, column);
        if (!self)
            co_return;
    }
    co_await endOfTurn(turn);
}

QCoro::Task<> TurnRunner::sendChatMessage(ChatMessage message)
{
    QPointer<TurnRunner> self(this);
    appLogger().info(QStringLiteral("🚀 sendChatMessage called: content=\"") + message.content.left(50)
        + QStringLiteral("...\""));
    if (m_state.isBusy())
        throw std::runtime_error("Already processing a message");

    // Both a line break and the flag are needed. This branch comes before the reset request and
    // startTurn, so the runner gets the content with its marker and no turn has been opened here.
    if (message.content.contains(QLatin1Char('\n')) && message.processAsMultiStep) {
        appLogger().info(QStringLiteral("🔄 Processing as multi-step task"));
        co_await m_parts.multiStep->_processMultiStepTask(std::move(message));
        co_return;
    }

    // Must come before the message is moved into the history, so that the history holds the text
    // without the marker.
    message.content = takeResetRequest(message.content,
        QStringLiteral("🔄 <reset> token detected in ChatMessage - will soft-reset after LLM response"));

    appLogger().info(QStringLiteral("💬 Processing as single message"));
    resetTurnCounters();
    const quint64 turn = m_state.startTurn(ProcessingType::llm);

    m_state.addMessage(std::move(message));
    // Kept for after the handler, since finishTurn has to be awaited and a catch block cannot do
    // that.
    std::exception_ptr failure;
    try {
        co_await m_parts.modelRound->_processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await finishTurn(turn, failure, TurnErrors::ErrorColumn::chatMessage);
}

QCoro::Task<> TurnRunner::sendMessage(QString text)
{
    QPointer<TurnRunner> self(this);
    // As this is a coroutine, the exception is kept in the task and reaches the caller when it
    // awaits.
    if (m_state.isBusy())
        throw std::runtime_error("Already processing a message");
    resetTurnCounters();

    text = takeResetRequest(
        text, QStringLiteral("🔄 <reset> token detected - will soft-reset after LLM response"));
    appLogger().info(QStringLiteral("📝 User prompt: ") + shortenForLog(text, 100));

    // This has to come before startTurn: executeDirectToolCall makes its own busy check and opens
    // its own turn, and would throw if one were already running.
    if (const std::optional<DirectActions::DirectAction> action
        = DirectActions::_getDirectActionForPrompt(text)) {
        co_await m_parts.directActions->executeDirectToolCall(action->arguments, action->toolName, text);
        co_return;
    }

    const quint64 turn = m_state.startTurn(ProcessingType::llm);
    ChatMessage message = ChatMessage::text(ChatState::newId(), text, ChatRole::user);
    if (m_host.activeSkill())
        message.skillName = m_host.activeSkill()->name;
    m_state.addMessage(std::move(message));

    std::exception_ptr failure;
    try {
        co_await _processLLMResponseWithRetry();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await finishTurn(turn, failure, TurnErrors::ErrorColumn::message);
}

// Repeats the round only for the unexpected tool call error. With a limit of 2 there are at most
// three rounds: failures at attempt 0 and 1 are retried, the one at attempt 2 is rethrown to
// sendMessage.
QCoro::Task<> TurnRunner::_processLLMResponseWithRetry()
{
    QPointer<TurnRunner> self(this);
    const quint64 turn = m_state.turnId();
    int attempt = 0;
    while (true) {
        std::exception_ptr failure;
        try {
            co_await m_parts.modelRound->_processLLMResponse();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Once text of the answer was shown, asking again would show another
        // answer after it.
        if (!isUnexpectedToolCall(failure) || attempt >= MaxUnexpectedToolCallRetries
            || m_parts.modelRound->failedAfterText())
            std::rethrow_exception(failure);
        ++attempt;
        logWorkflowStep(QStringLiteral("Retry Attempt"),
            QStringLiteral("UNEXPECTED_TOOL_CALL error, retry %1/%2")
                .arg(attempt)
                .arg(MaxUnexpectedToolCallRetries));
        appLogger().warning(QStringLiteral("UNEXPECTED_TOOL_CALL error, retrying... Attempt %1/%2")
                                .arg(attempt)
                                .arg(MaxUnexpectedToolCallRetries));
        // A stop during this wait ends the loop without an exception, so sendMessage calls
        // finishTurn with no failure and nothing is shown as an error.
        co_await QCoro::sleepFor(m_delays.unexpectedToolCallRetry);
        if (!self || !m_state.turnAlive(turn))
            co_return;
    }
}

// Asks again from the history as it stands, adding a system note but no user message. Unlike the
// send methods it only logs a warning while busy, and it does not reset the turn counters.
QCoro::Task<> TurnRunner::retryLastRequest()
{
    QPointer<TurnRunner> self(this);
    if (m_state.isBusy()) {
        appLogger().warning(QStringLiteral("Cannot retry - already processing"));
        co_return;
    }
    appLogger().info(QStringLiteral("🔄 Retrying last request..."));
    m_state.addMessage(
        ChatMessage::text(ChatState::newId(), QStringLiteral("🔄 Retrying request..."), ChatRole::system));
    const quint64 turn = m_state.startTurn(ProcessingType::llm);

    std::exception_ptr failure;
    try {
        co_await m_parts.modelRound->_processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Stays empty when the round succeeded; endTurnWithNotice is called either way, so the turn is
    // closed in both cases.
    std::optional<ChatState::FailureNotice> notice;
    if (failure) {
        const QString text = QStringLiteral("Retry failed: ") + ChatState::exceptionText(failure);
        notice = ChatState::FailureNotice { text, text, true };
    }
    m_state.endTurnWithNotice(turn, notice, ChatState::StepState::keep);
}
