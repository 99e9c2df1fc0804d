#pragma once

#include "llm/llm_service.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What LLM 1 is connected with: the key (none for an OpenAI-compatible or
// Ollama server when empty) and, for those two, the server's address.
struct Llm1Login {
    QString key;
    QString url;
    bool persist = false;
    // Gemini checks the model against the service's list unless skipped.
    bool checkGeminiModel = false;
};

// Connects LLM 1 to the provider: the one place tests pick each provider
// kind's connect call.
inline QCoro::Task<> connectLlm1(
    LLMService &llm, LLMProvider provider, const QString &model, const Llm1Login &login)
{
    const std::optional<QString> optionalKey
        = login.key.isEmpty() ? std::nullopt : std::optional<QString>(login.key);
    switch (provider) {
    case LLMProvider::gemini:
        return llm.initializeGemini(login.key, model, login.persist, !login.checkGeminiModel);
    case LLMProvider::openai:
        return llm.initializeOpenAI(login.key, model, login.persist);
    case LLMProvider::claude:
        return llm.initializeClaude(login.key, model, login.persist);
    case LLMProvider::mistral:
        return llm.initializeMistral(login.key, model, login.persist);
    case LLMProvider::openaiCompatible:
        return llm.initializeOpenAICompatible(optionalKey, login.url, model, login.persist);
    case LLMProvider::ollama:
        return llm.initializeOllama(login.url, model, optionalKey, login.persist);
    case LLMProvider::none:
        break;
    }
    return []() -> QCoro::Task<> { co_return; }();
}

// A login of the provider's own form whose key and host are distinct from
// every other provider's, and no server behind it: Ollama's address is a
// closed loopback port (its model list fails at once and is not needed), the
// compatible server's a name nothing resolves in a test.
inline Llm1Login distinctLogin(LLMProvider provider)
{
    Llm1Login login;
    switch (provider) {
    case LLMProvider::gemini:
        login.key = QStringLiteral("AIza-k-gemini");
        break;
    case LLMProvider::openai:
        login.key = QStringLiteral("k-openai");
        break;
    case LLMProvider::claude:
        login.key = QStringLiteral("k-claude");
        break;
    case LLMProvider::mistral:
        login.key = QStringLiteral("k-mistral");
        break;
    case LLMProvider::openaiCompatible:
        login.key = QStringLiteral("k-comp");
        login.url = QStringLiteral("http://comp/v1");
        break;
    case LLMProvider::ollama:
        login.key = QStringLiteral("k-ollama");
        login.url = QStringLiteral("http://127.0.0.1:9/api");
        break;
    case LLMProvider::none:
        break;
    }
    return login;
}
