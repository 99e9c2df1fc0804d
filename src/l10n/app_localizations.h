#pragma once

#include <QList>
#include <QLocale>
#include <QString>

class AppLocalizationsDelegate;

// The texts of the user interface, one object per language. A screen asks
// AppLocalizations::of() for its texts and uses the English text written at
// the call site when there is none (a language other than English or German).
class AppLocalizations
{
public:
    explicit AppLocalizations(QString localeName);
    virtual ~AppLocalizations();
    AppLocalizations(const AppLocalizations &) = delete;
    AppLocalizations &operator=(const AppLocalizations &) = delete;

    // "en" or "de".
    QString localeName() const { return m_localeName; }

    // The texts of the current application locale, or nullptr when its
    // language is neither English nor German.
    static const AppLocalizations *of();
    // Set by the language service whenever the interface language changes.
    static void setCurrentLocale(const QLocale &locale);
    static QLocale currentLocale();

    static const AppLocalizationsDelegate &delegate();
    // German and English, in this order.
    static QList<QLocale> supportedLocales();

    // "Settings"
    virtual QString settings() const = 0;
    // "LLM Configuration"
    virtual QString llmConfiguration() const = 0;
    // "Language"
    virtual QString language() const = 0;
    // "Show Tool Messages"
    virtual QString showToolMessages() const = 0;
    // "Display MCP tool execution messages in chat for debugging"
    virtual QString showToolMessagesDescription() const = 0;
    // "Welcome!"
    virtual QString welcome() const = 0;
    // "How to use this tool:"
    virtual QString howToUseThisTool() const = 0;
    // "Enter your prompt"
    virtual QString enterYourPrompt() const = 0;
    // "Type your question or request in the input field at the bottom"
    virtual QString enterYourPromptDescription() const = 0;
    // "Quick suggestions"
    virtual QString quickSuggestions() const = 0;
    // "Click the \"Suggestions & Tools\" button in the toolbar for ready-to-use prompts"
    virtual QString quickSuggestionsDescription() const = 0;
    // "Multi-step workflows"
    virtual QString multiStepWorkflows() const = 0;
    // "Use line breaks to create multi-step instructions"
    virtual QString multiStepWorkflowsDescription() const = 0;
    // "Workflows"
    virtual QString workflows() const = 0;
    // "Access workflows from the menu to automate recurring AI tasks"
    virtual QString workflowsDescription() const = 0;
    // "Got it!"
    virtual QString gotIt() const = 0;
    // "Delete Workflow"
    virtual QString deleteWorkflow() const = 0;
    // "Cancel"
    virtual QString cancel() const = 0;
    // "Delete"
    virtual QString deleteLabel() const = 0;
    // "Trace / Debug Logs" (button tooltip)
    virtual QString traceDebugLogsTooltip() const = 0;
    // "Trace / Debug Logs" (menu entry and log viewer title)
    virtual QString traceDebugLogs() const = 0;
    // "Logout"
    virtual QString logout() const = 0;
    // "Are you sure you want to logout?"
    virtual QString logoutConfirmation() const = 0;
    // "Theme"
    virtual QString theme() const = 0;
    // "Debug"
    virtual QString debug() const = 0;
    // "Connected"
    virtual QString connected() const = 0;
    // "Disconnected"
    virtual QString disconnected() const = 0;
    // "Automatically clear conversation context after each completed prompt."
    virtual QString autoClearContextTooltip() const = 0;
    // "Select Skill"
    virtual QString selectSkill() const = 0;
    // "Skills Management"
    virtual QString skillsManagement() const = 0;
    // "Add Skill"
    virtual QString addSkill() const = 0;
    // "Delete Skill"
    virtual QString deleteSkill() const = 0;
    // "Delete skill \"" + name + "\" from server?"
    virtual QString deleteSkillConfirmation(const QString &name) const = 0;
    // "Reload"
    virtual QString reload() const = 0;
    // "New Workflow"
    virtual QString newWorkflow() const = 0;
    // "No results found"
    virtual QString noResultsFound() const = 0;
    // "No workflows found"
    virtual QString noWorkflowsFound() const = 0;
    // "Create Workflow"
    virtual QString createWorkflow() const = 0;
    // "Error: " + error
    virtual QString errorMessage(const QString &error) const = 0;
    // "Retry"
    virtual QString retry() const = 0;
    // "Actions"
    virtual QString actions() const = 0;
    // "ID"
    virtual QString id() const = 0;
    // "Name"
    virtual QString name() const = 0;
    // "Updated At"
    virtual QString updatedAt() const = 0;
    // "Schedule"
    virtual QString schedule() const = 0;
    // "Status"
    virtual QString status() const = 0;
    // "Enabled"
    virtual QString enabled() const = 0;
    // "Last Run"
    virtual QString lastRun() const = 0;
    // "Search workflows..."
    virtual QString searchWorkflows() const = 0;
    // "Private only"
    virtual QString privateOnly() const = 0;
    // "All output types"
    virtual QString allOutputTypes() const = 0;
    // "Run"
    virtual QString run() const = 0;
    // "Edit"
    virtual QString edit() const = 0;
    // "Copy"
    virtual QString copy() const = 0;
    // "Disabled"
    virtual QString disabled() const = 0;
    // "Never"
    virtual QString never() const = 0;
    // "Failed to execute workflow: " + error
    virtual QString failedToExecuteWorkflow(const QString &error) const = 0;
    // "Filter"
    virtual QString filter() const = 0;
    // "Output Type"
    virtual QString outputType() const = 0;
    // "Save"
    virtual QString save() const = 0;
    // "LLM 2 (SLM/Local)"
    virtual QString llm2Title() const = 0;
    // "Optional local/SLM — run simpler prompts privately, without token costs. Falls back to LLM
    // 1 if not configured."
    virtual QString llm2Description() const = 0;
    // "LLM Provider"
    virtual QString llmProvider() const = 0;
    // "Model (type custom name or select from list)"
    virtual QString modelSelectionHint() const = 0;
    // "Get API Key"
    virtual QString getApiKey() const = 0;
    // "API Key Information"
    virtual QString apiKeyInformation() const = 0;
    // "Advanced Settings"
    virtual QString advancedSettings() const = 0;
    // "Configure temperature and max tokens"
    virtual QString advancedSettingsDescription() const = 0;
    // "Auto Reset Context"
    virtual QString autoResetContext() const = 0;
    // "Clear conversation context automatically after the final response of each prompt."
    virtual QString autoResetContextDescription() const = 0;
    // "Skill Wizard Editor"
    virtual QString skillWizardEditor() const = 0;
    // "Import .md"
    virtual QString importMd() const = 0;
    // "Skill Name"
    virtual QString skillName() const = 0;
    // "Enter skill name..."
    virtual QString enterSkillName() const = 0;
    // "Your goal"
    virtual QString yourGoal() const = 0;
    // "Describe what you want the skill to accomplish (e.g. analyze data, generate HTML chart)..."
    virtual QString yourGoalHint() const = 0;
    // "Skill Content"
    virtual QString skillContent() const = 0;
    // "The skill content appears here. You can edit it manually."
    virtual QString skillContentHint() const = 0;
    // "Generate Skill"
    virtual QString generateSkill() const = 0;
    // "Generating Skill..."
    virtual QString generatingSkill() const = 0;
    // "Required tools (" + selected + "/" + total + ")"
    virtual QString requiredTools(int selected, int total) const = 0;
    // "All MCP tools enabled"
    virtual QString allMcpToolsEnabled() const = 0;
    // count + " tool(s) selected"
    virtual QString toolsSelected(int count) const = 0;
    // "No MCP tools enabled"
    virtual QString noMcpToolsEnabled() const = 0;
    // "Schedule Hint"
    virtual QString scheduleHint() const = 0;
    // "Yes"
    virtual QString yes() const = 0;
    // "No"
    virtual QString no() const = 0;
    // "Workflow Details"
    virtual QString workflowDetails() const = 0;
    // "Execute After Created"
    virtual QString executeAfterCreated() const = 0;
    // "Add Execution Log to Output"
    virtual QString addExecutionLogToOutput() const = 0;
    // "Zip Output Files"
    virtual QString zipOutputFiles() const = 0;
    // "Email Recipients *"
    virtual QString emailRecipients() const = 0;
    // "Email Subject *"
    virtual QString emailSubject() const = 0;
    // "Email On Demand"
    virtual QString emailOnDemand() const = 0;
    // "Email Condition"
    virtual QString emailCondition() const = 0;
    // "Email Status"
    virtual QString emailStatus() const = 0;
    // "Errors"
    virtual QString errors() const = 0;
    // "Total Steps"
    virtual QString totalSteps() const = 0;
    // "Current Step"
    virtual QString currentStep() const = 0;
    // "Created At"
    virtual QString createdAt() const = 0;
    // "Next Run"
    virtual QString nextRun() const = 0;
    // "Output User"
    virtual QString outputUser() const = 0;
    // "Output Raw"
    virtual QString outputRaw() const = 0;
    // "Download All"
    virtual QString downloadAll() const = 0;
    // "Could not open: " + target
    virtual QString couldNotOpen(const QString &target) const = 0;
    // "Output Files"
    virtual QString outputFiles() const = 0;
    // "Private"
    virtual QString privateLabel() const = 0;
    // "Prompt"
    virtual QString prompt() const = 0;
    // "Email"
    virtual QString email() const = 0;
    // "File"
    virtual QString file() const = 0;
    // "Schedule (Cron) *"
    virtual QString scheduleCron() const = 0;
    // "Schedule is ignored for dependent agents"
    virtual QString scheduleIgnoredForDependentAgents() const = 0;
    // "Model"
    virtual QString model() const = 0;

private:
    QString m_localeName;
};

