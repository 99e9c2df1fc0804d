#include "llm/llm_provider.h"

#include "llm/local_servers.h"

#include <array>

namespace {

const std::array<LLMProviderInfo, 7> &table()
{
    // In the enum's order: a row is found by its value.
    static const std::array<LLMProviderInfo, 7> rows { {
        { .provider = LLMProvider::none,
            .name = QStringLiteral("none"),
            .shownName = QStringLiteral("none"),
            .label = QStringLiteral("none"),
            .serverName = QStringLiteral("none"),
            .toolCalls = ProviderToolCalls::none },
        { .provider = LLMProvider::gemini,
            .name = QStringLiteral("gemini"),
            .apiName = QStringLiteral("Gemini"),
            .shownName = QStringLiteral("gemini"),
            .label = QStringLiteral("Google Gemini"),
            .serverName = QStringLiteral("gemini"),
            .olderKeyStem = QStringLiteral("gemini"),
            .defaultModel = QStringLiteral("gemini-2.5-flash"),
            .defaultUrl = QStringLiteral("https://generativelanguage.googleapis.com"),
            .catalogueSection = QStringLiteral("google/"),
            .fixedModels = { QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.5-flash-lite"),
                QStringLiteral("gemini-2.5-pro"), QStringLiteral("gemini-2.0-flash"),
                QStringLiteral("gemini-1.5-flash"), QStringLiteral("gemini-1.5-pro") },
            .promptWithFirstMessage = true },
        { .provider = LLMProvider::openai,
            .name = QStringLiteral("openai"),
            .apiName = QStringLiteral("OpenAI"),
            .shownName = QStringLiteral("openai"),
            .label = QStringLiteral("OpenAI"),
            .serverName = QStringLiteral("openai"),
            .olderKeyStem = QStringLiteral("openai"),
            .defaultModel = QStringLiteral("gpt-4o-mini"),
            .defaultUrl = QStringLiteral("https://api.openai.com/v1"),
            .catalogueSection = QStringLiteral("openai/"),
            .fixedModels = { QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o-mini"),
                QStringLiteral("gpt-4-turbo"), QStringLiteral("o3"), QStringLiteral("o3-mini"),
                QStringLiteral("o1"), QStringLiteral("o1-mini") } },
        { .provider = LLMProvider::claude,
            .name = QStringLiteral("claude"),
            .apiName = QStringLiteral("Claude"),
            .shownName = QStringLiteral("claude"),
            .label = QStringLiteral("claude"),
            .serverName = QStringLiteral("claude"),
            .olderKeyStem = QStringLiteral("claude"),
            .defaultUrl = QStringLiteral("https://api.anthropic.com"),
            .catalogueSection = QStringLiteral("anthropic/"),
            .fixedModels = { QStringLiteral("claude-opus-4"), QStringLiteral("claude-sonnet-4"),
                QStringLiteral("claude-haiku-4"), QStringLiteral("claude-3-5-sonnet-20241022"),
                QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("claude-3-opus-20240229") } },
        { .provider = LLMProvider::ollama,
            .name = QStringLiteral("ollama"),
            .apiName = QStringLiteral("Ollama"),
            .shownName = QStringLiteral("ollama"),
            .label = QStringLiteral("Ollama"),
            .serverName = QStringLiteral("ollama"),
            .olderKeyStem = QStringLiteral("ollama"),
            .defaultModel = QStringLiteral("llama3.1:latest"),
            .defaultUrl = LocalServers::ollamaUrl.toString(),
            .serverListed = true,
            .toolCalls = ProviderToolCalls::nativeWhenEnabled },
        { .provider = LLMProvider::openaiCompatible,
            .name = QStringLiteral("openaiCompatible"),
            .apiName = QStringLiteral("OpenAI-compatible"),
            .shownName = QStringLiteral("OpenAI Compatible"),
            .label = QStringLiteral("OpenAI Compatible"),
            .serverName = QStringLiteral("openai_comp"),
            .olderKeyStem = QStringLiteral("openai_compatible"),
            .defaultUrl = LocalServers::compatibleUrl.toString(),
            .serverListed = true },
        { .provider = LLMProvider::mistral,
            .name = QStringLiteral("mistral"),
            .apiName = QStringLiteral("Mistral"),
            .shownName = QStringLiteral("mistral"),
            .label = QStringLiteral("Mistral AI"),
            .serverName = QStringLiteral("openai_comp"),
            .olderKeyStem = QStringLiteral("mistral"),
            .defaultModel = QStringLiteral("mistral-large-latest"),
            .defaultUrl = QStringLiteral("https://api.mistral.ai/v1"),
            .catalogueSection = QStringLiteral("mistralai/"),
            .fixedModels = { QStringLiteral("mistral-large-latest"), QStringLiteral("mistral-medium-latest"),
                QStringLiteral("mistral-small-latest"), QStringLiteral("codestral-latest"),
                QStringLiteral("mistral-nemo") } },
    } };
    return rows;
}

} // namespace

namespace LLMProviders {

const LLMProviderInfo &info(LLMProvider provider)
{
    const auto index = std::size_t(provider);
    return index < table().size() ? table()[index] : table().front();
}

const QList<LLMProvider> &all()
{
    static const QList<LLMProvider> providers = [] {
        QList<LLMProvider> list;
        for (const LLMProviderInfo &row : table()) {
            if (row.provider != LLMProvider::none)
                list.append(row.provider);
        }
        return list;
    }();
    return providers;
}

QString name(LLMProvider provider) { return info(provider).name; }

LLMProvider fromName(const QString &name)
{
    for (const LLMProviderInfo &row : table()) {
        if (row.name == name)
            return row.provider;
    }
    return LLMProvider::none;
}

QString text(LLMProvider provider) { return QStringLiteral("LLMProvider.") + name(provider); }

QString apiName(LLMProvider provider) { return info(provider).apiName; }

QString shownName(LLMProvider provider) { return info(provider).shownName; }

QString defaultModel(LLMProvider provider) { return info(provider).defaultModel; }

QString defaultUrl(LLMProvider provider) { return info(provider).defaultUrl; }

QString olderKey(LLMProvider provider, const char *suffix)
{
    const QString &stem = info(provider).olderKeyStem;
    return stem.isEmpty() ? QString() : stem + QLatin1String(suffix);
}

} // namespace LLMProviders
