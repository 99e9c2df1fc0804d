/*
 * Holds the message list, the usage totals, the processing state and the identity of the running
 * turn, and reports changes through signals. Visible changes funnel into notify(), which emits
 * changed() at once or, inside a Batch, leaves a note for the outermost batch to emit. A streamed
 * answer goes through addPlaceholder, repeated appendToMessage calls and then addMessage, which
 * swaps the finished message in. The number returned by startTurn is what a turn later hands to
 * endTurnWithNotice, so that a replaced turn changes nothing.
 */
#include "chat/chat_state.h"

#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "core/logger.h"

#include <QUuid>

#include <utility>

ChatState::Batch::Batch(ChatState &state)
    : m_state(&state)
{
    ++state.m_batchDepth;
}

ChatState::Batch::~Batch()
{
    // The QPointer is null once the state has been destroyed, for example while a coroutine
    // holding the batch was suspended. Otherwise only the batch that brings the depth back to 0
    // goes on to emit.
    if (!m_state || --m_state->m_batchDepth > 0)
        return;
    // The flag is cleared before the signal goes out, so a slot that opens a batch of its own
    // starts with a clean one.
    if (std::exchange(m_state->m_changedInBatch, false))
        Q_EMIT m_state->changed();
}

void ChatState::notify()
{
    if (m_batchDepth > 0)
        m_changedInBatch = true;
    else
        Q_EMIT changed();
}

QString ChatState::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString ChatState::exceptionText(const std::exception_ptr &failure)
{
    return QStringLiteral("Exception: ") + failureText(failure);
}

