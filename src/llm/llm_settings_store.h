#pragma once

#include "llm/llm_provider.h"
#include "llm/model_settings.h"
#include "records/llm_records.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>

#include <QCoro/QCoroTask>

// The two model configurations (LLM 1 and LLM 2), the settings both share and
// the switch between them, kept in memory and in the stores: keys ending in
// "_api_key" in the secure store, all others in the preferences. Emits
// changed() after a setter, a switch or an LLM 2 operation changed something;
// the per-provider saves, the reloads and selectLlm1 leave that to their caller.
class LLMSettingsStore : public QObject
{
    Q_OBJECT
public:
    // What the last connection of each provider used (LLM 1); the connect
    // operations record them here.
    struct ProviderKeys {
        // By provider; one never connected holds nothing.
        HeldConnection of(LLMProvider provider) const
        {
            const auto it = byProvider.find(provider);
            return it == byProvider.end() ? HeldConnection {} : it->second;
        }
        HeldConnection &of(LLMProvider provider) { return byProvider[provider]; }

        std::map<LLMProvider, HeldConnection> byProvider;
        // The model the shared compatible connection asks for (a compatible
        // server's or Mistral's, whichever connected last).
        std::optional<QString> openAICompatibleModel;
    };

    explicit LLMSettingsStore(QObject *parent = nullptr);

    // ---- The active configuration (LLM 2 while switched on and configured)
    bool activeIsLlm2() const;
    const ModelSettings &active() const;
    bool isConfigured() const;
    bool isLlm2Configured() const;
    std::optional<Llm2Config> llm2Config() const;
    bool isLlm1SmallOrLocal() const;
    bool enable2ndStageToolFiltering() const;

    // LLM 1 without its key and address (they are per provider, below).
    const ModelSettings &llm1() const { return m_llm1; }
    const ModelSettings &llm2() const { return m_llm2; }
    const ProviderKeys &providerKeys() const { return m_keys; }
    ProviderKeys &providerKeys() { return m_keys; }
    std::optional<QString> llm1ApiKey(LLMProvider provider) const;
    std::optional<QString> llm1Url(LLMProvider provider) const;
    std::optional<bool> storedEnable2ndStageToolFiltering() const
    {
        return m_shared.enable2ndStageToolFiltering;
    }
    LLMSlot toolFilteringLlmSource() const { return m_shared.toolFilteringLlmSource; }
    bool lockedForWorkflowTest() const { return m_lockedForWorkflowTest; }

    // Makes provider and model the LLM 1 selection; no store, no notice.
    void selectLlm1(LLMProvider provider, const QString &model);

    // ---- Key resolution (LLM 2 when llm2 is true)
    QCoro::Task<std::optional<QString>> getModelForProvider(LLMProvider provider, bool llm2);
    QCoro::Task<std::optional<QString>> getApiKeyForProvider(LLMProvider provider, bool llm2);
    QCoro::Task<std::optional<QString>> getUrlForProvider(LLMProvider provider, bool llm2);

    QCoro::Task<> saveModelForProvider(LLMProvider provider, QString model, bool llm2);
    QCoro::Task<> saveApiKeyForProvider(LLMProvider provider, QString key, bool llm2);
    QCoro::Task<> saveUrlForProvider(LLMProvider provider, QString url, bool llm2);

    // ---- Setters of LLM 1 and shared settings: field first, then the store.
    // A parameter of LLM 1 takes from's value of its row, stored under the
    // row's key; nothing when it already held the value.
    void setParameter(const ModelParameterRow &row, const ModelParameters &from);
    template <typename T> void setParameter(T ModelParameters::*member, T value)
    {
        ModelParameters from = m_llm1;
        from.*member = value;
        if (const ModelParameterRow *row = modelParameterRow(member))
            setParameter(*row, from);
    }
    void setEnable2ndStageToolFiltering(bool value);
    void setToolFilteringLlmSource(LLMSlot value);
    // The sampling values of LLM 1, each stored or, when unset, removed; tells
    // observers even when nothing changed.
    void saveAdvancedParams(std::optional<int> topK, std::optional<double> topP, std::optional<int> seed,
        std::optional<double> repeatPenalty);

    // ---- LLM 2
    QCoro::Task<> loadLlm2Config();
    QCoro::Task<> saveLlm2Config(Llm2Config config);
    QCoro::Task<> clearLlm2Config();

    // ---- Switches
    void setActiveIsLlm2(bool on);
    void setLockedForWorkflowTest(bool locked);

    // ---- Reloading LLM 1 from the preferences
    // Every stored LLM 1 value and shared setting (the start-up restore).
    void reloadLlm1Settings();
    // The limits, and with withPromptFlags the two prompt flags, that a
    // connect takes over; each keeps its value when not stored.
    void reloadCommonSettings(bool withPromptFlags);
    // The native tool-call switch (on when not stored).
    void reloadNativeToolCall();

    // ---- Store access: keys ending in "_api_key" live in the secure store.
    // Writing a key needs the store; removing one does not: a key the store
    // could not remove is never read again (see the .cpp).
    QCoro::Task<std::optional<QString>> readText(QString key);
    QCoro::Task<> writeText(QString key, QString value);
    QCoro::Task<> removeKey(QString key);
    // "llm1_gemini_model" and the like.
    static QString perProviderKey(LLMProvider provider, bool llm2, const char *suffix);

Q_SIGNALS:
    void changed();

private:
    // The key names pass through here; one place to map them.
    static QString _getKey(const QString &key) { return key; }
    // Every row's member of into as stored under the row's key (LLM 2's when
    // llm2); one not stored is fallback's.
    template <typename Rows, typename Owner>
    static void readRows(const Rows &rows, bool llm2, Owner &into, const Owner &fallback);
    // Every row's member of from, stored under the row's key.
    template <typename Rows, typename Owner>
    static void writeRows(const Rows &rows, bool llm2, const Owner &from);
    template <typename Rows> static void addKeys(const Rows &rows, bool llm2, QStringList &keys);
    // The parameters of LLM 1 or LLM 2 as stored under their rows' keys; one
    // not stored is fallback's.
    static ModelParameters readParameters(bool llm2, const ModelParameters &fallback = {});
    // Keeps and stores the row's value of from in held (LLM 1's or the shared
    // settings) and tells observers; nothing when it already held the value.
    template <typename Row, typename Owner> void storeRow(const Row &row, Owner &held, const Owner &from);
    // A shared setting, through its row.
    template <typename T> void setShared(T SharedModelSettings::*member, T value);

    // LLM 1 keeps its keys and addresses per provider (m_keys); the key and
    // address of m_llm1 stay unset.
    ModelSettings m_llm1;
    ModelSettings m_llm2;
    ProviderKeys m_keys;
    SharedModelSettings m_shared;
    bool m_lockedForWorkflowTest = false;
    bool m_activeIsLlm2 = false;
};
