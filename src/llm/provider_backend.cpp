#include "llm/provider_backend.h"

#include "llm/llm_service_error.h"

ConnectionTestResult ConnectionTestResult::refused(const QString &message)
{
    ConnectionTestResult r;
    r.message = message;
    return r;
}

ConnectionTestResult ConnectionTestResult::answered(QStringList models)
{
    ConnectionTestResult r;
    r.success = true;
    r.message = QStringLiteral("Connection successful!");
    r.models = std::move(models);
    return r;
}

ConnectionTestResult ConnectionTestResult::emptyAnswer()
{
    return refused(QStringLiteral("Empty response from model"));
}

ConnectionTestResult ConnectionTestResult::listed(QStringList models)
{
    ConnectionTestResult r;
    r.success = true;
    r.message = models.isEmpty()
        ? QStringLiteral("Connection successful, but no models found on server.")
        : QStringLiteral("Connection successful! Loaded %1 model(s).").arg(models.size());
    r.models = std::move(models);
    return r;
}

QCoro::Task<ConnectionTestResult> ProviderBackend::test(
    BackendContext, std::optional<QString>, std::optional<QString>, std::optional<QString>) const
{
    co_return ConnectionTestResult::refused(QStringLiteral("No provider specified"));
}

QCoro::Task<QStringList> ProviderBackend::listModels(
    BackendContext, std::optional<QString>, std::optional<QString>) const
{
    co_return row().fixedModels;
}

QCoro::Task<> ProviderBackend::connect(LLMConnections *, ProviderLogin) const { co_return; }

QCoro::Task<> ProviderBackend::restore(
    LLMConnections *, std::optional<QString>, std::optional<QString>, std::optional<QString>) const
{
    co_return;
}

void ProviderBackend::connectSnapshot(
    const BackendContext &, LLMGenerationSettings &, const Llm2Config &, const HeldConnection &) const
{
}

QCoro::Task<LLMResponse> ProviderBackend::generate(
    LLMGeneration *, LLMGenerationSettings, QList<ChatMessage>, LLMGenerationOptions) const
{
    throw LLMServiceError(QStringLiteral("No LLM provider configured"));
    co_return LLMResponse {};
}

std::optional<ModelPricing> ProviderBackend::builtInPrice(
    const QString &, const std::optional<QString> &) const
{
    return std::nullopt;
}

QString ProviderBackend::requireKey(
    const std::optional<QString> &given, const std::optional<QString> &held) const
{
    const std::optional<QString> key = ProviderBackends::either(given, held);
    if (ProviderBackends::isBlank(key))
        throw LLMServiceError(QStringLiteral("LLM2 provider %1 has no API key").arg(row().name));
    return key->trimmed();
}

QString ProviderBackend::requireUrl(
    const std::optional<QString> &given, const std::optional<QString> &held) const
{
    const std::optional<QString> url = ProviderBackends::either(given, held);
    if (ProviderBackends::isBlank(url))
        throw LLMServiceError(QStringLiteral("LLM2 provider %1 has no server URL").arg(row().name));
    return url->trimmed();
}

namespace ProviderBackends {

bool isBlank(const std::optional<QString> &value) { return !value || value->trimmed().isEmpty(); }

std::optional<QString> either(const std::optional<QString> &secondary, const std::optional<QString> &primary)
{
    return isBlank(secondary) ? primary : secondary;
}

QString keyOrNotNeeded(const std::optional<QString> &key)
{
    return key && !key->isEmpty() ? *key : QStringLiteral("not-needed");
}

Json chatProbe(const QString &model)
{
    return Json { { "model", model.toStdString() },
        { "messages", Json::array({ Json { { "role", "user" }, { "content", "Hello" } } }) },
        { "max_tokens", 5 } };
}

QString testModelOr(const LLMProviderInfo &row, const std::optional<QString> &model)
{
    return model && !model->isEmpty() ? *model : row.testModel;
}

std::optional<ModelPricing> priceIn(const PriceTable &table, const QString &model)
{
    const auto it = table.constFind(model);
    return it == table.constEnd() ? std::nullopt : std::optional<ModelPricing>(*it);
}

const ProviderBackend &none()
{
    static const ProviderBackend backend(LLMProvider::none);
    return backend;
}

} // namespace ProviderBackends
