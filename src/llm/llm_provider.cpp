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

QString shownName(LLMProvider provider)
{
    return provider == LLMProvider::openaiCompatible ? QStringLiteral("OpenAI Compatible") : name(provider);
}

QString apiName(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::gemini:
        return QStringLiteral("Gemini");
    case LLMProvider::openai:
        return QStringLiteral("OpenAI");
    case LLMProvider::claude:
        return QStringLiteral("Claude");
    case LLMProvider::ollama:
        return QStringLiteral("Ollama");
    case LLMProvider::openaiCompatible:
        return QStringLiteral("OpenAI-compatible");
    case LLMProvider::mistral:
        return QStringLiteral("Mistral");
    case LLMProvider::none:
        break;
    }
    return {};
}

} // namespace LLMProviders
