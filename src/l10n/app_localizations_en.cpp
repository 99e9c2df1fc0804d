// English texts of the user interface.
#include "l10n/app_localizations.h"

// Supplies the English wording for the interface, with a constructor that passes the language code
// "en" to the AppLocalizations base. Callers ask for one text at a time and get a QString by
// value; nothing is cached or changed between calls, so no call order matters. Fixed texts come
// straight from literals, while messages with parameters are assembled on each call from English
// fragments and the caller's values. Its methods match those of AppLocalizationsDe by name and
// parameters, so a text added to or removed from one class needs the same step in the other.
AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(QStringLiteral("en"))
{
}

QString AppLocalizationsEn::settings() const
{
    // Headings and labels here mostly use title case, while full sentences and hints use sentence
    // case.
    return QStringLiteral("Settings");
}

QString AppLocalizationsEn::llmConfiguration() const
{
    return QStringLiteral("LLM Configuration");
}

QString AppLocalizationsEn::language() const
{
    return QStringLiteral("Language");
}

QString AppLocalizationsEn::showToolMessages() const
{
    return QStringLiteral("Show Tool Messages");
}

QString AppLocalizationsEn::showToolMessagesDescription() const
{
    return QStringLiteral("Display MCP tool execution messages in chat for debugging");
}

QString AppLocalizationsEn::welcome() const
{
    return QStringLiteral("Welcome!");
}

QString AppLocalizationsEn::howToUseThisTool() const
{
    return QStringLiteral("How to use this tool:");
}

QString AppLocalizationsEn::enterYourPrompt() const
{
    return QStringLiteral("Enter your prompt");
}

QString AppLocalizationsEn::enterYourPromptDescription() const
{
    return QStringLiteral("Type your question or request in the input field at the bottom");
}

QString AppLocalizationsEn::quickSuggestions() const
{
    return QStringLiteral("Quick suggestions");
}

QString AppLocalizationsEn::quickSuggestionsDescription() const
{
    // Adjacent literals merge into one string before the program runs, so the space after "for" is
    // what keeps it apart from "ready-to-use". The quoted button name is a copy inside the
    // sentence and must be edited by hand if the button is renamed.
    return QStringLiteral("Click the \"Suggestions & Tools\" button in the toolbar for "
                          "ready-to-use prompts");
}

QString AppLocalizationsEn::multiStepWorkflows() const
{
    return QStringLiteral("Multi-step workflows");
}

QString AppLocalizationsEn::multiStepWorkflowsDescription() const
{
    // Tells the user that line breaks separate steps. This is wording only, so it has to stay in
    // line with however prompts are actually split.
    return QStringLiteral("Use line breaks to create multi-step instructions");
}

QString AppLocalizationsEn::workflows() const
{
    return QStringLiteral("Workflows");
}

QString AppLocalizationsEn::workflowsDescription() const
{
    return QStringLiteral("Access workflows from the menu to automate recurring AI tasks");
}

QString AppLocalizationsEn::gotIt() const
{
    return QStringLiteral("Got it!");
}

QString AppLocalizationsEn::deleteWorkflow() const
{
    return QStringLiteral("Delete Workflow");
}

QString AppLocalizationsEn::cancel() const
{
    return QStringLiteral("Cancel");
}

// Named with a suffix because a method cannot be called delete in C++. It returns the verb alone,
// for places where the object is already clear.
QString AppLocalizationsEn::deleteLabel() const
{
    return QStringLiteral("Delete");
}

QString AppLocalizationsEn::traceDebugLogsTooltip() const
{
    // Same words as traceDebugLogs, but kept as its own method because the German tooltip differs
    // from the German label. Merging the two would lose that difference.
    return QStringLiteral("Trace / Debug Logs");
}

QString AppLocalizationsEn::traceDebugLogs() const
{
    return QStringLiteral("Trace / Debug Logs");
}

QString AppLocalizationsEn::logout() const
{
    return QStringLiteral("Logout");
}

QString AppLocalizationsEn::logoutConfirmation() const
{
    // Phrased as a complete question, so it can be answered with yes or no without further text
    // around it.
    return QStringLiteral("Are you sure you want to logout?");
}

QString AppLocalizationsEn::theme() const
{
    return QStringLiteral("Theme");
}

QString AppLocalizationsEn::debug() const
{
    return QStringLiteral("Debug");
}

