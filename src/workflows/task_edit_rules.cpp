/*
 * Checks and converts what is typed or stored in a workflow editor: provider names, hosts, mail
 * addresses, numbers and required fields. The functions keep no state and report problems through
 * their return values, as none or as a message. validateForm is the outermost check; it joins the
 * name check with validateSection for the given sections, which in turn uses hasInstructions and
 * validateAddressList. Provider names go through the shared tables of LLMProviders and
 * RunOverride.
 */
#include "workflows/task_edit_rules.h"
#include "core/app_localizations.h"
#include "records/sub_prompt_types.h"

#include "llm/model_pricing.h"
#include "workflows/run_override.h"
#include "workflows/subagent_state.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace TaskEditRules {

QString _toServerProvider(LLMProvider provider)
{
    // One table for the run start, the editor's save and its server test.
    return RunOverride::_providerToServer(provider);
}

// Surrounding blanks and case do not matter. None comes back both for a name that does not parse
// and for one that parses but whose table entry lacks namedByAccounts.
std::optional<LLMProvider> _llmProviderFromString(const QString &text)
{
    // An unknown vendor is not guessed: its key must not go to another one.
    const std::optional<LLMProvider> named = LLMProviders::parse(text.trimmed().toLower());
    return named && LLMProviders::info(*named).namedByAccounts ? named : std::nullopt;
}

std::optional<LLMProvider> providerFromServerName(const QString &name, const std::optional<QString> &host)
{
    const std::optional<LLMProvider> named = LLMProviders::parse(name.toLower());
    if (!named || named == LLMProvider::none)
        return std::nullopt;
    // A public API the task server reaches under another provider's name.
    const LLMProvider served = LLMProviders::servedAt(host);
    // The host decides only when the provider found there uses this very server name. That tells
    // apart providers sharing one name, such as "openai_comp"; when host and name disagree, the
    // name counts.
    if (served != LLMProvider::none && LLMProviders::info(served).serverName == name.toLower())
        return served;
    return named;
}

bool _isLocalHost(const QString &host)
{
    const QString h = host.trimmed().toLower();
    return h.contains(QLatin1String("localhost")) || h.contains(QLatin1String("127.0.0.1"));
}

bool _isValidEmail(const QString &address)
{
    // The anchors make the whole trimmed text match, so a display name around the address fails.
    // The dotted part of the domain is optional: "user@host" passes. Each domain label may have up
    // to 255 characters and cannot start or end with a hyphen.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,253}[a-zA-Z0-9])?"
                       "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,253}[a-zA-Z0-9])?)*$"));
    return pattern.match(address.trimmed()).hasMatch();
}

std::optional<QString> validateAddressList(const QString &text, bool required, const QString &requiredMessage)
{
    if (required && text.trimmed().isEmpty())
        return requiredMessage;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    for (const QString &piece : text.split(separators)) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!_isValidEmail(trimmed))
            return QStringLiteral("Invalid email: ") + trimmed;
    }
    return std::nullopt;
}

// Both limits are allowed, so 0 and 2 pass. The text is read in the C locale whatever the system
// uses, which makes "0,7" fail.
std::optional<double> parseTemperature(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // "nan" passes both range comparisons.
    if (!ok || !std::isfinite(value) || value < 0.0 || value > 2.0)
        return std::nullopt;
    return value;
}

std::optional<int> parseMaxTokens(const QString &text)
{
    const std::optional<int> value = parseAnyInteger(text);
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

// Zero and negative numbers pass here; parseMaxTokens adds its own limit on top. "12.5", an empty
// text and numbers beyond the range of int give none.
std::optional<int> parseAnyInteger(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString priceSuffix(LLMProvider provider, const QString &model, const QString &host)
{
    // An empty host field is passed on as no host at all.
    const std::optional<ModelPricing> price = ModelPricingService::getPricing(
        provider, model, host.isEmpty() ? std::nullopt : std::optional(host));
    if (!price)
        return {};
    return price->listText(true);
}

QString defaultHostFor(LLMProvider provider) { return LLMProviders::info(provider).agentHost; }

const QList<LLMProvider> &offeredProviders() { return LLMProviders::offered(ProviderOffer::taskEditor); }

std::optional<QString> validateWorkflowName(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Workflow name is required");
    return std::nullopt;
}

// An attached skill with text is enough by itself, even when all steps are blank. Text made of
// blanks alone does not count, neither in the skill nor in a step.
bool hasInstructions(const SubagentState &agent)
{
    if (agent.skill && !agent.skill->content.trimmed().isEmpty())
        return true;
    const QList<SubPromptStep> steps = parseSubPromptSteps(agent.prompt);
    return std::any_of(steps.begin(), steps.end(),
        [](const SubPromptStep &step) { return !step.text().trimmed().isEmpty(); });
}

QList<FieldError> validateSection(const SubagentState &agent, Section section, const AppLocalizations &texts)
{
    QList<FieldError> errors;
    // The server would run an agent without instructions on its schedule.
    if (section == Section::Prompts && !hasInstructions(agent))
        errors.append({ QString::fromLatin1(Field::prompt), texts.promptRequired() });
    // LLM, Routing and Schedule have no checks and leave here with an empty list; Prompts leaves
    // with at most the one error added above.
    if (section != Section::Output)
        return errors;
    const auto add = [&](const char *field, const std::optional<QString> &message) {
        if (message)
            errors.append({ QString::fromLatin1(field), *message });
    };
    const auto required = [](const QString &text, const char *message) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QString::fromUtf8(message);
        return std::nullopt;
    };
    // Only the fields of the chosen output are checked, so values left over from another output
    // type do not block the form. The notification address matters only while notifying is
    // switched on.
    if (agent.outputType == TaskOutput::sftp) {
        add(Field::sftpServer, required(agent.sftpServer, "SFTP Host is required"));
        add(Field::sftpUsername, required(agent.sftpUsername, "Username is required"));
        add(Field::sftpPassword, required(agent.sftpPassword, "Password is required"));
        if (agent.sftpNotifyEmail) {
            add(Field::sftpNotifyAddress,
                validateAddressList(
                    agent.sftpNotifyAddress, true, QStringLiteral("Notification email address is required")));
        }
    } else if (agent.outputType == TaskOutput::email) {
        add(Field::emailRecipients,
            validateAddressList(
                agent.emailRecipients, true, QStringLiteral("Email recipients are required")));
        add(Field::emailSubject, required(agent.emailSubject, "Email subject is required"));
    }
    return errors;
}

// The errors come in a fixed order: the workflow name first, then the sections as listed in
// builtSections. Only the selected agent is looked at, so errors in other agents do not show up
// here.
QList<FieldError> validateForm(const QString &workflowName, const SubagentState &selected,
    const QList<Section> &builtSections, const AppLocalizations &texts)
{
    QList<FieldError> errors;
    if (const auto message = validateWorkflowName(workflowName))
        errors.append({ QString::fromLatin1(Field::workflowName), *message });
    for (Section section : builtSections)
        errors.append(validateSection(selected, section, texts));
    return errors;
}

} // namespace TaskEditRules