qsizetype ChatState::indexOfMessage(const QString &id) const
{
    // From the end: the messages looked for (the placeholder above all, once
    // per streamed chunk) are the recent ones.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

void ChatState::addMessage(ChatMessage message)
{
    appLogger().info(QStringLiteral("Adding message: %1 - %2 chars - ID: %3")
                         .arg(valueName(message.role))
                         .arg(message.content.size())
                         .arg(message.id));
    if (message.attachments && !message.attachments->isEmpty()) {
        appLogger().info(QStringLiteral("📎 Message has %1 attachment(s):").arg(message.attachments->size()));
        for (const MessageAttachment &attachment : *message.attachments) {
            appLogger().info(
                QStringLiteral("   - %1 (%2): %3")
                    .arg(attachment.name, valueName(attachment.type),
                        attachment.bytes ? QStringLiteral("%1 bytes").arg(attachment.bytes->size())
                                         : QStringLiteral("NULL")));
        }
    }

    // Messages of other roles are appended below even while a placeholder is waiting, and the
    // placeholder stays in use.
    if (m_streamingMessageId && (message.role == ChatRole::assistant || message.role == ChatRole::system)) {
        const qsizetype index = indexOfMessage(*m_streamingMessageId);
        // Forgotten before the list is published, so receivers no longer see a streaming message.
        // If the placeholder has already left the list, the message is appended as usual.
        m_streamingMessageId.reset();
        if (index >= 0) {
            appLogger().info(QStringLiteral("Replaced streaming placeholder with committed message"));
            commitMessage(index, std::move(message));
            return;
        }
    }

    m_messages.append(message);
    appLogger().info(QStringLiteral("Total messages now: %1").arg(m_messages.size()));
    // Receivers get the whole list first, then the added message, then changed(). Within a batch
    // only changed() is held back; the other two still go out immediately.
    publishMessages();
    Q_EMIT messageAdded(message);
    notify();
}

void ChatState::appendUnpublished(ChatMessage message)
{
    m_messages.append(std::move(message));
    appLogger().info(QStringLiteral("Total messages now: %1").arg(m_messages.size()));
}

void ChatState::replaceMessages(QList<ChatMessage> messages)
{
    // Only messagesChanged follows, not changed(). The streaming id and the prompt marks are left
    // as they are.
    m_messages = std::move(messages);
    publishMessages();
}

void ChatState::clearMessages()
{
    m_messages.clear();
    m_streamingMessageId.reset();
}

void ChatState::commitMessage(qsizetype index, ChatMessage message)
{
    // The index must be a valid position in the list; there is no range check here or in
    // updateMessage.
    m_messages[index] = std::move(message);
    publishMessages();
    Q_EMIT messageAdded(m_messages.at(index));
    notify();
}

void ChatState::updateMessage(qsizetype index, ChatMessage message)
{
    m_messages[index] = std::move(message);
    publishMessages();
    notify();
}

QString ChatState::addPlaceholder()
{
    const QString id = newId();
    m_streamingMessageId = id;
    m_messages.append(ChatMessage::text(id, QString(), ChatRole::assistant));
    publishMessages();
    notify();
    return id;
}

void ChatState::appendToMessage(const QString &id, const QString &piece)
{
    const qsizetype index = indexOfMessage(id);
    if (index < 0)
        return; // replaced by a committed message or a notice
    // Published lists share their data with this one, so while a receiver still holds a copy, this
    // non-const access first detaches and copies the list.
    ChatMessage &message = m_messages[index];
    message.content.append(piece);
    Q_EMIT messageUpdated(index, message);
    notify();
}

void ChatState::releasePlaceholder(const QString &id)
{
    // An id that is no longer the streaming one leaves a newer placeholder untouched.
    if (m_streamingMessageId == id)
        m_streamingMessageId.reset();
}

void ChatState::removeMessage(const QString &id)
{
    // Released before the list is published, so the streaming id never names a row that has just
    // gone.
    releasePlaceholder(id);
    const qsizetype removed = m_messages.removeIf([&](const ChatMessage &m) { return m.id == id; });
    if (removed > 0) {
        publishMessages();
        notify();
    }
}

bool ChatState::isCorrectivePrompt(const ChatMessage &message) const
{
    return message.role == ChatRole::system && m_correctivePromptIds.contains(message.id);
}

bool ChatState::isStoredSystemPrompt(const ChatMessage &message) const
{
    return message.role == ChatRole::system && m_systemPromptIds.contains(message.id);
}

void ChatState::accountUsage(const LLMUsage &usage, LLMService *llm)
{
    m_cumulativeTokens += usage.totalTokens;
    std::optional<double> cost;
    if (llm) {
        cost = ModelPricingService::calculateCostUsd(llm->currentProvider(), llm->currentModel(),
            usage.promptTokens, usage.completionTokens, llm->llm1Url(llm->currentProvider()));
    }
    // Without a known price the last cost becomes empty and the total stays put. Requests costing
    // 0.02, unknown and 0.01 leave a total of 0.03 and a last cost of 0.01.
    m_lastRequestCostUsd = cost;
    if (cost) {
        m_cumulativeCostUsd += *cost;
        appLogger().info(QStringLiteral("💰 Request cost: ") + ModelPricingService::formatCostUsd(*cost)
            + QStringLiteral(" (session total: ") + ModelPricingService::formatCostUsd(m_cumulativeCostUsd)
            + QStringLiteral(")"));
    }
    notify();
    if (usage.totalTokens < 1)
        appLogger().warning(
            QStringLiteral("⚠️ LLM response has 0 tokens - this may indicate missing usage metadata"));
    else
        appLogger().info(
            QStringLiteral("📊 Tokens: +%1 (cumulative: %2)").arg(usage.totalTokens).arg(m_cumulativeTokens));
}

void ChatState::clearUsageTotals()
{
    if (m_cumulativeTokens == 0 && m_cumulativeCostUsd == 0.0)
        return;
    m_cumulativeTokens = 0;
    m_cumulativeCostUsd = 0.0;
    notify();
}

void ChatState::resetUsage()
{
    // Clearing the totals and clearing the last cost can each notify; the batch folds them into
    // one changed().
    Batch batch(*this);
    clearUsageTotals();
    if (!m_lastRequestCostUsd)
        return;
    m_lastRequestCostUsd.reset();
    notify();
}

void ChatState::setConversationPrimed(bool primed)
{
    if (primed == m_isConversationPrimed)
        return;
    m_isConversationPrimed = primed;
    notify();
}

void ChatState::setProcessingStatus(ProcessingType type, const QString &status)
{
    if (type == m_processingType && status == m_processingStatus)
        return;
    m_processingType = type;
    m_processingStatus = status;
    notify();
}

void ChatState::setProcessingType(ProcessingType type)
{
    if (type == m_processingType)
        return;
    m_processingType = type;
    notify();
}

void ChatState::requestCancel()
{
    if (m_cancelRequested)
        return;
    // The flag stays set until the next startTurn. If turn 7 is cancelled, turnAlive(7) is false
    // but turnCurrent(7) is still true, so it can add nothing yet may free the engine; once turn 8
    // starts, both are false for 7.
    m_cancelRequested = true;
    notify();
}

void ChatState::setSteps(StepScope steps)
{
    if (steps == m_steps)
        return;
    m_steps = std::move(steps);
    notify();
}

quint64 ChatState::startTurn(ProcessingType type)
{
    Batch batch(*this);
    ++m_turnId;
    m_cancelRequested = false;
    // A stopped multi-step prompt that a newer turn replaced never runs its
    // closing step; its step tools and context must not steer the new turn.
    clearSteps();
    m_processingType = type;
    // Notifies even when the type is the same as before, because the turn id has changed.
    notify();
    return m_turnId;
}

void ChatState::endTurnWithNotice(quint64 turn, const std::optional<FailureNotice> &notice, StepState steps)
{
    // The notice and the freeing of the engine reach listeners as a single changed().
    Batch batch(*this);
    if (notice && turnAlive(turn)) {
        if (notice->logFirst)
            appLogger().error(notice->logLine);
        // As an assistant message, the notice takes the place of a placeholder that is still
        // waiting, so no half-streamed answer remains beside it.
        addMessage(ChatMessage::text(newId(), notice->message, ChatRole::assistant));
        if (!notice->logFirst)
            appLogger().error(notice->logLine);
    }
    // A stop may have freed the engine for a newer turn, which owns it now.
    if (!turnCurrent(turn))
        return;
    if (steps == StepState::clear)
        clearSteps();
    setProcessingType(ProcessingType::none);
}
