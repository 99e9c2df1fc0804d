// A chat turn: one message of the user, from the busy check through the model
// round and its tool loop to the end of the turn.
#include "chat/chat_service.h"

#include "core/logger.h"
#include "llm/llm_service.h"

#include <QPointer>

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace {

const QString kResetMarker = QStringLiteral("<reset>");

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
    const QString trimmed = withoutTrailingSpace(text);
    if (!trimmed.endsWith(kResetMarker))
        return std::nullopt;
    return withoutTrailingSpace(trimmed.chopped(kResetMarker.size()));
}

// The provider's failure for a tool call it did not expect, known by its code.
bool isUnexpectedToolCall(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LLMServiceError &e) {
        return e.code() == QLatin1String("UNEXPECTED_TOOL_CALL");
    } catch (...) {
    }
    return false;
}

} // namespace

ChatService::FailureOrigin ChatService::_failureOrigin(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LLMServiceError &e) {
        return FailureOrigin { e.provider(), e.retries() };
    } catch (...) {
    }
    return {};
}

QString ChatService::_failureText(const std::exception_ptr &failure)
{
    return QStringLiteral("Exception: ") + failureText(failure);
}

QString ChatService::_userErrorText(const QString &failure, ErrorColumn column)
{
    return _userErrorText(failure, column, FailureOrigin {});
}

QString ChatService::_userErrorText(const QString &failure, ErrorColumn column, const FailureOrigin &origin)
{
    const bool multi = column == ErrorColumn::multiStep;
    const auto shown = [&] {
        QString cleaned = failure;
        cleaned.remove(QStringLiteral("Exception:"));
        cleaned = cleaned.trimmed();
        return (multi ? QStringLiteral("Multi-Step Task Error: ") : QStringLiteral("AI Error: ")) + cleaned;
    };
    // A cut answer says so, whatever words its reason holds ("connection").
    if (failure.contains(QStringLiteral("The answer was cut off: ")))
        return shown();
    if (failure.contains(QStringLiteral("API key")))
        return QStringLiteral(
            "Please configure your LLM API key in settings (tap the AI icon in the top bar).");
    if (failure.contains(QStringLiteral("model")) && failure.contains(QStringLiteral("not found")))
        return QStringLiteral(
            "The selected AI model is not available. Please try a different model in settings.");
    if (!multi
        && (failure.contains(QStringLiteral("504"))
            || failure.contains(QStringLiteral("Gateway Time-out")))) {
        return QStringLiteral(
            "⏱️ Request timeout: The AI model took too long to respond (>60s). This usually means:\n"
            "• The model is processing a very complex request\n• The server is overloaded\n"
            "• Try simplifying your request or try again later");
    }
    // Only a model request's failure names a provider, and retries are
    // claimed only when they were made.
    if (column == ErrorColumn::message && origin.provider != LLMProvider::none
        && failure.contains(QStringLiteral("overloaded"))) {
        QString retried;
        if (origin.retries == 1)
            retried = QStringLiteral("The system already retried automatically once. ");
        else if (origin.retries > 1)
            retried
                = QStringLiteral("The system already retried automatically %1 times. ").arg(origin.retries);
        return QStringLiteral("The %1 API is overloaded. ").arg(LLMProviders::apiName(origin.provider))
            + retried + QStringLiteral("Please wait a few minutes and try again.");
    }
    if (failure.contains(QStringLiteral("quota")) || failure.contains(QStringLiteral("limit")))
        return QStringLiteral("API quota exceeded. Please check your API usage or try again later.");
    if (failure.contains(QStringLiteral("connection")) || failure.contains(QStringLiteral("network")))
        return QStringLiteral(
            "Network connection error. Please check your internet connection and try again.");
    return shown();
}

