/*
 * Switches the provider of either LLM tab, fills its model list and tests its connection. A switch
 * reads the stored key, address and model first and writes them to the tab together, then loads
 * the list unless the provider is server-listed. For a server-listed provider the list comes from
 * reloadModelsFromServer() or a successful test, which share applyModelList(). The coroutines
 * suspend while the service answers, so they hold a QPointer to the model and leave its state
 * alone once it is gone.
 */
#include "modelsetup/llm_config_model.h"
#include "modelsetup/llm_config_helpers.h"

#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"

#include <QLocale>

#include <cmath>
#include <exception>

using namespace LLMConfigHelpers;

// Provider changes and model lists

QCoro::Task<> LLMConfigModel::changeLlm1Provider(LLMProvider provider)
{
    QPointer<LLMConfigModel> self(this);
    const auto key = co_await readKey(provider, false);
    if (!self)
        co_return;
    const auto url = co_await m_llm.getUrlForProvider(provider, false);
    if (!self)
        co_return;
    const auto model = co_await m_llm.getModelForProvider(provider, false);
    if (!self)
        co_return;
    // Nothing is written until the three reads are done, so the tab never shows the new provider
    // with the old one's model.
    m_llm1.provider = provider;
    m_llm1.model = model.value_or(QString());
    ++m_llm1.providerEpoch;
    m_llm1.availableModels.clear();
    m_llm1.isLoadingModels = false;
    // A key that is not stored leaves the tab's field for this provider as it was.
    putKey(m_llm1, provider, key);
    putUrl(m_llm1, provider, url);
    notify();
    // A server-listed provider needs its address and key first, so its list waits for the user to
    // ask.
    if (!serverListed(provider))
        co_await loadAvailableModels(false);
}

QCoro::Task<> LLMConfigModel::changeLlm2Provider(LLMProvider provider)
{
    QPointer<LLMConfigModel> self(this);
    const auto key = co_await readKey(provider, true);
    if (!self)
        co_return;
    const auto url = co_await m_llm.getUrlForProvider(provider, true);
    if (!self)
        co_return;
    const auto model = co_await m_llm.getModelForProvider(provider, true);
    if (!self)
        co_return;
    m_llm2.provider = provider;
    m_llm2.model = model.value_or(QString());
    ++m_llm2.providerEpoch;
    m_llm2.availableModels.clear();
    m_llm2.isLoadingModels = false;
    putKey(m_llm2, provider, key);
    // Unlike LLM 1, a server-listed provider without a stored address gets its default one,
    // replacing what the field held.
    if (url)
        putUrl(m_llm2, provider, url);
    else if (serverListed(provider))
        m_llm2.urlField(provider) = LLMProviders::defaultUrl(provider);
    notify();
    if (!serverListed(provider))
        co_await loadAvailableModels(true);
}

QCoro::Task<> LLMConfigModel::loadAvailableModels(bool isLlm2)
{
    QPointer<LLMConfigModel> self(this);
    LLMTabValues &values = editableTab(isLlm2);
    const LLMProvider provider = values.provider;
    // LLM 2 keeps its old list and shows a loading state, while LLM 1 shows an empty list until
    // the answer comes.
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
    // The tab is looked up again because its values may have changed during the wait. If the
    // request was for provider A and the tab now shows B, A's list is dropped.
    LLMTabValues &after = editableTab(isLlm2);
    // A provider change meanwhile makes this list stale.
    if (after.provider == provider && !models.isEmpty())
        after.availableModels = models;
    after.isLoadingModels = false;
    notify();
}

// Replaces the list and fits the selected model to it. The epoch is raised even if the list is
// equal, so the change is still reported; calling notify() is left to the caller.
void LLMConfigModel::applyModelList(bool isLlm2, const QStringList &models)
{
    LLMTabValues &values = editableTab(isLlm2);
    values.availableModels = models;
    values.model = chooseModel(values.model, models);
    ++values.providerEpoch;
}

