#pragma once

#include <QString>

// The model providers, in their stored order. A provider is stored by its value
// name ("gemini", "openaiCompatible").
enum class LLMProvider { none, gemini, openai, claude, ollama, openaiCompatible, mistral };

namespace LLMProviders {

// The value name, as stored.
QString name(LLMProvider provider);
// The provider of a stored value name; none for a name that matches no value.
LLMProvider fromName(const QString &name);
// "LLMProvider." followed by the value name, as log lines show it.
QString text(LLMProvider provider);
// The name of the provider's API in messages to the user: "Gemini", "Claude",
// "OpenAI-compatible"; empty for none.
QString apiName(LLMProvider provider);
// The provider as the screens name it beside its model: the value name
// ("gemini - gemini-2.5-flash"), but "OpenAI Compatible" for the compatible
// servers, whose value name reads as code.
QString shownName(LLMProvider provider);

} // namespace LLMProviders
