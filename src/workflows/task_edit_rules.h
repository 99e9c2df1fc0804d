#pragma once

#include "llm/llm_provider.h"
#include "llm/local_servers.h"

#include <QList>
#include <QString>

#include <optional>

class AppLocalizations;
struct SubagentState;

// Pure rules of the orchestration editor: provider names, address checks,
// number fields, routing modes and the form's validators.
namespace TaskEditRules {

// The task server's provider name: Mistral and compatible servers share
// "openai_comp".
QString _toServerProvider(LLMProvider provider);
// A customer's or stored provider text; anything unknown gives gemini.
std::optional<LLMProvider> _llmProviderFromString(const QString &text);
// The provider a stored server name stands for, or none when the editor does
// not know the name (the caller then keeps the text as it is).
std::optional<LLMProvider> providerFromServerName(const QString &name, const std::optional<QString> &host);

bool _isLocalHost(const QString &host);
bool _isValidEmail(const QString &address);
// Required message when required and blank; "Invalid email: " and the first
// bad piece (split at ";" and ","); none when valid.
std::optional<QString> validateAddressList(
    const QString &text, bool required, const QString &requiredMessage);

// Number fields of the model section: a value only when the text reads as an
// allowed one.
std::optional<double> parseTemperature(const QString &text); // 0..2
std::optional<int> parseMaxTokens(const QString &text); // > 0
std::optional<int> parseAnyInteger(const QString &text);

// "[128k] $2.50 / $10.00" for a list row, empty without a known price.
QString priceSuffix(LLMProvider provider, const QString &model, const QString &host);

// The provider defaults the editor offers for a host when the provider is
// picked: local-model server, compatible server on loopback, Mistral's API.
QString defaultHostFor(LLMProvider provider);
inline const QString kOllamaLocalUrl = LocalServers::ollamaLoopbackUrl.toString();
inline const QString kCompatibleLocalUrl = LocalServers::compatibleLoopbackUrl.toString();

// The providers the section offers, in their order.
const QList<LLMProvider> &offeredProviders();

enum class Section { Prompts = 0, LLM = 1, Routing = 2, Schedule = 3, Output = 4 };

// Field names the validators report on.
namespace Field {
inline constexpr char workflowName[] = "workflowName";
inline constexpr char prompt[] = "prompt";
inline constexpr char emailRecipients[] = "emailRecipients";
inline constexpr char emailSubject[] = "emailSubject";
inline constexpr char sftpServer[] = "sftpServer";
inline constexpr char sftpUsername[] = "sftpUsername";
inline constexpr char sftpPassword[] = "sftpPassword";
inline constexpr char sftpNotifyAddress[] = "sftpNotifyAddress";
} // namespace Field

struct FieldError {
    QString field;
    QString message;
    bool operator==(const FieldError &) const = default;
};

std::optional<QString> validateWorkflowName(const QString &name);
// Whether an agent has something to do: a step with text, or an attached
// skill's instructions.
bool hasInstructions(const SubagentState &agent);
// The validators of one section of one agent (Prompts and Output have any),
// the missing prompt said in the window's language.
QList<FieldError> validateSection(const SubagentState &agent, Section section, const AppLocalizations &texts);
// What the form checks: the name and, of the selected agent, the sections the
// current layout builds (wide: the selected one; narrow: all five).
QList<FieldError> validateForm(const QString &workflowName, const SubagentState &selected,
    const QList<Section> &builtSections, const AppLocalizations &texts);

} // namespace TaskEditRules