quint64 ChatService::startTurn(ProcessingType type)
{
    ++m_turnId;
    m_cancelRequested = false;
    // A stopped multi-step prompt that a newer turn replaced never runs its
    // closing step; its step tools and context must not steer the new turn.
    clearStepState();
    const quint64 turn = m_turnId;
    m_processingType = type;
    notify();
    return turn;
}

void ChatService::clearStepState()
{
    m_multiStepMode = false;
    m_stepTools.reset();
    m_stepContextStart.reset();
    m_stepStopAfterTool = false;
}

void ChatService::resetTurnCounters()
{
    m_toolIterationCount = 0;
    m_emptyResponseRetryCount = 0;
    m_parameterValidationRetryCount = 0;
    m_malformedGuidanceCount = 0;
    m_seenToolCallIds.clear();
    m_seenToolCallSignatures.clear();
}

QCoro::Task<> ChatService::handleTurnFailure(quint64 turn, std::exception_ptr failure, ErrorColumn column)
{
    // A failure that arrives after a stop belongs to a retired turn.
    if (!turnAlive(turn))
        co_return;
    const QString text = _failureText(failure);
    std::exception_ptr handlingFailure;
    try {
        _addMessage(ChatMessage::text(
            newId(), _userErrorText(text, column, _failureOrigin(failure)), ChatRole::assistant));
        appLogger().error(QStringLiteral("Chat error: ") + text);
        Q_EMIT turnFailed(text);
    } catch (...) {
        handlingFailure = std::current_exception();
    }
    if (!handlingFailure)
        co_return;
    QPointer<ChatService> self(this);
    m_processingType = ProcessingType::none;
    if (m_pendingSoftReset) {
        m_pendingSoftReset = false;
        co_await softResetConversation();
    }
    if (self)
        notify();
    std::rethrow_exception(handlingFailure);
}

QCoro::Task<> ChatService::endOfTurn(quint64 turn)
{
    // A newer turn owns the engine now; a pending soft reset waits for its end.
    if (!turnCurrent(turn))
        co_return;
    QPointer<ChatService> self(this);
    m_processingType = ProcessingType::none;
    if (m_pendingSoftReset) {
        m_pendingSoftReset = false;
        co_await softResetConversation();
        if (!self)
            co_return;
    }
    notify();
}

QCoro::Task<> ChatService::finishTurn(quint64 turn, std::exception_ptr failure, ErrorColumn column)
{
    QPointer<ChatService> self(this);
    if (failure) {
        co_await handleTurnFailure(turn, failure, column);
        if (!self)
            co_return;
    }
    co_await endOfTurn(turn);
}

void ChatService::endTurnWithNotice(quint64 turn, const std::optional<FailureNotice> &notice, StepState steps)
{
    if (notice && turnAlive(turn)) {
        if (notice->logFirst)
            appLogger().error(notice->logLine);
        _addMessage(ChatMessage::text(newId(), notice->message, ChatRole::assistant));
        if (!notice->logFirst)
            appLogger().error(notice->logLine);
    }
    // A stop may have freed the engine for a newer turn, which owns it now.
    if (!turnCurrent(turn))
        return;
    if (steps == StepState::clear)
        clearStepState();
    m_processingType = ProcessingType::none;
    notify();
}

