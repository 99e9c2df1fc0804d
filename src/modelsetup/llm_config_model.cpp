#include "modelsetup/llm_config_model.h"

#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"

#include <QLocale>

#include <cmath>
#include <exception>

const QString LlmConfigModel::DefaultOllamaUrl = QStringLiteral("http://localhost:11434/api");
const QString LlmConfigModel::DefaultCompatUrl = QStringLiteral("http://localhost:1234/v1");

namespace {

const QList<LLMProvider> kProviderOrder { LLMProvider::gemini, LLMProvider::openai, LLMProvider::claude,
    LLMProvider::ollama, LLMProvider::openaiCompatible, LLMProvider::mistral };

// The drop-down order of both tabs.
const QList<LLMProvider> kOfferedProviders { LLMProvider::gemini, LLMProvider::openai, LLMProvider::ollama,
    LLMProvider::openaiCompatible, LLMProvider::mistral };

const QStringList kKnownGeminiModels { QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.5-flash-lite"),
    QStringLiteral("gemini-2.5-pro"), QStringLiteral("gemini-2.0-flash"), QStringLiteral("gemini-1.5-flash"),
    QStringLiteral("gemini-1.5-pro") };

bool serverListed(LLMProvider p) { return p == LLMProvider::ollama || p == LLMProvider::openaiCompatible; }

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString numberText(double value) { return QString::number(value, 'g', 15); }

void putKey(LlmTabValues &values, LLMProvider p, const std::optional<QString> &key)
{
    if (!key || p == LLMProvider::claude || p == LLMProvider::none)
        return;
    values.keyField(p) = *key;
}

void putUrl(LlmTabValues &values, LLMProvider p, const std::optional<QString> &url)
{
    if (!url)
        return;
    if (p == LLMProvider::ollama)
        values.ollamaUrl = *url;
    else if (p == LLMProvider::openaiCompatible)
        values.compatUrl = *url;
}

ModelListOptions listOptions(const LlmTabValues &v)
{
    ModelListOptions o;
    o.ollamaApiKey = nonEmpty(v.ollamaKey);
    o.ollamaBaseUrl = nonEmpty(v.ollamaUrl);
    o.openAICompatibleApiKey = nonEmpty(v.compatKey);
    o.openAICompatibleUrl = nonEmpty(v.compatUrl);
    return o;
}

} // namespace

QString &LlmTabValues::keyField(LLMProvider p)
{
    switch (p) {
    case LLMProvider::openai:
        return openAIKey;
    case LLMProvider::mistral:
        return mistralKey;
    case LLMProvider::openaiCompatible:
        return compatKey;
    case LLMProvider::ollama:
        return ollamaKey;
    default:
        return geminiKey;
    }
}

const QString &LlmTabValues::keyField(LLMProvider p) const
{
    return const_cast<LlmTabValues *>(this)->keyField(p);
}

LlmConfigModel::LlmConfigModel(LLMService &llm, ChatService *chat,
    std::function<std::optional<Json>()> accountRecord, QObject *parent)
    : QObject(parent)
    , m_llm(llm)
    , m_chat(chat)
    , m_accountRecord(std::move(accountRecord))
{
    llm1.provider = LLMProvider::gemini;
    llm1.model = QStringLiteral("gemini-2.5-flash");
    llm2.provider = LLMProvider::ollama;
    updateToolsReady();
    if (m_chat)
        connect(m_chat, &ChatService::changed, this, [this] {
            const bool before = toolsReady;
            updateToolsReady();
            if (before != toolsReady)
                notify();
        });
}

LlmConfigModel::~LlmConfigModel() = default;

void LlmConfigModel::updateToolsReady() { toolsReady = !(m_chat && m_chat->isInitializingSemanticFiltering()); }

// ---------------------------------------------------------------------------
// Rules

std::optional<LLMProvider> LlmConfigModel::providerFromString(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("gemini"))
        return LLMProvider::gemini;
    if (t == QLatin1String("openai"))
        return LLMProvider::openai;
    if (t == QLatin1String("mistral"))
        return LLMProvider::mistral;
    if (t == QLatin1String("ollama"))
        return LLMProvider::ollama;
    if (t == QLatin1String("openai_compatible") || t == QLatin1String("openaicompatible"))
        return LLMProvider::openaiCompatible;
    // An unknown vendor is not guessed: its key must not go to another one.
    return std::nullopt;
}

