#pragma once

#include "core/json.h"
#include "llm/llm_provider.h"
#include "llm/model_settings.h"
#include "chat/chat_service.h"
#include "llm/model_pricing.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class LLMService;

// The editable values of one tab of the model configuration dialog.
struct LLMTabValues : ModelFormValues {
    // Until a configuration is loaded, a tab shows these three flags off.
    LLMTabValues()
    {
        isMultiModal = false;
        enableThinking = false;
        enableToolParameterAutoRecovery = false;
    }

    // Raised whenever the provider changes or a model list arrives, so the
    // model field is re-created showing the current model.
    int providerEpoch = 0;
    QStringList availableModels;
    bool isLoadingModels = false;

    // The key and address fields of the tab, by the provider that owns the
    // field (a provider without one of its own uses another's, as its row
    // says); a server-listed provider's address starts as its usual one.
    QMap<LLMProvider, QString> keys;
    QMap<LLMProvider, QString> urls = startUrls();

    QString &keyField(LLMProvider p) { return keys[LLMProviders::info(p).keyFieldOf.value_or(p)]; }
    QString keyField(LLMProvider p) const { return keys.value(LLMProviders::info(p).keyFieldOf.value_or(p)); }
    QString &urlField(LLMProvider p) { return urls[LLMProviders::info(p).urlFieldOf.value_or(p)]; }
    QString urlField(LLMProvider p) const { return urls.value(LLMProviders::info(p).urlFieldOf.value_or(p)); }
    static QMap<LLMProvider, QString> startUrls();

    bool operator==(const LLMTabValues &) const = default;
};

// One text of a tab that a field shows: a member, or a provider's key or address.
struct LLMTabText {
    enum class Of { member, key, url };
    LLMTabText(QString LLMTabValues::*m)
        : member(m)
    {
    }
    static LLMTabText key(LLMProvider p) { return LLMTabText(Of::key, p); }
    static LLMTabText url(LLMProvider p) { return LLMTabText(Of::url, p); }
    QString &in(LLMTabValues &v) const
    {
        return of == Of::member ? v.*member : of == Of::key ? v.keyField(provider) : v.urlField(provider);
    }
    QString in(const LLMTabValues &v) const
    {
        return of == Of::member ? v.*member : of == Of::key ? v.keyField(provider) : v.urlField(provider);
    }

private:
    LLMTabText(Of o, LLMProvider p)
        : of(o)
        , provider(p)
    {
    }
    QString LLMTabValues::*member = nullptr;
    Of of = Of::member;
    LLMProvider provider = LLMProvider::none;
};

// Which field a validation message belongs to.
enum class LLMField { model, apiKey, url };

struct LLMFieldError {
    LLMField field;
    QString message;
    bool operator==(const LLMFieldError &) const = default;
};

// What a connection test, a server model load or a save tells the user.
struct LLMConfigNotice {
    enum Kind { none, success, failure, error, snack, errorSnack };
    Kind kind = none;
    QString title;
    QString message;
};