QString AppLocalizationsEn::connected() const
{
    return QStringLiteral("Connected");
}

QString AppLocalizationsEn::disconnected() const
{
    return QStringLiteral("Disconnected");
}

QString AppLocalizationsEn::autoClearContextTooltip() const
{
    // Says when the context is cleared, as autoResetContextDescription also does. Both texts
    // should be changed together so that they do not describe different moments.
    return QStringLiteral("Automatically clear conversation context after each completed prompt.");
}

QString AppLocalizationsEn::selectSkill() const
{
    return QStringLiteral("Select Skill");
}

QString AppLocalizationsEn::skillsManagement() const
{
    return QStringLiteral("Skills Management");
}

QString AppLocalizationsEn::addSkill() const
{
    return QStringLiteral("Add Skill");
}

QString AppLocalizationsEn::deleteSkill() const
{
    return QStringLiteral("Delete Skill");
}

// The whole sentence is built inside the language class because the name sits at a different place
// in each language. Here the verb comes first: the name Report gives: Delete skill "Report" from
// server?
QString AppLocalizationsEn::deleteSkillConfirmation(const QString &name) const
{
    // The backslashes only escape the quotation marks for the compiler and do not appear in the
    // result. The name is inserted without trimming or checking, so an empty one gives two quotes
    // in a row.
    return QStringLiteral("Delete skill \"") + name + QStringLiteral("\" from server?");
}

QString AppLocalizationsEn::reload() const
{
    return QStringLiteral("Reload");
}

QString AppLocalizationsEn::newWorkflow() const
{
    return QStringLiteral("New Workflow");
}

QString AppLocalizationsEn::noResultsFound() const
{
    return QStringLiteral("No results found");
}

QString AppLocalizationsEn::noWorkflowsFound() const
{
    // Names workflows explicitly, whereas noResultsFound fits any kind of search.
    return QStringLiteral("No workflows found");
}

QString AppLocalizationsEn::createWorkflow() const
{
    return QStringLiteral("Create Workflow");
}

// Adds the prefix to an error text that is passed through untranslated. "Timeout" becomes "Error:
// Timeout", and a message in another language would stay in that language.
QString AppLocalizationsEn::errorMessage(const QString &error) const
{
    return QStringLiteral("Error: ") + error;
}

QString AppLocalizationsEn::retry() const
{
    return QStringLiteral("Retry");
}

QString AppLocalizationsEn::actions() const
{
    return QStringLiteral("Actions");
}

QString AppLocalizationsEn::id() const
{
    return QStringLiteral("ID");
}

QString AppLocalizationsEn::name() const
{
    return QStringLiteral("Name");
}

QString AppLocalizationsEn::updatedAt() const
{
    return QStringLiteral("Updated At");
}

QString AppLocalizationsEn::schedule() const
{
    return QStringLiteral("Schedule");
}

QString AppLocalizationsEn::status() const
{
    return QStringLiteral("Status");
}

QString AppLocalizationsEn::enabled() const
{
    // Describes a state, not a command, and pairs with "Disabled". A button that switches
    // something on would need a text of its own.
    return QStringLiteral("Enabled");
}

QString AppLocalizationsEn::lastRun() const
{
    return QStringLiteral("Last Run");
}

QString AppLocalizationsEn::searchWorkflows() const
{
    // Three plain dots end the hint, matching enterSkillName and generatingSkill.
    return QStringLiteral("Search workflows...");
}

QString AppLocalizationsEn::privateOnly() const
{
    return QStringLiteral("Private only");
}

QString AppLocalizationsEn::allOutputTypes() const
{
    return QStringLiteral("All output types");
}

QString AppLocalizationsEn::run() const
{
    return QStringLiteral("Run");
}

QString AppLocalizationsEn::edit() const
{
    return QStringLiteral("Edit");
}

QString AppLocalizationsEn::copy() const
{
    return QStringLiteral("Copy");
}

QString AppLocalizationsEn::disabled() const
{
    return QStringLiteral("Disabled");
}

QString AppLocalizationsEn::never() const
{
    return QStringLiteral("Never");
}