class AppLocalizationsEn final : public AppLocalizations
{
public:
    AppLocalizationsEn();

    QString settings() const override;
    QString llmConfiguration() const override;
    QString language() const override;
    QString showToolMessages() const override;
    QString showToolMessagesDescription() const override;
    QString welcome() const override;
    QString howToUseThisTool() const override;
    QString enterYourPrompt() const override;
    QString enterYourPromptDescription() const override;
    QString quickSuggestions() const override;
    QString quickSuggestionsDescription() const override;
    QString multiStepWorkflows() const override;
    QString multiStepWorkflowsDescription() const override;
    QString workflows() const override;
    QString workflowsDescription() const override;
    QString gotIt() const override;
    QString deleteWorkflow() const override;
    QString cancel() const override;
    QString deleteLabel() const override;
    QString traceDebugLogsTooltip() const override;
    QString traceDebugLogs() const override;
    QString logout() const override;
    QString logoutConfirmation() const override;
    QString theme() const override;
    QString debug() const override;
    QString connected() const override;
    QString disconnected() const override;
    QString autoClearContextTooltip() const override;
    QString selectSkill() const override;
    QString skillsManagement() const override;
    QString addSkill() const override;
    QString deleteSkill() const override;
    QString deleteSkillConfirmation(const QString &name) const override;
    QString reload() const override;
    QString newWorkflow() const override;
    QString noResultsFound() const override;
    QString noWorkflowsFound() const override;
    QString createWorkflow() const override;
    QString errorMessage(const QString &error) const override;
    QString retry() const override;
    QString actions() const override;
    QString id() const override;
    QString name() const override;
    QString updatedAt() const override;
    QString schedule() const override;
    QString status() const override;
    QString enabled() const override;
    QString lastRun() const override;
    QString searchWorkflows() const override;
    QString privateOnly() const override;
    QString allOutputTypes() const override;
    QString run() const override;
    QString edit() const override;
    QString copy() const override;
    QString disabled() const override;
    QString never() const override;
    QString failedToExecuteWorkflow(const QString &error) const override;
    QString filter() const override;
    QString outputType() const override;
    QString save() const override;
    QString llm2Title() const override;
    QString llm2Description() const override;
    QString llmProvider() const override;
    QString modelSelectionHint() const override;
    QString getApiKey() const override;
    QString apiKeyInformation() const override;
    QString advancedSettings() const override;
    QString advancedSettingsDescription() const override;
    QString autoResetContext() const override;
    QString autoResetContextDescription() const override;
    QString skillWizardEditor() const override;
    QString importMd() const override;
    QString skillName() const override;
    QString enterSkillName() const override;
    QString yourGoal() const override;
    QString yourGoalHint() const override;
    QString skillContent() const override;
    QString skillContentHint() const override;
    QString generateSkill() const override;
    QString generatingSkill() const override;
    QString requiredTools(int selected, int total) const override;
    QString allMcpToolsEnabled() const override;
    QString toolsSelected(int count) const override;
    QString noMcpToolsEnabled() const override;
    QString scheduleHint() const override;
    QString yes() const override;
    QString no() const override;
    QString workflowDetails() const override;
    QString executeAfterCreated() const override;
    QString addExecutionLogToOutput() const override;
    QString zipOutputFiles() const override;
    QString emailRecipients() const override;
    QString emailSubject() const override;
    QString emailOnDemand() const override;
    QString emailCondition() const override;
    QString emailStatus() const override;
    QString errors() const override;
    QString totalSteps() const override;
    QString currentStep() const override;
    QString createdAt() const override;
    QString nextRun() const override;
    QString outputUser() const override;
    QString outputRaw() const override;
    QString downloadAll() const override;
    QString couldNotOpen(const QString &target) const override;
    QString outputFiles() const override;
    QString privateLabel() const override;
    QString prompt() const override;
    QString email() const override;
    QString file() const override;
    QString scheduleCron() const override;
    QString scheduleIgnoredForDependentAgents() const override;
    QString model() const override;
};