QCoro::Task<> ChatService::sendChatMessage(ChatMessage message)
{
    QPointer<ChatService> self(this);
    appLogger().info(QStringLiteral("🚀 sendChatMessage called: content=\"") + message.content.left(50)
        + QStringLiteral("...\""));
    if (m_processingType != ProcessingType::none)
        throw std::runtime_error("Already processing a message");

    if (message.content.contains(QLatin1Char('\n')) && message.processAsMultiStep) {
        appLogger().info(QStringLiteral("🔄 Processing as multi-step task"));
        co_await _processMultiStepTask(std::move(message));
        co_return;
    }

    if (const std::optional<QString> stripped = stripResetMarker(message.content)) {
        message.content = *stripped;
        m_pendingSoftReset = true;
        appLogger().info(
            QStringLiteral("🔄 <reset> token detected in ChatMessage - will soft-reset after LLM response"));
    } else if (m_autoResetAfterPrompt) {
        m_pendingSoftReset = true;
        appLogger().info(QStringLiteral("🔄 Auto reset enabled - will soft-reset after LLM response"));
    }

    appLogger().info(QStringLiteral("💬 Processing as single message"));
    resetTurnCounters();
    const quint64 turn = startTurn(ProcessingType::llm);

    _addMessage(std::move(message));
    std::exception_ptr failure;
    try {
        co_await _processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await finishTurn(turn, failure, ErrorColumn::chatMessage);
}

QCoro::Task<> ChatService::sendMessage(QString text)
{
    QPointer<ChatService> self(this);
    if (m_processingType != ProcessingType::none)
        throw std::runtime_error("Already processing a message");
    resetTurnCounters();

    if (const std::optional<QString> stripped = stripResetMarker(text)) {
        text = *stripped;
        m_pendingSoftReset = true;
        appLogger().info(QStringLiteral("🔄 <reset> token detected - will soft-reset after LLM response"));
    } else if (m_autoResetAfterPrompt) {
        m_pendingSoftReset = true;
        appLogger().info(QStringLiteral("🔄 Auto reset enabled - will soft-reset after LLM response"));
    }
    appLogger().info(QStringLiteral("📝 User prompt: ") + shortenForLog(text, 100));

    if (const std::optional<DirectAction> action = _getDirectActionForPrompt(text)) {
        co_await executeDirectToolCall(action->arguments, action->toolName, text);
        co_return;
    }

    const quint64 turn = startTurn(ProcessingType::llm);
    ChatMessage message = ChatMessage::text(newId(), text, ChatRole::user);
    if (m_activeSkill)
        message.skillName = m_activeSkill->name;
    _addMessage(std::move(message));

    std::exception_ptr failure;
    try {
        co_await _processLLMResponseWithRetry();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await finishTurn(turn, failure, ErrorColumn::message);
}

QCoro::Task<> ChatService::_processLLMResponseWithRetry()
{
    QPointer<ChatService> self(this);
    const quint64 turn = m_turnId;
    int attempt = 0;
    while (true) {
        std::exception_ptr failure;
        try {
            co_await _processLLMResponse();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!isUnexpectedToolCall(failure) || attempt >= MaxUnexpectedToolCallRetries)
            std::rethrow_exception(failure);
        ++attempt;
        logWorkflowStep(QStringLiteral("Retry Attempt"),
            QStringLiteral("UNEXPECTED_TOOL_CALL error, retry %1/%2")
                .arg(attempt)
                .arg(MaxUnexpectedToolCallRetries));
        appLogger().warning(QStringLiteral("UNEXPECTED_TOOL_CALL error, retrying... Attempt %1/%2")
                                .arg(attempt)
                                .arg(MaxUnexpectedToolCallRetries));
        co_await QCoro::sleepFor(m_delays.unexpectedToolCallRetry);
        if (!self || !turnAlive(turn))
            co_return;
    }
}

QCoro::Task<> ChatService::retryLastRequest()
{
    QPointer<ChatService> self(this);
    if (m_processingType != ProcessingType::none) {
        appLogger().warning(QStringLiteral("Cannot retry - already processing"));
        co_return;
    }
    appLogger().info(QStringLiteral("🔄 Retrying last request..."));
    _addMessage(ChatMessage::text(newId(), QStringLiteral("🔄 Retrying request..."), ChatRole::system));
    const quint64 turn = startTurn(ProcessingType::llm);

    std::exception_ptr failure;
    try {
        co_await _processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    std::optional<FailureNotice> notice;
    if (failure) {
        const QString text = QStringLiteral("Retry failed: ") + _failureText(failure);
        notice = FailureNotice { text, text, true };
    }
    endTurnWithNotice(turn, notice, StepState::keep);
}
