#include "llm/llm_provider.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<LLMProvider, const char *>, 7> kNames { {
    { LLMProvider::none, "none" },
    { LLMProvider::gemini, "gemini" },
    { LLMProvider::openai, "openai" },
    { LLMProvider::claude, "claude" },
    { LLMProvider::ollama, "ollama" },
    { LLMProvider::openaiCompatible, "openaiCompatible" },
    { LLMProvider::mistral, "mistral" },
} };

} // namespace

namespace LLMProviders {

QString name(LLMProvider provider)
{
    for (const auto &[value, n] : kNames) {
        if (value == provider)
            return QString::fromLatin1(n);
    }
    return QStringLiteral("none");
}

LLMProvider fromName(const QString &name)
{
    for (const auto &[value, n] : kNames) {
        if (name == QLatin1String(n))
            return value;
    }
    return LLMProvider::none;
}

QString text(LLMProvider provider) { return QStringLiteral("LLMProvider.") + name(provider); }

} // namespace LLMProviders
