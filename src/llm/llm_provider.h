#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// The model providers, in their stored order. A provider is stored by its value
// name ("gemini", "openaiCompatible").
enum class LLMProvider { none, gemini, openai, claude, ollama, openaiCompatible, mistral };

// How a provider's models call tools.
enum class ProviderToolCalls {
    none, // no model to call
    native, // the API's own tool calls
    nativeWhenEnabled, // the API's own, when the user's setting allows; written as text otherwise
};

class ProviderBackend;

// A check of a model's name against its provider (lower-cased): it fits when
// it holds one of anyOf (or anyOf is empty) and none of noneOf.
struct ModelNameRule {
    QStringList anyOf {};
    QStringList noneOf {};
    bool fits(const QString &model) const;
};

// One text field of a provider's form in the model configuration dialog.
struct ProviderFormField {
    enum class Holds { apiKey, url };
    Holds holds = Holds::apiKey;
    QString label {};
    QString placeholder {};
    // The line under the field; empty for none.
    QString note {};
    // The form is refused with this when the field is empty; empty: optional.
    QString requiredError {};
    // A value must begin with prefix, or the form is refused with formatError.
    QString prefix {};
    QString formatError {};
};

// The box of notes under a provider's fields, with its page.
struct ProviderNotes {
    // Empty: "API Key Information", in the user's language.
    QString title {};
    QStringList lines {};
    QString pageUrl {};
};

// A provider's key and address fields, as the model configuration dialog
// shows and checks them.
struct ProviderForm {
    QList<ProviderFormField> llm1Fields {};
    std::optional<ProviderNotes> notes {};
    // LLM 2's tab: no notes, fewer lines; a plain "API Key" when empty.
    QList<ProviderFormField> llm2Fields {};
};

// The lists that offer providers to choose from, each in its own order.
enum class ProviderOffer {
    modelDialog, // the model configuration dialog
    taskEditor, // an agent's own model in the workflow editor
};

// What one provider kind is. One row per kind in LLMProviders::info(); a
// switch that only asks "what is this provider's X" reads its row, and only
// the wire code (building requests, reading replies) is written per provider.
struct LLMProviderInfo {
    LLMProvider provider = LLMProvider::none;
    // The value name, as stored.
    QString name {};
    // The name of its API in messages to the user ("Gemini", "OpenAI-compatible").
    QString apiName {};
    // As the screens name it beside its model: the value name, but "OpenAI
    // Compatible" for the compatible servers, whose value name reads as code.
    QString shownName {};
    // As the model configuration dialog offers it ("Google Gemini").
    QString label {};
    // As the task server names it; Mistral runs there as a compatible server.
    QString serverName {};
    // The other names it is read under, beside its value name: the task
    // server's, the account's ("openai_comp", "openai_compatible").
    QStringList otherNames {};
    // The stem of the keys it was stored under before each configuration had
    // its own ("gemini" in "gemini_api_key", "openai_compatible").
    QString olderKeyStem {};
    // The model taken when none is chosen; empty where only the server knows.
    QString defaultModel {};
    // The public API's address, or the local server's.
    QString defaultUrl {};
    // Where a connection test goes when no address is given; empty: defaultUrl.
    QString testUrl {};
    // The page about its rate limits; empty for none.
    QString usagePage {};
    // Its section in the public price catalogue ("google/"); empty when not listed.
    QString catalogueSection {};
    // The models offered without asking the server.
    QStringList fixedModels {};
    // A server the user names lists the models (key optional, address required).
    bool serverListed = false;
    // The system prompt goes with the first user message rather than into the
    // conversation ahead of it.
    bool promptWithFirstMessage = false;
    ProviderToolCalls toolCalls = ProviderToolCalls::native;
    // The location block of the system prompt reads better after a blank line.
    bool blankLineBeforeLocation = false;
    // An account may hand out its key (the account's own model set-up).
    bool accountManaged = false;
    // An account's record may name it as its provider; a name of another
    // provider there is refused.
    bool namedByAccounts = false;
    // Its place in each offered list (ProviderOffer's order); -1 where not offered.
    int modelDialogPlace = -1;
    int taskEditorPlace = -1;
    // As the workflow editor names it in its provider list.
    QString taskEditorLabel {};
    // The model a connection test asks when none is given.
    QString testModel {};
    // Tried in turn when the requested model does not answer at connect.
    QStringList fallbackModels {};
    // A stored model kept under its per-provider key, and the model held in
    // memory, are taken only when their names fit.
    ModelNameRule storedModelRule {};
    ModelNameRule heldModelRule {};
    // An agent's server address when none is given; empty where the provider
    // needs none.
    QString agentHost {};
    // Part of its public API's host name, telling its servers apart from
    // other compatible servers ("api.mistral.ai").
    QString hostMark {};
    // Beginnings of its models' names, telling them apart on a compatible server.
    QStringList modelPrefixes {};
    // Its key and address fields.
    ProviderForm form {};
    // Its models are looked up in the live price catalogue.
    bool pricedLive = true;
    // It runs on the user's own machine: no price is shown, and LLM 1 on it
    // counts as small or local.
    bool runsLocally = false;
    // Besides runsLocally, the models that count as small or local on it.
    std::optional<ModelNameRule> smallModels {};
    // As LLM 2's tab offers it; empty: label.
    QString llm2Label {};
    // LLM 1's stored key for it may fill other forms (the model dialog's
    // fields, a new workflow agent); false where it stays with LLM 1 alone.
    bool lendsLlm1Key = true;
    // Its models that take only a temperature of 1 (the temperature field says so).
    std::optional<ModelNameRule> temperatureOneModels {};
    // LLM 1's settings carry its public address: its requests go through a
    // compatible client that needs one.
    bool settingsCarryAddress = false;
    // An agent's model list with no address asks the public API (defaultUrl).
    bool agentListsAtDefaultUrl = false;
    // The model dialog keeps a key and an address field for some providers
    // only; one without its own shows and saves those of the provider named.
    std::optional<LLMProvider> keyFieldOf {};
    std::optional<LLMProvider> urlFieldOf {};
    // Its wire: connection test, model list, connect, generation, prices.
    const ProviderBackend *backend = nullptr;
};