QCoro::Task<LLMConfigNotice> LLMConfigModel::reloadModelsFromServer(bool isLlm2)
{
    QPointer<LLMConfigModel> self(this);
    LLMTabValues &values = editableTab(isLlm2);
    const LLMProvider provider = values.provider;
    QString url;
    QString key;
    if (isLlm2) {
        url = llm2UrlText().trimmed();
        key = llm2KeyText().trimmed();
    } else {
        url = values.urlField(provider).trimmed();
        key = values.keyField(provider).trimmed();
    }
    if (url.isEmpty())
        co_return LLMConfigNotice { LLMConfigNotice::error, QStringLiteral("Missing URL"),
            QStringLiteral("Please enter a URL before loading models.") };
    // The flag doubles as a guard: a second request during a load returns an empty notice and
    // sends nothing.
    if (values.isLoadingModels)
        co_return LLMConfigNotice {};
    values.isLoadingModels = true;
    notify();
    // Key and address are copied here, so edits made during the wait do not affect this request.
    const ModelListOptions options = ModelListOptions::forServer(key, url);
    QStringList models;
    QString failure;
    // A flag of its own, since the failure text might be empty. The catch block only records the
    // failure; the model is touched after the check that it still exists.
    bool failed = false;
    try {
        models = co_await m_llm.getAvailableModelsForProvider(provider, options);
    } catch (const std::exception &e) {
        failed = true;
        failure = failureText(e);
    }
    if (!self)
        co_return LLMConfigNotice {};
    LLMTabValues &after = editableTab(isLlm2);
    after.isLoadingModels = false;
    if (failed) {
        notify();
        co_return LLMConfigNotice { LLMConfigNotice::error, QStringLiteral("Connection Error"),
            QStringLiteral("Failed to load models: ") + failure };
    }
    // An empty answer leaves the earlier list and selection in place.
    if (models.isEmpty()) {
        notify();
        co_return LLMConfigNotice { LLMConfigNotice::error, QStringLiteral("No Models Found"),
            QStringLiteral("Successfully connected to server, but no models were returned.") };
    }
    applyModelList(isLlm2, models);
    notify();
    // The model is read after applyModelList(), so the message names the one really selected,
    // which may differ from what was typed.
    co_return LLMConfigNotice { LLMConfigNotice::snack, {},
        QStringLiteral("Loaded %1 model(s). Selected: %2").arg(models.size()).arg(after.model) };
}

// Returns false, and notifies nobody, when addCustomModel() refuses the text.
bool LLMConfigModel::saveCustomModel(bool isLlm2, const QString &text)
{
    LLMTabValues &values = editableTab(isLlm2);
    if (!addCustomModel(values.availableModels, values.model, text))
        return false;
    notify();
    return true;
}

// Connection test

QCoro::Task<LLMConfigNotice> LLMConfigModel::testConnection()
{
    if (m_isTesting || !m_toolsReady)
        co_return LLMConfigNotice {};
    QPointer<LLMConfigModel> self(this);
    // Fixed at the start, so switching tabs during the test does not send the result to the other
    // tab.
    const bool isLlm2 = m_selectedTab == 1;
    m_isTesting = true;
    notify();

    LLMProvider provider;
    std::optional<QString> key;
    std::optional<QString> url;
    QString model;
    if (isLlm2) {
        provider = m_llm2.provider;
        model = m_llm2.model.trimmed();
        key = nonEmpty(llm2KeyText().trimmed());
        url = nonEmpty(llm2UrlText().trimmed());
    } else {
        provider = m_llm1.provider;
        model = m_llm1.model.trimmed();
        if (m_managedByAccount) {
            // An account-managed LLM 1 is tested with the account's key and no address.
            key = m_accountApiKey;
        } else if (offeredProviders().contains(provider)) {
            // Only a provider the tab offers has fields of its own.
            key = m_llm1.keyField(provider).trimmed();
            if (serverListed(provider))
                url = m_llm1.urlField(provider).trimmed();
        }
    }

    LLMConfigNotice notice;
    try {
        const ConnectionTestResult result = co_await m_llm.testConfiguration(provider, key, model, url);
        if (!self)
            co_return LLMConfigNotice {};
        const QStringList models = result.models.value_or(QStringList());
        // The list is taken over only if the tab still shows the tested provider; otherwise it
        // would fill another provider's list.
        if (result.success && !models.isEmpty() && editableTab(isLlm2).provider == provider)
            applyModelList(isLlm2, models);
        notice = LLMConfigNotice { result.success ? LLMConfigNotice::success : LLMConfigNotice::failure,
            result.success ? QStringLiteral("Connection Success") : QStringLiteral("Connection Failed"),
            result.message.isEmpty() ? QStringLiteral("Test result unknown") : result.message };
    } catch (const std::exception &e) {
        if (!self)
            co_return LLMConfigNotice {};
        notice = LLMConfigNotice { LLMConfigNotice::error, QStringLiteral("Connection Error"),
            QStringLiteral("Test failed: ") + failureText(e) };
    }
    // Reached after a result and after an exception alike, so a failed test does not block the
    // next one. The same notify() reports a list applied above.
    m_isTesting = false;
    notify();
    co_return notice;
}
