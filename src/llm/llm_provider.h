#pragma once

#include <QString>
#include <QStringList>

// The model providers, in their stored order. A provider is stored by its value
// name ("gemini", "openaiCompatible").
enum class LLMProvider { none, gemini, openai, claude, ollama, openaiCompatible, mistral };

// How a provider's models call tools.
enum class ProviderToolCalls {
    none, // no model to call
    native, // the API's own tool calls
    nativeWhenEnabled, // the API's own, when the user's setting allows; written as text otherwise
};

// What one provider kind is. One row per kind in LLMProviders::info(); a
// switch that only asks "what is this provider's X" reads its row, and only
// the wire code (building requests, reading replies) is written per provider.
struct LLMProviderInfo {
    LLMProvider provider = LLMProvider::none;
    // The value name, as stored.
    QString name {};
    // The name of its API in messages to the user ("Gemini", "OpenAI-compatible").
    QString apiName {};
    // As the screens name it beside its model: the value name, but "OpenAI
    // Compatible" for the compatible servers, whose value name reads as code.
    QString shownName {};
    // As the model configuration dialog offers it ("Google Gemini").
    QString label {};
    // As the task server names it; Mistral runs there as a compatible server.
    QString serverName {};
    // The stem of the keys it was stored under before each configuration had
    // its own ("gemini" in "gemini_api_key", "openai_compatible").
    QString olderKeyStem {};
    // The model taken when none is chosen; empty where only the server knows.
    QString defaultModel {};
    // The public API's address, or the local server's.
    QString defaultUrl {};
    // Its section in the public price catalogue ("google/"); empty when not listed.
    QString catalogueSection {};
    // The models offered without asking the server.
    QStringList fixedModels {};
    // A server the user names lists the models (key optional, address required).
    bool serverListed = false;
    // The system prompt goes with the first user message rather than into the
    // conversation ahead of it.
    bool promptWithFirstMessage = false;
    ProviderToolCalls toolCalls = ProviderToolCalls::native;
};

namespace LLMProviders {

// The row of a provider; every value has one.
const LLMProviderInfo &info(LLMProvider provider);
// Every provider kind (none left out), in the stored order.
const QList<LLMProvider> &all();

// The value name, as stored.
QString name(LLMProvider provider);
// The provider of a stored value name; none for a name that matches no value.
LLMProvider fromName(const QString &name);
// "LLMProvider." followed by the value name, as log lines show it.
QString text(LLMProvider provider);
// The name of the provider's API in messages to the user: "Gemini", "Claude",
// "OpenAI-compatible"; empty for none.
QString apiName(LLMProvider provider);
// The provider as the screens name it beside its model ("gemini - gemini-2.5-flash").
QString shownName(LLMProvider provider);
// The model taken when none is chosen.
QString defaultModel(LLMProvider provider);
// The public API's address, or the local server's.
QString defaultUrl(LLMProvider provider);
// The key it was stored under before each configuration had its own, with
// suffix: "gemini_api_key", "openai_compatible_model".
QString olderKey(LLMProvider provider, const char *suffix);

} // namespace LLMProviders