// The key and address a provider last connected LLM 1 with.
struct HeldConnection {
    std::optional<QString> apiKey;
    std::optional<QString> url;
};

namespace LLMProviders {

// Every row, in the enum's order (provider_rows.cpp).
std::span<const LLMProviderInfo> rows();
// The row of a provider; every value has one.
const LLMProviderInfo &info(LLMProvider provider);
// Every provider kind (none left out), in the stored order.
const QList<LLMProvider> &all();

// The value name, as stored.
QString name(LLMProvider provider);
// The one reader of a provider's name: the provider whose value name, or one
// of whose other names, it is exactly; none for a name it does not know.
std::optional<LLMProvider> parse(const QString &name);
// "LLMProvider." followed by the value name, as log lines show it.
QString text(LLMProvider provider);
// The name of the provider's API in messages to the user: "Gemini", "Claude",
// "OpenAI-compatible"; empty for none.
QString apiName(LLMProvider provider);
// The provider as the screens name it beside its model ("gemini - gemini-2.5-flash").
QString shownName(LLMProvider provider);
// The model taken when none is chosen.
QString defaultModel(LLMProvider provider);
// The line under the temperature field for a model of the provider.
QString temperatureNote(LLMProvider provider, const QString &model);
// The public API's address, or the local server's.
QString defaultUrl(LLMProvider provider);
// The key it was stored under before each configuration had its own, with
// suffix: "gemini_api_key", "openai_compatible_model".
QString olderKey(LLMProvider provider, const char *suffix);
// The backend of a provider; every value has one.
const ProviderBackend &backend(LLMProvider provider);
// The providers offered in a list, in its order.
const QList<LLMProvider> &offered(ProviderOffer offer);
// The provider whose public API the address belongs to; none for another.
LLMProvider servedAt(const std::optional<QString> &baseUrl);
// The provider whose models' names begin like model; none for another.
LLMProvider modelMaker(const QString &model);

} // namespace LLMProviders
