#include "llm/llm_provider.h"

#include "llm/backend_claude.h"
#include "llm/backend_compatible.h"
#include "llm/backend_gemini.h"
#include "llm/backend_mistral.h"
#include "llm/backend_ollama.h"
#include "llm/backend_openai.h"
#include "llm/local_servers.h"
#include "llm/provider_backend.h"

#include <algorithm>
#include <array>

namespace {

const std::array<LLMProviderInfo, 7> &table()
{
    // In the enum's order: a row is found by its value.
    static const std::array<LLMProviderInfo, 7> rows {
        {
            { .provider = LLMProvider::none,
                .name = QStringLiteral("none"),
                .shownName = QStringLiteral("none"),
                .label = QStringLiteral("none"),
                .serverName = QStringLiteral("none"),
                .toolCalls = ProviderToolCalls::none,
                .pricedLive = false,
                .backend = &ProviderBackends::none() },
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
                .promptWithFirstMessage = true,
                .blankLineBeforeLocation = true,
                .accountManaged = true,
                .modelDialogPlace = 0,
                .taskEditorPlace = 0,
                .taskEditorLabel = QStringLiteral("Google Gemini"),
                .testModel = QStringLiteral("gemini-2.5-flash"),
                .fallbackModels = { QStringLiteral("gemini-2.5-flash"),
                    QStringLiteral("gemini-2.5-flash-lite"), QStringLiteral("gemini-1.5-flash") },
                .storedModelRule = { .anyOf = { QStringLiteral("gemini") } },
                .heldModelRule = { .anyOf = { QStringLiteral("gemini") } },
                .form = { .llm1Fields = { { .label = QStringLiteral("Gemini API Key"),
                              .requiredError = QStringLiteral("API key is required"),
                              .prefix = QStringLiteral("AIza"),
                              .formatError = QStringLiteral("Invalid API key format") } },
                    .notes = ProviderNotes { .title = QStringLiteral("API Key Information"),
                        .lines
                        = { QStringLiteral("• Get a free-tier key at Google AI Studio (aistudio.google.com)"),
                            QStringLiteral(
                                "• Google One AI Premium: Use your premium API key for higher limits"),
                            QStringLiteral("• Rate limits: Free tier has 250 requests/minute") },
                        .pageUrl = QStringLiteral("https://aistudio.google.com/app/apikey") } },
                .backend = &ProviderBackends::gemini() },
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
                    QStringLiteral("o1"), QStringLiteral("o1-mini") },
                .blankLineBeforeLocation = true,
                .accountManaged = true,
                .modelDialogPlace = 1,
                .taskEditorPlace = 1,
                .taskEditorLabel = QStringLiteral("OpenAI"),
                .testModel = QStringLiteral("gpt-4o-mini"),
                .storedModelRule = { .anyOf = { QStringLiteral("gpt"), QStringLiteral("o1"),
                                         QStringLiteral("o3"), QStringLiteral("chatgpt") } },
                .heldModelRule = { .anyOf = { QStringLiteral("gpt"), QStringLiteral("o1"),
                                       QStringLiteral("o3"), QStringLiteral("chatgpt") } },
                .form = { .llm1Fields
                    = { { .label = QStringLiteral("OpenAI API Key"), .requiredError = QStringLiteral("API key is required"), .prefix = QStringLiteral("sk-"), .formatError = QStringLiteral("Invalid OpenAI API key format") } },
                    .notes = ProviderNotes { .lines
                        = { QStringLiteral("• Get your key on the OpenAI platform (platform.openai.com)"),
                            QStringLiteral("• Pay-as-you-go pricing based on usage"),
                            QStringLiteral("• GPT-4 models recommended for best results") },
                        .pageUrl = QStringLiteral("https://platform.openai.com/api-keys") } },
                .backend = &ProviderBackends::openai() },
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
                    QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("claude-3-opus-20240229") },
                .testModel = QStringLiteral("claude-3-5-haiku-20241022"),
                .storedModelRule = { .anyOf = { QStringLiteral("claude") } },
                .backend = &ProviderBackends::claude() },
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
                .toolCalls = ProviderToolCalls::nativeWhenEnabled,
                .blankLineBeforeLocation = true,
                .modelDialogPlace = 2,
                .taskEditorPlace = 3,
                .taskEditorLabel = QStringLiteral("Ollama (local)"),
                .agentHost = LocalServers::ollamaLoopbackUrl.toString(),
                .form = { .llm1Fields = { { .holds = ProviderFormField::Holds::url,
                                              .label = QStringLiteral("Ollama URL"),
                                              .placeholder = LocalServers::ollamaUrl.toString(),
                                              .requiredError = QStringLiteral("Ollama URL is required") },
                              { .label = QStringLiteral("API Key (optional)"),
                                  .placeholder = QStringLiteral("Leave empty for local instances"),
                                  .note = QStringLiteral("For cloud/authenticated endpoints only") } },
                    .notes = ProviderNotes { .title = QStringLiteral("Ollama Information"),
                        .lines = { QStringLiteral("• Make sure Ollama is running locally"),
                            QStringLiteral("• Default URL: ") + LocalServers::ollamaUrl.toString() } },
                    .llm2Fields = { { .holds = ProviderFormField::Holds::url,
                                        .label = QStringLiteral("Ollama URL"),
                                        .placeholder = LocalServers::ollamaUrl.toString() },
                        { .label = QStringLiteral("API Key (optional)"),
                            .placeholder = QStringLiteral("Leave empty for local instances"),
                            .note = QStringLiteral("For cloud/authenticated endpoints only") } } },
                .pricedLive = false,
                .backend = &ProviderBackends::ollama() },
            { .provider = LLMProvider::openaiCompatible,
                .name = QStringLiteral("openaiCompatible"),
                .apiName = QStringLiteral("OpenAI-compatible"),
                .shownName = QStringLiteral("OpenAI Compatible"),
                .label = QStringLiteral("OpenAI Compatible"),
                .serverName = QStringLiteral("openai_comp"),
                .olderKeyStem = QStringLiteral("openai_compatible"),
                .defaultUrl = LocalServers::compatibleUrl.toString(),
                .serverListed = true,
                .blankLineBeforeLocation = true,
                .modelDialogPlace = 3,
                .taskEditorPlace = 4,
                .taskEditorLabel = QStringLiteral("OpenAI Compatible"),
                .agentHost = LocalServers::compatibleLoopbackUrl.toString(),
                .form = { .llm1Fields
                    = { { .holds = ProviderFormField::Holds::url,
                            .label = QStringLiteral("API Base URL"),
                            .placeholder = LocalServers::compatibleUrl.toString(),
                            .note = QStringLiteral("Base URL for your OpenAI-compatible API server"),
                            .requiredError = QStringLiteral("API Base URL is required") },
                        { .label = QStringLiteral("API Key (optional)"),
                            .placeholder = QStringLiteral("Leave empty if not required"),
                            .note = QStringLiteral("Some hosted inference services require an API key") } },
                    .llm2Fields = { { .holds = ProviderFormField::Holds::url,
                                        .label = QStringLiteral("API Base URL"),
                                        .placeholder = LocalServers::compatibleUrl.toString() },
                        { .label = QStringLiteral("API Key (optional)"),
                            .placeholder = QStringLiteral("Leave empty if not required") } } },
                .backend = &ProviderBackends::openaiCompatible() },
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
                .fixedModels = { QStringLiteral("mistral-large-latest"),
                    QStringLiteral("mistral-medium-latest"), QStringLiteral("mistral-small-latest"),
                    QStringLiteral("codestral-latest"), QStringLiteral("mistral-nemo") },
                .accountManaged = true,
                .modelDialogPlace = 4,
                .taskEditorPlace = 2,
                .taskEditorLabel = QStringLiteral("Mistral AI"),
                .testModel = QStringLiteral("mistral-small-latest"),
                .storedModelRule
                = { .noneOf = { QStringLiteral("coder_"), QStringLiteral("llama"), QStringLiteral("gemini"),
                        QStringLiteral("gpt-"), QStringLiteral("qwen"), QStringLiteral("deepseek") } },
                .heldModelRule = { .noneOf = { QStringLiteral("coder_"), QStringLiteral("llama"),
                                       QStringLiteral("gemini"), QStringLiteral("gpt-") } },
                .agentHost = QStringLiteral("https://api.mistral.ai/v1"),
                .hostMark = QStringLiteral("api.mistral.ai"),
                .modelPrefixes = { QStringLiteral("mistral"), QStringLiteral("open-mistral"),
                    QStringLiteral("open-mixtral"), QStringLiteral("codestral"), QStringLiteral("pixtral") },
                .form = { .llm1Fields = { { .label = QStringLiteral("Mistral API Key"),
                              .requiredError = QStringLiteral("API key is required") } },
                    .notes = ProviderNotes { .title = QStringLiteral("Mistral AI Information"),
                        .lines
                        = { QStringLiteral("• Get your key in the Mistral console (console.mistral.ai)"),
                            QStringLiteral("• API endpoint: https://api.mistral.ai/v1"),
                            QStringLiteral("• mistral-large-latest: $2.00 / $6.00 per 1M tokens"),
                            QStringLiteral("• mistral-medium-latest: $0.40 / $2.00 per 1M tokens"),
                            QStringLiteral("• mistral-small-latest: $0.10 / $0.30 per 1M tokens") },
                        .pageUrl = QStringLiteral("https://console.mistral.ai/api-keys") } },
                .backend = &ProviderBackends::mistral() },
        }
    };
    return rows;
}

} // namespace

