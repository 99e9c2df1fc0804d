#pragma once

#include "llm/llm_service.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What LLM 1 is connected with: the key (none for an OpenAI-compatible or
// Ollama server when empty) and, for those two, the server's address.
struct LLM1Login {
    QString key;
    QString url;
    bool persist = false;
    // Gemini checks the model against the service's list unless skipped.
    bool checkGeminiModel = false;
};

// Connects LLM 1 to the provider.
inline QCoro::Task<> connectLlm1(
    LLMService &llm, LLMProvider provider, const QString &model, const LLM1Login &login)
{
    return llm.connectProvider(provider,
        { .model = model,
            .apiKey = login.key.isEmpty() ? std::nullopt : std::optional<QString>(login.key),
            .url = login.url,
            .persist = login.persist,
            .checkModel = login.checkGeminiModel });
}

// A login of the provider's own form whose key and host are distinct from
// every other provider's, and no server behind it: Ollama's address is a
// closed loopback port (its model list fails at once and is not needed), the
// compatible server's a name nothing resolves in a test.
inline LLM1Login distinctLogin(LLMProvider provider)
{
    LLM1Login login;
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
