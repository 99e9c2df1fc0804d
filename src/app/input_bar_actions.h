#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class LLMService;
struct ChatMessage;

// What the input bar's action controls do, apart from their widgets.
namespace InputBarActions {

// The name a configuration shows: the model up to its first ":".
QString shortModelName(const QString &model);
// The model chip's label: "LLM 1: …" or "LLM 2: …", "Workflow LLM: …" or
// "Workflow LLM 2: …" while a workflow test locks the switch.
QString modelChipLabel(const LLMService &llm);

// The fixed system prompt of the decompose request.
QString decomposeSystemPrompt();
// The two messages of a decompose request for the editor text.
QList<ChatMessage> decomposeMessages(const QString &editorText, qint64 nowMs);
// Asks LLM 1 to split the text into numbered sub-tasks; the trimmed answer,
// or none when it was empty. Throws when the model is not configured
// ("No LLM configured — connect a model first.") or the request fails.
QCoro::Task<std::optional<QString>> decompose(LLMService *llm, QString editorText);

} // namespace InputBarActions