bool ModelNameRule::fits(const QString &model) const
{
    const QString lower = model.toLower();
    const auto holdsAny = [&lower](const QStringList &parts) {
        for (const QString &part : parts) {
            if (lower.contains(part))
                return true;
        }
        return false;
    };
    return (anyOf.isEmpty() || holdsAny(anyOf)) && !holdsAny(noneOf);
}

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

namespace LLMProviders {

const ProviderBackend &backend(LLMProvider provider) { return *info(provider).backend; }

const QList<LLMProvider> &offered(ProviderOffer offer)
{
    const auto listed = [](int LLMProviderInfo::*place) {
        QList<const LLMProviderInfo *> rows;
        for (const LLMProviderInfo &row : table()) {
            if (row.*place >= 0)
                rows.append(&row);
        }
        std::sort(rows.begin(), rows.end(),
            [place](const LLMProviderInfo *a, const LLMProviderInfo *b) { return a->*place < b->*place; });
        QList<LLMProvider> providers;
        for (const LLMProviderInfo *row : rows)
            providers.append(row->provider);
        return providers;
    };
    static const QList<LLMProvider> dialog = listed(&LLMProviderInfo::modelDialogPlace);
    static const QList<LLMProvider> editor = listed(&LLMProviderInfo::taskEditorPlace);
    return offer == ProviderOffer::modelDialog ? dialog : editor;
}

LLMProvider servedAt(const std::optional<QString> &baseUrl)
{
    if (!baseUrl)
        return LLMProvider::none;
    const QString lower = baseUrl->toLower();
    for (const LLMProviderInfo &row : table()) {
        if (!row.hostMark.isEmpty() && lower.contains(row.hostMark))
            return row.provider;
    }
    return LLMProvider::none;
}

LLMProvider modelMaker(const QString &model)
{
    const QString lower = model.toLower();
    for (const LLMProviderInfo &row : table()) {
        for (const QString &prefix : row.modelPrefixes) {
            if (lower.startsWith(prefix))
                return row.provider;
        }
    }
    return LLMProvider::none;
}

} // namespace LLMProviders