bool LlmConfigModel::isManageable(LLMProvider provider)
{
    return provider == LLMProvider::gemini || provider == LLMProvider::openai || provider == LLMProvider::mistral;
}

QString LlmConfigModel::defaultModel(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::gemini:
        return QStringLiteral("gemini-2.5-flash");
    case LLMProvider::openai:
        return QStringLiteral("gpt-4o-mini");
    case LLMProvider::mistral:
        return QStringLiteral("mistral-large-latest");
    default:
        return {};
    }
}

QString LlmConfigModel::chooseModel(const QString &current, const QStringList &list)
{
    const QString typed = current.trimmed();
    if (typed.isEmpty())
        return list.isEmpty() ? current : list.first();
    for (const QString &name : list) {
        if (name.compare(typed, Qt::CaseInsensitive) == 0)
            return name;
    }
    return current;
}

QList<LlmFieldError> LlmConfigModel::validateLlm1(const LlmTabValues &v, bool managed, bool modelLocked)
{
    QList<LlmFieldError> errors;
    if (!(managed && modelLocked) && v.model.trimmed().isEmpty())
        errors.append({LlmField::model, QStringLiteral("Model name is required")});
    if (managed)
        return errors;
    switch (v.provider) {
    case LLMProvider::gemini:
        if (v.geminiKey.isEmpty())
            errors.append({LlmField::apiKey, QStringLiteral("API key is required")});
        else if (!v.geminiKey.startsWith(QLatin1String(LLMService::GeminiKeyPrefix)))
            errors.append({LlmField::apiKey, QStringLiteral("Invalid API key format")});
        break;
    case LLMProvider::openai:
        if (v.openAIKey.isEmpty())
            errors.append({LlmField::apiKey, QStringLiteral("API key is required")});
        else if (!v.openAIKey.startsWith(QLatin1String("sk-")))
            errors.append({LlmField::apiKey, QStringLiteral("Invalid OpenAI API key format")});
        break;
    case LLMProvider::mistral:
        if (v.mistralKey.isEmpty())
            errors.append({LlmField::apiKey, QStringLiteral("API key is required")});
        break;
    case LLMProvider::openaiCompatible:
        if (v.compatUrl.isEmpty())
            errors.append({LlmField::compatUrl, QStringLiteral("API Base URL is required")});
        break;
    case LLMProvider::ollama:
        if (v.ollamaUrl.isEmpty())
            errors.append({LlmField::ollamaUrl, QStringLiteral("Ollama URL is required")});
        break;
    default:
        break;
    }
    return errors;
}

std::optional<double> LlmConfigModel::acceptTemperature(const QString &text, bool isLlm2)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    if (!isLlm2 && (value < 0.0 || value > 2.0))
        return std::nullopt;
    return value;
}