class AppLocalizationsDe final : public AppLocalizations
{
public:
    AppLocalizationsDe();

    QString settings() const override;
    QString llmConfiguration() const override;
    QString language() const override;
    QString showToolMessages() const override;
    QString showToolMessagesDescription() const override;
    QString welcome() const override;
    QString howToUseThisTool() const override;
    QString enterYourPrompt() const override;
    QString enterYourPromptDescription() const override;
    QString quickSuggestions() const override;
    QString quickSuggestionsDescription() const override;
    QString multiStepWorkflows() const override;
    QString multiStepWorkflowsDescription() const override;
    QString workflows() const override;
    QString workflowsDescription() const override;
    QString gotIt() const override;
    QString deleteWorkflow() const override;
    QString cancel() const override;
    QString deleteLabel() const override;
    QString traceDebugLogsTooltip() const override;
    QString traceDebugLogs() const override;
    QString logout() const override;
    QString logoutConfirmation() const override;
    QString theme() const override;
    QString debug() const override;
    QString connected() const override;
    QString disconnected() const override;
    QString autoClearContextTooltip() const override;
    QString selectSkill() const override;
    QString skillsManagement() const override;
    QString addSkill() const override;
    QString deleteSkill() const override;
    QString deleteSkillConfirmation(const QString &name) const override;
    QString reload() const override;
    QString newWorkflow() const override;
    QString noResultsFound() const override;
    QString noWorkflowsFound() const override;
    QString createWorkflow() const override;
    QString errorMessage(const QString &error) const override;
    QString retry() const override;
    QString actions() const override;
    QString id() const override;
    QString name() const override;
    QString updatedAt() const override;
    QString schedule() const override;
    QString status() const override;
    QString enabled() const override;
    QString lastRun() const override;
    QString searchWorkflows() const override;
    QString privateOnly() const override;
    QString allOutputTypes() const override;
    QString run() const override;
    QString edit() const override;
    QString copy() const override;
    QString disabled() const override;
    QString never() const override;
    QString failedToExecuteWorkflow(const QString &error) const override;
    QString filter() const override;
    QString outputType() const override;
    QString save() const override;
    QString llm2Title() const override;
    QString llm2Description() const override;
    QString llmProvider() const override;
    QString modelSelectionHint() const override;
    QString getApiKey() const override;
    QString apiKeyInformation() const override;
    QString advancedSettings() const override;
    QString advancedSettingsDescription() const override;
    QString autoResetContext() const override;
    QString autoResetContextDescription() const override;
    QString skillWizardEditor() const override;
    QString importMd() const override;
    QString skillName() const override;
    QString enterSkillName() const override;
    QString yourGoal() const override;
    QString yourGoalHint() const override;
    QString skillContent() const override;
    QString skillContentHint() const override;
    QString generateSkill() const override;
    QString generatingSkill() const override;
    QString requiredTools(int selected, int total) const override;
    QString allMcpToolsEnabled() const override;
    QString toolsSelected(int count) const override;
    QString noMcpToolsEnabled() const override;
    QString scheduleHint() const override;
    QString yes() const override;
    QString no() const override;
    QString workflowDetails() const override;
    QString executeAfterCreated() const override;
    QString addExecutionLogToOutput() const override;
    QString zipOutputFiles() const override;
    QString emailRecipients() const override;
    QString emailSubject() const override;
    QString emailOnDemand() const override;
    QString emailCondition() const override;
    QString emailStatus() const override;
    QString errors() const override;
    QString totalSteps() const override;
    QString currentStep() const override;
    QString createdAt() const override;
    QString nextRun() const override;
    QString outputUser() const override;
    QString outputRaw() const override;
    QString downloadAll() const override;
    QString couldNotOpen(const QString &target) const override;
    QString outputFiles() const override;
    QString privateLabel() const override;
    QString prompt() const override;
    QString email() const override;
    QString file() const override;
    QString scheduleCron() const override;
    QString scheduleIgnoredForDependentAgents() const override;
    QString model() const override;
};

// German texts for "de", English texts for "en". Any other language is a
// programming error (the delegate never asks for one): throws
// std::invalid_argument naming the locale.
const AppLocalizations &lookupAppLocalizations(const QLocale &locale);

// Hands the toolkit the texts object of a locale.
class AppLocalizationsDelegate
{
public:
    // True when the locale's language is German or English; the country does
    // not matter.
    bool isSupported(const QLocale &locale) const;
    // The texts are constant objects, so loading completes at once.
    const AppLocalizations &load(const QLocale &locale) const
    {
        return lookupAppLocalizations(locale);
    }
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};