// The state and steps of the model configuration dialog, without widgets:
// loading from the model service and the account record, provider changes,
// model lists, the connection test, validation and Save. The dialog draws
// it and forwards every edit. Emits changed() after each change.
class LLMConfigModel : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *PalvanePluginId = "com.dovrel.palvaneai";

    // accountRecord gives the signed-in account's customer record while the
    // account plug-in is active (none otherwise); chat may be null.
    LLMConfigModel(LLMService &llm, ChatService *chat, std::function<std::optional<Json>()> accountRecord,
        QObject *parent = nullptr);
    ~LLMConfigModel() override;

    LLMService &llm() { return m_llm; }
    ChatService *chat() const { return m_chat; }

    // ---- State
    int selectedTab() const { return m_selectedTab; }
    // False while the chat engine prepares its tool filtering: nothing is
    // tested or saved until it is done.
    bool toolsReady() const { return m_toolsReady; }
    bool obscureKeys() const { return m_obscureKeys; }
    bool isTesting() const { return m_isTesting; }
    bool isSaving() const { return m_isSaving; }
    bool isRefreshingPrices() const { return m_isRefreshingPrices; }
    bool enable2ndStageFiltering() const { return m_enable2ndStageFiltering; }
    LLMSlot toolFilterSource() const { return m_toolFilterSource; }
    bool managedByAccount() const { return m_managedByAccount; }
    bool modelLocked() const { return m_modelLocked; }
    const std::optional<QString> &accountApiKey() const { return m_accountApiKey; }
    bool llm2Configured() const { return m_llm2Configured; }
    // Shown above the LLM 1 tab when the account names a provider that is
    // not managed here.
    const QString &accountNotice() const { return m_accountNotice; }
    // Why saved API keys could not be read (the system's credential store
    // did not answer); empty when they could. Everything else still loads.
    const QString &keyStoreNotice() const { return m_keyStoreNotice; }
    bool loaded() const { return m_loaded; }
    const LLMTabValues &llm1() const { return m_llm1; }
    const LLMTabValues &llm2() const { return m_llm2; }
    const LLMTabValues &tab(bool isLlm2) const { return isLlm2 ? m_llm2 : m_llm1; }
    // The time the price box's age is counted to.
    QDateTime now() const { return QDateTime::currentDateTime(); }

    // ---- Edits: each does nothing when the value is already there, and
    // emits changed() otherwise.
    void setSelectedTab(int index);
    void setObscureKeys(bool obscure);
    void setEnable2ndStageFiltering(bool enable);
    void setToolFilterSource(LLMSlot source);
    void setTab(bool isLlm2, const LLMTabValues &values);
    // Edits a copy of a tab's values and hands it to setTab().
    template <typename Edit> void editTab(bool isLlm2, Edit &&edit)
    {
        LLMTabValues values = tab(isLlm2);
        edit(values);
        setTab(isLlm2, values);
    }

    // ---- Steps
    QCoro::Task<> loadSavedSettings();
    QCoro::Task<> changeLlm1Provider(LLMProvider provider);
    QCoro::Task<> changeLlm2Provider(LLMProvider provider);
    QCoro::Task<> loadAvailableModels(bool isLlm2);
    QCoro::Task<LLMConfigNotice> reloadModelsFromServer(bool isLlm2);
    // Empty notice when a test is already running.
    QCoro::Task<LLMConfigNotice> testConnection();
    // Validation of the shown tab, the stores and the connections. An empty
    // list of errors and a snack notice mean saved; errors mean nothing was
    // stored. A second call while one runs does nothing.
    struct SaveResult {
        bool saved = false;
        QList<LLMFieldError> errors;
        LLMConfigNotice notice;
    };
    QCoro::Task<SaveResult> save();
    QCoro::Task<> clearLlm2();
    QCoro::Task<> refreshPrices();
    bool saveCustomModel(bool isLlm2, const QString &text);

    // ---- Rules
    // An account's provider name; none for a name managed nowhere.
    static std::optional<LLMProvider> providerFromString(const QString &text);
    static bool isManageable(LLMProvider provider);
    // The drop-down order of both tabs.
    static const QList<LLMProvider> &offeredProviders();
    // The field a message about one of a provider's form fields belongs to.
    static LLMField fieldOf(ProviderFormField::Holds holds);
    static QString defaultModel(LLMProvider provider);
    // The model after a list arrives: the listed spelling of the current one,
    // the current one when unlisted, the first entry when none is set.
    static QString chooseModel(const QString &current, const QStringList &list);
    static QList<LLMFieldError> validateLlm1(const LLMTabValues &values, bool managed, bool modelLocked);
    // Accepted values of the number fields; none leaves the value unchanged.
    static std::optional<double> acceptTemperature(const QString &text, bool isLlm2);
    static std::optional<int> acceptNonNegative(const QString &text);
    static std::optional<int> acceptPositive(const QString &text);
    static QString temperatureNote(LLMProvider provider, const QString &model);

    // ---- LLM 2 drop-down
    QList<LLMProvider> llm2Providers() const;
    // Whether LLM 2 may do the second-stage filtering.
    bool llm2Selectable() const;

    QString llm2KeyText() const { return m_llm2.keyField(m_llm2.provider); }
    QString llm2UrlText() const { return m_llm2.urlField(m_llm2.provider); }

    // The snapshot Save hands over for LLM 2.
    Llm2Config buildLlm2Config() const;
    QString savedText() const;

Q_SIGNALS:
    void changed();

private:
    void notify() { Q_EMIT changed(); }
    LLMTabValues &editableTab(bool isLlm2) { return isLlm2 ? m_llm2 : m_llm1; }

    // The steps of loadSavedSettings().
    QCoro::Task<> loadKeysAndUrls();
    QCoro::Task<> loadLlm1();
    QCoro::Task<> applyAccountManagement();
    QCoro::Task<> loadLlm2();
    void updateToolsReady();
    QCoro::Task<> connectLlm1();
    void applyModelList(bool isLlm2, const QStringList &models);
    // A saved key, or none when the credential store cannot be read (the
    // reason goes to keyStoreNotice()).
    QCoro::Task<std::optional<QString>> readKey(LLMProvider provider, bool llm2);

    LLMService &m_llm;
    QPointer<ChatService> m_chat;
    std::function<std::optional<Json>()> m_accountRecord;

    int m_selectedTab = 0;
    bool m_toolsReady = false;
    bool m_obscureKeys = true;
    bool m_isTesting = false;
    bool m_isSaving = false;
    bool m_isRefreshingPrices = false;
    bool m_enable2ndStageFiltering = true;
    LLMSlot m_toolFilterSource = LLMSlot::llm1;
    bool m_managedByAccount = false;
    bool m_modelLocked = false;
    std::optional<QString> m_accountApiKey;
    bool m_llm2Configured = false;
    QString m_accountNotice;
    QString m_keyStoreNotice;
    bool m_loaded = false;
    LLMTabValues m_llm1;
    LLMTabValues m_llm2;
};

// Texts of the price box and the model menu.
namespace LLMPriceText {
// "static", "live", "live · just now", "live · 5m ago", "live · 3h ago", "live · 2d ago".
QString source(bool hasLiveData, const std::optional<QDateTime> &lastFetch, const QDateTime &now);
// The three lines of the price box; none when the model has no price.
// LLM 1 shows the context in thousands, LLM 2 in the shared short form.
std::optional<QStringList> box(
    LLMProvider provider, const QString &model, const QString &baseUrl, bool isLlm2, const QDateTime &now);
QString boxLines(const ModelPricing &price, const QString &source, bool isLlm2);
// The price of a menu entry; empty without a price.
QString menuPrice(LLMProvider provider, const QString &model, const QString &baseUrl, bool isLlm2);
QString providerLabel(LLMProvider provider, bool llm2Tab);
} // namespace LLMPriceText