std::optional<int> LlmConfigModel::acceptNonNegative(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> LlmConfigModel::acceptPositive(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> LlmConfigModel::parseOptionalInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<double> LlmConfigModel::parseOptionalDouble(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

QString LlmConfigModel::temperatureNote(LLMProvider provider, const QString &model)
{
    if (provider == LLMProvider::openai && model.contains(QLatin1String("o1")))
        return QStringLiteral("o1 models only support temperature=1");
    return QStringLiteral("Controls randomness (0=focused, 2=creative)");
}

QList<LLMProvider> LlmConfigModel::llm2Providers() const
{
    QList<LLMProvider> out;
    for (LLMProvider p : kOfferedProviders) {
        if (!(managedByAccount && p == llm1.provider))
            out.append(p);
    }
    return out;
}

bool LlmConfigModel::llm2Selectable() const
{
    return llm2Configured || !llm2.model.trimmed().isEmpty()
        || (m_llm.llm2Provider != LLMProvider::none && !m_llm.llm2Model.isEmpty());
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<> LlmConfigModel::loadSavedSettings()
{
    QPointer<LlmConfigModel> self(this);
    LLMService *llm = &m_llm;

    // 1. Keys and URLs of both tabs.
    for (LLMProvider p : kProviderOrder) {
        const auto key1 = co_await llm->getApiKeyForProvider(p, false);
        if (!self)
            co_return;
        const auto url1 = co_await llm->getUrlForProvider(p, false);
        if (!self)
            co_return;
        const auto key2 = co_await llm->getApiKeyForProvider(p, true);
        if (!self)
            co_return;
        const auto url2 = co_await llm->getUrlForProvider(p, true);
        if (!self)
            co_return;
        putKey(llm1, p, key1);
        putUrl(llm1, p, url1);
        putKey(llm2, p, key2);
        putUrl(llm2, p, url2);
    }
    notify();

    // 2. LLM 1's provider, model and values.
    const LLMProvider provider = llm->llm1Provider() == LLMProvider::none ? LLMProvider::gemini : llm->llm1Provider();
    QString model;
    if (const auto stored = co_await llm->getModelForProvider(provider, false); stored && !stored->isEmpty())
        model = *stored;
    if (!self)
        co_return;
    if (model.isEmpty() && provider == llm->llm1Provider() && !llm->llm1Model().isEmpty())
        model = llm->llm1Model();
    if (model.isEmpty())
        model = defaultModel(provider);
    llm1.provider = provider;
    llm1.model = model;
    llm1.temperature = llm->llm1Temperature();
    llm1.maxTokens = llm->llm1MaxTokens();
    llm1.maxToolOutputChars = llm->maxToolOutputChars;
    llm1.tokenWarningThreshold = llm->llm1TokenWarningThreshold();
    llm1.hideThinkBlocks = llm->llm1HideThinkBlocks();
    llm1.useSimplifiedPrompts = llm->llm1UseSimplifiedPrompts();
    llm1.isMultiModal = llm->isMultiModal;
    llm1.enableThinking = llm->enableThinking;
    llm1.useNativeToolCall = llm->llm1UseNativeToolCall();
    llm1.useSafeToolCall = llm->useSafeToolCall;
    llm1.enableToolParameterAutoRecovery = llm->llm1EnableToolParameterAutoRecovery();
    enable2ndStageFiltering = llm->storedEnable2ndStageToolFiltering().value_or(!llm->isLlm1SmallOrLocal());
    toolFilterSource = llm->toolFilteringLlmSource;
    notify();

    // 3. The advanced section of LLM 1.
    llm1.showAdvanced = Platform::preferences().boolean(QStringLiteral("llm_show_advanced"), false);

    // 4. LLM 1 managed by the account.
    try {
        const std::optional<Json> record = m_accountRecord ? m_accountRecord() : std::nullopt;
        if (record && record->is_object()) {
            const QString providerText = JsonUtil::textOrJson(*record, "cus_ai_provider").value_or(QString()).trimmed();
            const QString accountModel = JsonUtil::textOrJson(*record, "cus_ai_model").value_or(QString()).trimmed();
            const std::optional<QString> accountKey = JsonUtil::textOrJson(*record, "cus_ai_key");
            if (!providerText.isEmpty()) {
                const std::optional<LLMProvider> mapped = providerFromString(providerText);
                if (mapped && isManageable(*mapped)) {
                    QString managedModel = accountModel;
                    if (managedModel.isEmpty()) {
                        const auto stored = co_await llm->getModelForProvider(*mapped, false);
                        if (!self)
                            co_return;
                        managedModel = stored && !stored->isEmpty() ? *stored : defaultModel(*mapped);
                    }
                    managedByAccount = true;
                    modelLocked = !accountModel.isEmpty();
                    llm1.provider = *mapped;
                    llm1.model = managedModel;
                    accountApiKey = accountKey;
                    appLogger().info(QStringLiteral("✅ PalvaneAI: LLM managed by account – provider=") + providerText
                        + QStringLiteral(", model=")
                        + (accountModel.isEmpty() ? QStringLiteral("<custom>") : accountModel));
                } else if (!mapped) {
                    accountNotice = QStringLiteral("Your PalvaneAI account names the AI provider \"%1\", which "
                                                   "this app cannot use. Configure LLM 1 yourself.")
                                        .arg(providerText);
                    appLogger().warning(QStringLiteral("PalvaneAI: account provider not supported: ") + providerText);
                }
            }
        }
    } catch (const std::exception &e) {
        appLogger().warning(QStringLiteral("PalvaneAI LLM managed check: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;

    // 5. LLM 1's sampling values.
    if (llm->topK)
        llm1.topK = QString::number(*llm->topK);
    if (llm->topP)
        llm1.topP = numberText(*llm->topP);
    if (llm->seed)
        llm1.seed = QString::number(*llm->seed);
    if (llm->repeatPenalty)
        llm1.repeatPenalty = numberText(*llm->repeatPenalty);
    notify();

    // 6. LLM 2.
    if (const std::optional<Llm2Config> c = llm->llm2Config()) {
        llm2Configured = true;
        llm2.provider = c->provider;
        llm2.model = c->model;
        llm2.temperature = c->temperature;
        llm2.maxTokens = c->maxTokens;
        llm2.maxToolOutputChars = c->maxToolOutputChars;
        llm2.tokenWarningThreshold = c->tokenWarningThreshold;
        llm2.useSimplifiedPrompts = c->useSimplifiedPrompts;
        llm2.hideThinkBlocks = c->hideThinkBlocks;
        llm2.isMultiModal = c->isMultiModal;
        llm2.enableThinking = c->enableThinking;
        llm2.useNativeToolCall = c->useNativeToolCall;
        llm2.useSafeToolCall = c->useSafeToolCall;
        llm2.enableToolParameterAutoRecovery = c->enableToolParameterAutoRecovery;
        if (c->topK)
            llm2.topK = QString::number(*c->topK);
        if (c->topP)
            llm2.topP = numberText(*c->topP);
        if (c->seed)
            llm2.seed = QString::number(*c->seed);
        if (c->repeatPenalty)
            llm2.repeatPenalty = numberText(*c->repeatPenalty);
    } else if (Platform::preferences().contains(QStringLiteral("llm2_provider"))) {
        const LLMProvider p = LLMProviders::fromName(Platform::preferences().string(QStringLiteral("llm2_provider")));
        QString m;
        if (p != LLMProvider::none) {
            const auto stored = co_await llm->getModelForProvider(p, true);
            if (!self)
                co_return;
            m = stored && !stored->isEmpty() ? *stored : Platform::preferences().string(QStringLiteral("llm2_model"));
        }
        llm2.provider = p;
        llm2.model = m;
        llm2Configured = !m.isEmpty();
    }
    loaded = true;
    notify();

    // What the LLM 2 drop-down shows is what Save stores: a provider that it
    // does not offer (the account's) gives way to the first one it does.
    if (!llm2Providers().contains(llm2.provider))
        co_await changeLlm2Provider(llm2Providers().first());
    if (!self)
        co_return;

    // 7. Fixed model lists, not awaited.
    if (!serverListed(llm1.provider))
        loadAvailableModels(false);
    if (!serverListed(llm2.provider))
        loadAvailableModels(true);
}

// ---------------------------------------------------------------------------
// Provider changes and model lists

QCoro::Task<> LlmConfigModel::changeLlm1Provider(LLMProvider provider)
{
    QPointer<LlmConfigModel> self(this);
    const auto key = co_await m_llm.getApiKeyForProvider(provider, false);
    if (!self)
        co_return;
    const auto url = co_await m_llm.getUrlForProvider(provider, false);
    if (!self)
        co_return;
    const auto model = co_await m_llm.getModelForProvider(provider, false);
    if (!self)
        co_return;
    llm1.provider = provider;
    llm1.model = model.value_or(QString());
    ++llm1.providerEpoch;
    llm1.availableModels.clear();
    llm1.isLoadingModels = false;
    putKey(llm1, provider, key);
    putUrl(llm1, provider, url);
    notify();
    if (!serverListed(provider))
        co_await loadAvailableModels(false);
}

QCoro::Task<> LlmConfigModel::changeLlm2Provider(LLMProvider provider)
{
    QPointer<LlmConfigModel> self(this);
    const auto key = co_await m_llm.getApiKeyForProvider(provider, true);
    if (!self)
        co_return;
    const auto url = co_await m_llm.getUrlForProvider(provider, true);
    if (!self)
        co_return;
    const auto model = co_await m_llm.getModelForProvider(provider, true);
    if (!self)
        co_return;
    llm2.provider = provider;
    llm2.model = model.value_or(QString());
    ++llm2.providerEpoch;
    llm2.availableModels.clear();
    llm2.isLoadingModels = false;
    putKey(llm2, provider, key);
    if (url)
        putUrl(llm2, provider, url);
    else if (provider == LLMProvider::ollama)
        llm2.ollamaUrl = DefaultOllamaUrl;
    else if (provider == LLMProvider::openaiCompatible)
        llm2.compatUrl = DefaultCompatUrl;
    notify();
    if (!serverListed(provider))
        co_await loadAvailableModels(true);
}

QCoro::Task<> LlmConfigModel::loadAvailableModels(bool isLlm2)
{
    QPointer<LlmConfigModel> self(this);
    LlmTabValues &values = tab(isLlm2);
    const LLMProvider provider = values.provider;
    if (isLlm2)
        values.isLoadingModels = true;
    else
        values.availableModels.clear();
    notify();
    QStringList models;
    try {
        models = co_await m_llm.getAvailableModelsForProvider(provider, listOptions(values));
    } catch (const std::exception &) {
        // A fixed list that cannot be read keeps what the tab has.
    }
    if (!self)
        co_return;
    LlmTabValues &after = tab(isLlm2);
    // A provider change meanwhile makes this list stale.
    if (after.provider == provider && !models.isEmpty())
        after.availableModels = models;
    after.isLoadingModels = false;
    notify();
}

void LlmConfigModel::applyModelList(bool isLlm2, const QStringList &models)
{
    LlmTabValues &values = tab(isLlm2);
    values.availableModels = models;
    values.model = chooseModel(values.model, models);
    ++values.providerEpoch;
}

QCoro::Task<LlmConfigNotice> LlmConfigModel::reloadModelsFromServer(bool isLlm2)
{
    QPointer<LlmConfigModel> self(this);
    LlmTabValues &values = tab(isLlm2);
    const LLMProvider provider = values.provider;
    QString url;
    QString key;
    if (isLlm2) {
        url = llm2UrlText().trimmed();
        key = llm2KeyText().trimmed();
    } else if (provider == LLMProvider::ollama) {
        url = values.ollamaUrl.trimmed();
        key = values.ollamaKey.trimmed();
    } else {
        url = values.compatUrl.trimmed();
        key = values.compatKey.trimmed();
    }
    if (url.isEmpty())
        co_return LlmConfigNotice{LlmConfigNotice::error, QStringLiteral("Missing URL"),
            QStringLiteral("Please enter a URL before loading models.")};
    if (values.isLoadingModels)
        co_return LlmConfigNotice{};
    values.isLoadingModels = true;
    notify();
    ModelListOptions options;
    if (provider == LLMProvider::ollama) {
        options.ollamaBaseUrl = url;
        options.ollamaApiKey = nonEmpty(key);
    } else {
        options.openAICompatibleUrl = url;
        options.openAICompatibleApiKey = nonEmpty(key);
    }
    QStringList models;
    QString failure;
    bool failed = false;
    try {
        models = co_await m_llm.getAvailableModelsForProvider(provider, options);
    } catch (const std::exception &e) {
        failed = true;
        failure = failureText(e);
    }
    if (!self)
        co_return LlmConfigNotice{};
    LlmTabValues &after = tab(isLlm2);
    after.isLoadingModels = false;
    if (failed) {
        notify();
        co_return LlmConfigNotice{LlmConfigNotice::error, QStringLiteral("Connection Error"),
            QStringLiteral("Failed to load models: ") + failure};
    }
    if (models.isEmpty()) {
        notify();
        co_return LlmConfigNotice{LlmConfigNotice::error, QStringLiteral("No Models Found"),
            QStringLiteral("Successfully connected to server, but no models were returned.")};
    }
    applyModelList(isLlm2, models);
    notify();
    co_return LlmConfigNotice{LlmConfigNotice::snack, {},
        QStringLiteral("Loaded %1 model(s). Selected: %2").arg(models.size()).arg(after.model)};
}

bool LlmConfigModel::saveCustomModel(bool isLlm2, const QString &text)
{
    LlmTabValues &values = tab(isLlm2);
    const QString name = text.trimmed();
    if (name.isEmpty() || values.availableModels.contains(name))
        return false;
    values.availableModels.append(name);
    values.model = name;
    notify();
    return true;
}

// ---------------------------------------------------------------------------
// Connection test

QCoro::Task<LlmConfigNotice> LlmConfigModel::testConnection()
{
    if (isTesting || !toolsReady)
        co_return LlmConfigNotice{};
    QPointer<LlmConfigModel> self(this);
    const bool isLlm2 = selectedTab == 1;
    isTesting = true;
    notify();

    LLMProvider provider;
    std::optional<QString> key;
    std::optional<QString> url;
    QString model;
    if (isLlm2) {
        provider = llm2.provider;
        model = llm2.model.trimmed();
        key = nonEmpty(llm2KeyText().trimmed());
        url = nonEmpty(llm2UrlText().trimmed());
    } else {
        provider = llm1.provider;
        model = llm1.model.trimmed();
        if (managedByAccount) {
            key = accountApiKey;
        } else {
            switch (provider) {
            case LLMProvider::gemini:
                key = llm1.geminiKey.trimmed();
                break;
            case LLMProvider::openai:
                key = llm1.openAIKey.trimmed();
                break;
            case LLMProvider::ollama:
                key = llm1.ollamaKey.trimmed();
                url = llm1.ollamaUrl.trimmed();
                break;
            case LLMProvider::openaiCompatible:
                key = llm1.compatKey.trimmed();
                url = llm1.compatUrl.trimmed();
                break;
            case LLMProvider::mistral:
                key = llm1.mistralKey.trimmed();
                break;
            default:
                break;
            }
        }
    }

    LlmConfigNotice notice;
    try {
        const ConnectionTestResult result = co_await m_llm.testConfiguration(provider, key, model, url);
        if (!self)
            co_return LlmConfigNotice{};
        const QStringList models = result.models.value_or(QStringList());
        if (result.success && !models.isEmpty() && tab(isLlm2).provider == provider)
            applyModelList(isLlm2, models);
        notice = LlmConfigNotice{result.success ? LlmConfigNotice::success : LlmConfigNotice::failure,
            result.success ? QStringLiteral("Connection Success") : QStringLiteral("Connection Failed"),
            result.message.isEmpty() ? QStringLiteral("Test result unknown") : result.message};
    } catch (const std::exception &e) {
        if (!self)
            co_return LlmConfigNotice{};
        notice = LlmConfigNotice{LlmConfigNotice::error, QStringLiteral("Connection Error"),
            QStringLiteral("Test failed: ") + failureText(e)};
    }
    isTesting = false;
    notify();
    co_return notice;
}

// ---------------------------------------------------------------------------
// Save

Llm2Config LlmConfigModel::buildLlm2Config() const
{
    Llm2Config c;
    c.provider = llm2.provider;
    c.model = llm2.model.trimmed();
    c.apiKey = nonEmpty(llm2KeyText().trimmed());
    c.url = nonEmpty(llm2UrlText().trimmed());
    c.temperature = llm2.temperature;
    c.maxTokens = llm2.maxTokens;
    c.maxToolOutputChars = llm2.maxToolOutputChars;
    c.tokenWarningThreshold = llm2.tokenWarningThreshold;
    c.useSimplifiedPrompts = llm2.useSimplifiedPrompts;
    c.hideThinkBlocks = llm2.hideThinkBlocks;
    c.isMultiModal = llm2.isMultiModal;
    c.enableThinking = llm2.enableThinking;
    c.useNativeToolCall = llm2.useNativeToolCall;
    c.useSafeToolCall = llm2.useSafeToolCall;
    c.enableToolParameterAutoRecovery = llm2.enableToolParameterAutoRecovery;
    c.topK = parseOptionalInt(llm2.topK);
    c.topP = parseOptionalDouble(llm2.topP);
    c.seed = parseOptionalInt(llm2.seed);
    c.repeatPenalty = parseOptionalDouble(llm2.repeatPenalty);
    return c;
}

QString LlmConfigModel::savedText() const
{
    QString text = QStringLiteral("LLM configured: ") + LLMProviders::name(llm1.provider) + QLatin1Char(' ')
        + llm1.model;
    if (!llm2.model.trimmed().isEmpty())
        text += QStringLiteral(" | LLM2: ") + LLMProviders::name(llm2.provider) + QLatin1Char(' ')
            + llm2.model.trimmed();
    return text;
}

QCoro::Task<> LlmConfigModel::connectLlm1()
{
    const QString model = llm1.model;
    if (managedByAccount) {
        // The account's key is used for this run only: the user's own stored
        // key and model stay as they are.
        const QString key = accountApiKey.value_or(QString());
        switch (llm1.provider) {
        case LLMProvider::gemini:
            co_await m_llm.initializeGemini(key, model, false, true);
            break;
        case LLMProvider::openai:
            co_await m_llm.initializeOpenAI(key, model, false);
            break;
        case LLMProvider::mistral:
            co_await m_llm.initializeMistral(key, model, false);
            break;
        default:
            break;
        }
        co_return;
    }
    switch (llm1.provider) {
    case LLMProvider::gemini:
        co_await m_llm.initializeGemini(llm1.geminiKey, model, true, !kKnownGeminiModels.contains(model));
        break;
    case LLMProvider::openai:
        co_await m_llm.initializeOpenAI(llm1.openAIKey, model);
        break;
    case LLMProvider::ollama:
        co_await m_llm.initializeOllama(llm1.ollamaUrl, model, nonEmpty(llm1.ollamaKey));
        break;
    case LLMProvider::openaiCompatible:
        co_await m_llm.initializeOpenAICompatible(nonEmpty(llm1.compatKey), llm1.compatUrl, model);
        break;
    case LLMProvider::mistral:
        co_await m_llm.initializeMistral(llm1.mistralKey, model);
        break;
    default:
        break;
    }
}

QCoro::Task<LlmConfigModel::SaveResult> LlmConfigModel::save()
{
    SaveResult result;
    if (isSaving || !toolsReady)
        co_return result;
    if (selectedTab == 0) {
        result.errors = validateLlm1(llm1, managedByAccount, modelLocked);
        if (!result.errors.isEmpty())
            co_return result;
    }
    QPointer<LlmConfigModel> self(this);
    LLMService *llm = &m_llm;
    isSaving = true;
    notify();
    // Copies: the model may go while the stores answer.
    const LlmTabValues v1 = llm1;
    const bool filtering = enable2ndStageFiltering;
    const QString source = toolFilterSource;
    try {
        Platform::preferences().setValue(QStringLiteral("llm_show_advanced"), v1.showAdvanced);
        co_await llm->setTemperature(v1.temperature);
        co_await llm->setMaxTokens(v1.maxTokens);
        co_await llm->setMaxToolOutputChars(v1.maxToolOutputChars);
        co_await llm->setHideThinkBlocks(v1.hideThinkBlocks);
        co_await llm->setUseSimplifiedPrompts(v1.useSimplifiedPrompts);
        co_await llm->setIsMultiModal(v1.isMultiModal);
        co_await llm->setEnableThinking(v1.enableThinking);
        co_await llm->setUseSafeToolCall(v1.useSafeToolCall);
        co_await llm->setEnableToolParameterAutoRecovery(v1.enableToolParameterAutoRecovery);
        co_await llm->setTokenWarningThreshold(v1.tokenWarningThreshold);
        co_await llm->setUseNativeToolCall(v1.useNativeToolCall);
        co_await llm->setEnable2ndStageToolFiltering(filtering);
        co_await llm->setToolFilteringLlmSource(source);
        co_await llm->saveAdvancedParams(parseOptionalInt(v1.topK), parseOptionalDouble(v1.topP),
            parseOptionalInt(v1.seed), parseOptionalDouble(v1.repeatPenalty));
        if (!self)
            co_return result;
        co_await connectLlm1();
        if (!self)
            co_return result;
        if (!llm2.model.trimmed().isEmpty()) {
            co_await llm->saveLlm2Config(buildLlm2Config());
            if (!self)
                co_return result;
            llm2Configured = true;
        }
        result.saved = true;
        result.notice = LlmConfigNotice{LlmConfigNotice::snack, {}, savedText()};
    } catch (const std::exception &e) {
        if (!self)
            co_return result;
        result.notice = LlmConfigNotice{LlmConfigNotice::errorSnack, {}, QStringLiteral("Error: ") + failureText(e)};
    }
    isSaving = false;
    notify();
    co_return result;
}

QCoro::Task<> LlmConfigModel::clearLlm2()
{
    QPointer<LlmConfigModel> self(this);
    co_await m_llm.clearLlm2Config();
    if (!self)
        co_return;
    llm2Configured = false;
    llm2.provider = LLMProvider::ollama;
    llm2.model = QStringLiteral("llama3.1:latest");
    llm2.geminiKey.clear();
    llm2.openAIKey.clear();
    llm2.mistralKey.clear();
    llm2.compatKey.clear();
    llm2.ollamaKey.clear();
    llm2.ollamaUrl = DefaultOllamaUrl;
    llm2.compatUrl = DefaultCompatUrl;
    ++llm2.providerEpoch;
    notify();
}

QCoro::Task<> LlmConfigModel::refreshPrices()
{
    if (isRefreshingPrices)
        co_return;
    QPointer<LlmConfigModel> self(this);
    isRefreshingPrices = true;
    notify();
    co_await LivePricingService::_doFetch();
    if (!self)
        co_return;
    isRefreshingPrices = false;
    notify();
}

// ---------------------------------------------------------------------------
// Price texts

namespace LlmPriceText {

QString source(bool hasLiveData, const std::optional<QDateTime> &lastFetch, const QDateTime &now)
{
    if (!hasLiveData)
        return QStringLiteral("static");
    if (!lastFetch)
        return QStringLiteral("live");
    const qint64 seconds = std::max<qint64>(0, lastFetch->secsTo(now));
    if (seconds < 60)
        return QStringLiteral("live · just now");
    if (seconds < 3600)
        return QStringLiteral("live · %1m ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("live · %1h ago").arg(seconds / 3600);
    return QStringLiteral("live · %1d ago").arg(seconds / 86400);
}

QString boxLines(const ModelPricing &price, const QString &src, bool isLlm2)
{
    QString first = QStringLiteral("Price / 1M tokens  (") + src + QLatin1Char(')');
    if (isLlm2) {
        const QString context = price.formattedContextWindow();
        if (!context.isEmpty())
            first += QStringLiteral(" · Context: ") + context;
    } else if (price.contextLength && *price.contextLength > 0) {
        first += QStringLiteral(" · Context: %1k").arg(qRound64(double(*price.contextLength) / 1000.0));
    }
    const auto two = [](double v) { return QString::number(v, 'f', 2); };
    return first + QLatin1Char('\n') + QStringLiteral("Input:   $") + two(price.inputPerMillion)
        + QStringLiteral("  /  €") + two(price.inputPerMillion * ModelPricingService::UsdToEur) + QLatin1Char('\n')
        + QStringLiteral("Output: $") + two(price.outputPerMillion) + QStringLiteral("  /  €")
        + two(price.outputPerMillion * ModelPricingService::UsdToEur);
}

std::optional<QStringList> box(
    LLMProvider provider, const QString &model, const QString &baseUrl, bool isLlm2, const QDateTime &now)
{
    if (provider == LLMProvider::ollama)
        return std::nullopt;
    const std::optional<ModelPricing> price = ModelPricingService::getPricing(provider, model, baseUrl);
    if (!price)
        return std::nullopt;
    return boxLines(*price, source(LivePricingService::hasLiveData(), LivePricingService::lastFetch(), now), isLlm2)
        .split(QLatin1Char('\n'));
}

QString menuPrice(LLMProvider provider, const QString &model, const QString &baseUrl, bool isLlm2)
{
    if (provider == LLMProvider::ollama)
        return {};
    const std::optional<ModelPricing> price = ModelPricingService::getPricing(provider, model, baseUrl);
    if (!price)
        return {};
    QString text;
    if (isLlm2) {
        const QString context = price->formattedContextWindow();
        if (!context.isEmpty())
            text = QLatin1Char('[') + context + QStringLiteral("] ");
    }
    return text + QLatin1Char('$') + QString::number(price->inputPerMillion, 'f', 2) + QStringLiteral(" / $")
        + QString::number(price->outputPerMillion, 'f', 2);
}

bool isVisionModel(const QString &model)
{
    const QString m = model.toLower();
    for (const char *mark : {"vision", "vl", "image", "4o", "gemini", "claude-3"}) {
        if (m.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

QString providerLabel(LLMProvider provider, bool llm2Tab)
{
    switch (provider) {
    case LLMProvider::gemini:
        return QStringLiteral("Google Gemini");
    case LLMProvider::openai:
        return QStringLiteral("OpenAI");
    case LLMProvider::ollama:
        return llm2Tab ? QStringLiteral("Ollama (local)") : QStringLiteral("Ollama");
    case LLMProvider::openaiCompatible:
        return QStringLiteral("OpenAI Compatible");
    case LLMProvider::mistral:
        return QStringLiteral("Mistral AI");
    default:
        return LLMProviders::name(provider);
    }
}

} // namespace LlmPriceText