// Builds a complete message with its own introduction, so it does not need errorMessage around it.
// Wrapping it would give "Error: Failed to execute workflow: ...".
QString AppLocalizationsEn::failedToExecuteWorkflow(const QString &error) const
{
    // The space after the colon is inside the literal; without it the error text would follow
    // directly on the colon.
    return QStringLiteral("Failed to execute workflow: ") + error;
}

QString AppLocalizationsEn::filter() const
{
    return QStringLiteral("Filter");
}

QString AppLocalizationsEn::outputType() const
{
    return QStringLiteral("Output Type");
}

QString AppLocalizationsEn::save() const
{
    return QStringLiteral("Save");
}

QString AppLocalizationsEn::llm2Title() const
{
    return QStringLiteral("LLM 2 (SLM/Local)");
}

QString AppLocalizationsEn::llm2Description() const
{
    // The long dash is not an ASCII character, so this literal depends on the source encoding
    // being read correctly. The space after "token" joins the pieces properly. The promised
    // fallback to LLM 1 is a statement to the user, with no logic behind it in this method.
    return QStringLiteral("Optional local/SLM — run simpler prompts privately, without token "
                          "costs. Falls back to LLM 1 if not configured.");
}

QString AppLocalizationsEn::llmProvider() const
{
    return QStringLiteral("LLM Provider");
}

QString AppLocalizationsEn::modelSelectionHint() const
{
    // Mentions both typing and choosing, so the hint suits an input that allows free text as well
    // as a list.
    return QStringLiteral("Model (type custom name or select from list)");
}

QString AppLocalizationsEn::getApiKey() const
{
    return QStringLiteral("Get API Key");
}

QString AppLocalizationsEn::apiKeyInformation() const
{
    return QStringLiteral("API Key Information");
}

QString AppLocalizationsEn::advancedSettings() const
{
    return QStringLiteral("Advanced Settings");
}

QString AppLocalizationsEn::advancedSettingsDescription() const
{
    // Lists temperature and max tokens by name and must be extended by hand if the advanced
    // options grow.
    return QStringLiteral("Configure temperature and max tokens");
}

QString AppLocalizationsEn::autoResetContext() const
{
    return QStringLiteral("Auto Reset Context");
}

QString AppLocalizationsEn::autoResetContextDescription() const
{
    // The space after "response" is the only separator between the two joined pieces.
    return QStringLiteral("Clear conversation context automatically after the final response "
                          "of each prompt.");
}

QString AppLocalizationsEn::skillWizardEditor() const
{
    return QStringLiteral("Skill Wizard Editor");
}

QString AppLocalizationsEn::importMd() const
{
    return QStringLiteral("Import .md");
}

QString AppLocalizationsEn::skillName() const
{
    return QStringLiteral("Skill Name");
}

QString AppLocalizationsEn::enterSkillName() const
{
    return QStringLiteral("Enter skill name...");
}

QString AppLocalizationsEn::yourGoal() const
{
    return QStringLiteral("Your goal");
}

QString AppLocalizationsEn::yourGoalHint() const
{
    // The first piece ends in a comma and a space, which continues the list of examples in the
    // second. Dropping the space would run "data," and "generate" together.
    return QStringLiteral("Describe what you want the skill to accomplish (e.g. analyze data, "
                          "generate HTML chart)...");
}

QString AppLocalizationsEn::skillContent() const
{
    return QStringLiteral("Skill Content");
}

QString AppLocalizationsEn::skillContentHint() const
{
    return QStringLiteral("The skill content appears here. You can edit it manually.");
}

QString AppLocalizationsEn::generateSkill() const
{
    return QStringLiteral("Generate Skill");
}

QString AppLocalizationsEn::generatingSkill() const
{
    return QStringLiteral("Generating Skill...");
}

// Both parameters are int, so the compiler cannot notice a swapped order: selected comes first,
// then total. Values 3 and 8 produce "Required tools (3/8)".
QString AppLocalizationsEn::requiredTools(int selected, int total) const
{
    // Each number is converted explicitly, since the result is text. No limit is applied, so a
    // selected count above the total would be shown as given.
    return QStringLiteral("Required tools (")
           + QString::number(selected)
           + QStringLiteral("/")
           + QString::number(total)
           + QStringLiteral(")");
}

QString AppLocalizationsEn::allMcpToolsEnabled() const
{
    // Returned regardless of any actual tool state; deciding between this text, noMcpToolsEnabled
    // and toolsSelected is up to the caller.
    return QStringLiteral("All MCP tools enabled");
}

