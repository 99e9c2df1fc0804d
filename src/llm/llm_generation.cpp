/*
 * Runs one chat request: it fills in missing options from the settings snapshot, then hands
 * everything to the backend of the snapshot's provider together with the retry helper. Failures
 * are logged and passed on to the caller.
 */
#include "llm/llm_generation.h"

#include "llm/provider_backend.h"
#include "core/logger.h"

QCoro::Task<LLMResponse> LLMGeneration::generate(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    if (!options.temperature)
        options.temperature = settings.temperature;
    if (!options.maxTokens)
        options.maxTokens = settings.maxTokens;

    // Mistral models pick tools more reliably with little randomness.
    const bool offersTools = options.availableTools && !options.availableTools->isEmpty();
    // The limit is exclusive: 0.3 stays as it is, while 0.7 becomes 0.2. Without tools the
    // temperature is left alone.
    if (settings.model.toLower().contains(QLatin1String("mistral")) && offersTools
        && *options.temperature > 0.3) {
        appLogger().info(QStringLiteral("🎯 Reducing temperature from %1 to 0.2 for Mistral tool calling")
                             .arg(*options.temperature));
        options.temperature = 0.2;
    }

    // Copied first because settings is moved into the backend call, and the handler below still
    // needs the provider.
    const LLMProvider provider = settings.provider;
    try {
        const ProviderBackend &backend = LLMProviders::backend(provider);
        co_return co_await backend.generate(
            &m_retry, std::move(settings), std::move(messages), std::move(options));
    } catch (LLMServiceError &e) {
        appLogger().error(QStringLiteral("Error generating chat completion: ") + failureText(e));
        // Caught by non-const reference, so the bare throw passes on this same object with the
        // provider set.
        e.setProvider(provider);
        throw;
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Error generating chat completion: ") + failureText(e));
        throw;
    }
}
