#pragma once

#include "records/chat_message.h"
#include "chat/turn_errors.h"

#include <QObject>
#include <QString>

#include <exception>

#include <QCoro/QCoroTask>

class ChatEngineHost;
class ChatState;
class DirectActions;
class ModelRound;
class MultiStepRunner;
class ToolLoop;
struct ChatDelays;

// A chat turn: one message of the user, from the busy check through the model
// round and its tool loop to the end of the turn, with the retries of a
// request the provider refused and the soft reset a turn may ask for.
class TurnRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxUnexpectedToolCallRetries = 2;

    // The parts a turn hands its work to.
    struct Parts {
        ModelRound *modelRound = nullptr;
        ToolLoop *toolLoop = nullptr;
        MultiStepRunner *multiStep = nullptr;
        DirectActions *directActions = nullptr;
    };

    TurnRunner(ChatState &state, ChatEngineHost &host, const ChatDelays &delays, Parts parts,
        QObject *parent = nullptr);

    bool pendingSoftReset() const { return m_pendingSoftReset; }

    // Throw "Already processing a message" while busy.
    QCoro::Task<> sendChatMessage(ChatMessage message);
    QCoro::Task<> sendMessage(QString text);
    QCoro::Task<> retryLastRequest();

private:
    QCoro::Task<> _processLLMResponseWithRetry();
    // A reset marker at the end of the text, or the auto-reset setting, asks
    // for a soft reset after the answer; the text without the marker.
    QString takeResetRequest(const QString &text, const QString &markerNote);
    void resetTurnCounters();
    QCoro::Task<> endOfTurn(quint64 turn);
    QCoro::Task<> handleTurnFailure(quint64 turn, std::exception_ptr failure, TurnErrors::ErrorColumn column);
    // The end of a turn whose round ended with the given failure (or none).
    QCoro::Task<> finishTurn(quint64 turn, std::exception_ptr failure, TurnErrors::ErrorColumn column);
    // Frees the engine, then runs the soft reset a turn asked for.
    QCoro::Task<> freeEngine();

    ChatState &m_state;
    ChatEngineHost &m_host;
    const ChatDelays &m_delays;
    Parts m_parts;
    bool m_pendingSoftReset = false;
};