QString AppLocalizationsEn::toolsSelected(int count) const
{
    // The form "tool(s)" covers singular and plural without a branch: 1 gives "1 tool(s) selected"
    // and 4 gives "4 tool(s) selected". The leading space in the literal separates the number from
    // the word.
    return QString::number(count) + QStringLiteral(" tool(s) selected");
}

QString AppLocalizationsEn::noMcpToolsEnabled() const
{
    return QStringLiteral("No MCP tools enabled");
}

QString AppLocalizationsEn::scheduleHint() const
{
    return QStringLiteral("Schedule Hint");
}

QString AppLocalizationsEn::yes() const
{
    return QStringLiteral("Yes");
}

QString AppLocalizationsEn::no() const
{
    return QStringLiteral("No");
}

QString AppLocalizationsEn::workflowDetails() const
{
    return QStringLiteral("Workflow Details");
}

QString AppLocalizationsEn::executeAfterCreated() const
{
    return QStringLiteral("Execute After Created");
}

QString AppLocalizationsEn::addExecutionLogToOutput() const
{
    return QStringLiteral("Add Execution Log to Output");
}

QString AppLocalizationsEn::zipOutputFiles() const
{
    return QStringLiteral("Zip Output Files");
}

QString AppLocalizationsEn::emailRecipients() const
{
    // The asterisk belongs to the label itself, so code that compares or reuses this text gets it
    // too. emailCondition and emailStatus have none.
    return QStringLiteral("Email Recipients *");
}

QString AppLocalizationsEn::emailSubject() const
{
    return QStringLiteral("Email Subject *");
}

QString AppLocalizationsEn::emailOnDemand() const
{
    return QStringLiteral("Email On Demand");
}

QString AppLocalizationsEn::emailCondition() const
{
    return QStringLiteral("Email Condition");
}

QString AppLocalizationsEn::emailStatus() const
{
    return QStringLiteral("Email Status");
}

QString AppLocalizationsEn::errors() const
{
    return QStringLiteral("Errors");
}

QString AppLocalizationsEn::totalSteps() const
{
    return QStringLiteral("Total Steps");
}

QString AppLocalizationsEn::currentStep() const
{
    return QStringLiteral("Current Step");
}

QString AppLocalizationsEn::createdAt() const
{
    // Matches the form of "Updated At", so the two time labels read alike side by side.
    return QStringLiteral("Created At");
}

QString AppLocalizationsEn::nextRun() const
{
    return QStringLiteral("Next Run");
}

QString AppLocalizationsEn::outputUser() const
{
    return QStringLiteral("Output User");
}

QString AppLocalizationsEn::outputRaw() const
{
    return QStringLiteral("Output Raw");
}

QString AppLocalizationsEn::downloadAll() const
{
    return QStringLiteral("Download All");
}

// Accepts whatever text identifies the thing that failed to open and appends it as it stands. The
// target "report.pdf" yields "Could not open: report.pdf".
QString AppLocalizationsEn::couldNotOpen(const QString &target) const
{
    return QStringLiteral("Could not open: ") + target;
}

QString AppLocalizationsEn::outputFiles() const
{
    return QStringLiteral("Output Files");
}

// The suffix avoids the C++ keyword private. It is a plain state label, while privateOnly
// expresses a restriction.
QString AppLocalizationsEn::privateLabel() const
{
    return QStringLiteral("Private");
}

QString AppLocalizationsEn::prompt() const
{
    return QStringLiteral("Prompt");
}

QString AppLocalizationsEn::email() const
{
    return QStringLiteral("Email");
}

QString AppLocalizationsEn::file() const
{
    return QStringLiteral("File");
}

QString AppLocalizationsEn::scheduleCron() const
{
    // Adds the expected format and an asterisk to the word that schedule returns on its own, so
    // replacing one with the other would drop information.
    return QStringLiteral("Schedule (Cron) *");
}

QString AppLocalizationsEn::scheduleIgnoredForDependentAgents() const
{
    // Informs the user that the schedule has no effect for dependent agents. The rule itself is
    // not applied here, so the sentence must be kept in step with it.
    return QStringLiteral("Schedule is ignored for dependent agents");
}

QString AppLocalizationsEn::model() const
{
    return QStringLiteral("Model");
}
