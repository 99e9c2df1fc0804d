// English texts of the user interface.
#include "core/app_localizations.h"

// Supplies the English wording for the same set of texts as the German class, under the same
// method names and in the same order. The constructor passes "en" to the base class, and no method
// here reads or changes any member, so calls can come in any order and give the same result for
// the same arguments. Fixed texts come from one-line macro entries; those with a name, count or
// error detail are hand-written methods that join the argument to literals. A new text needs a
// header declaration and an entry in both languages.
AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(QStringLiteral("en"))
{
}

// One line a text without arguments; the header lists the names.
#define L10N_TEXT(name, text)                                                                                \
    QString AppLocalizationsEn::name() const { return QStringLiteral(text); }

// An entry such as settings expands to a const method that returns its literal, with the string
// data prepared at compile time. The tooltip and the label for the trace logs read the same in
// English but stay two entries, because the German wording differs between them. Merging them here
// would break the match between the two languages.
L10N_TEXT(settings, "Settings")
L10N_TEXT(llmConfiguration, "LLM Configuration")
L10N_TEXT(language, "Language")
L10N_TEXT(showToolMessages, "Show Tool Messages")
L10N_TEXT(showToolMessagesDescription, "Display MCP tool execution messages in chat for debugging")
L10N_TEXT(welcome, "Welcome!")
L10N_TEXT(howToUseThisTool, "How to use this tool:")
L10N_TEXT(enterYourPrompt, "Enter your prompt")
L10N_TEXT(enterYourPromptDescription, "Type your question or request in the input field at the bottom")
L10N_TEXT(quickSuggestions, "Quick suggestions")
L10N_TEXT(quickSuggestionsDescription,
    "Click the \"Suggestions & Tools\" button in the toolbar for "
    "ready-to-use prompts")
L10N_TEXT(multiStepWorkflows, "Multi-step workflows")
L10N_TEXT(multiStepWorkflowsDescription, "Use line breaks to create multi-step instructions")
L10N_TEXT(workflows, "Workflows")
L10N_TEXT(workflowsDescription, "Access workflows from the menu to automate recurring AI tasks")
L10N_TEXT(gotIt, "Got it!")
L10N_TEXT(deleteWorkflow, "Delete Workflow")
L10N_TEXT(cancel, "Cancel")
L10N_TEXT(deleteLabel, "Delete")
L10N_TEXT(traceDebugLogsTooltip, "Trace / Debug Logs")
L10N_TEXT(traceDebugLogs, "Trace / Debug Logs")
L10N_TEXT(logout, "Logout")
L10N_TEXT(logoutConfirmation, "Are you sure you want to logout?")
L10N_TEXT(logoutClearsConversation, "The conversation will be cleared.")
L10N_TEXT(theme, "Theme")
L10N_TEXT(debug, "Debug")
L10N_TEXT(connected, "Connected")
L10N_TEXT(disconnected, "Disconnected")
L10N_TEXT(autoClearContextTooltip, "Automatically clear conversation context after each completed prompt.")
L10N_TEXT(selectSkill, "Select Skill")
L10N_TEXT(skillsManagement, "Skills Management")
L10N_TEXT(agentSkills, "Agent Skills")
L10N_TEXT(addSkill, "Add Skill")
L10N_TEXT(deleteSkill, "Delete Skill")

QString AppLocalizationsEn::deleteSkillConfirmation(const QString &name) const
{
    // Word order differs between the languages, which is why the whole sentence is built here and
    // not by the caller. "Report" gives: Delete skill "Report" from server?
    return QStringLiteral("Delete skill \"") + name + QStringLiteral("\" from server?");
}

// noResultsFound is worded for any kind of search, while noWorkflowsFound names what is missing.
// Neither takes the search term, so a caller that wants to show it must add it separately.
L10N_TEXT(reload, "Reload")
L10N_TEXT(newWorkflow, "New Workflow")
L10N_TEXT(noResultsFound, "No results found")
L10N_TEXT(noWorkflowsFound, "No workflows found")
L10N_TEXT(createWorkflow, "Create Workflow")

QString AppLocalizationsEn::errorMessage(const QString &error) const
{
    // Joining with + copies the detail as it is, so percent signs such as in "50%1" stay
    // untouched. No placeholder is looked for in this text.
    return QStringLiteral("Error: ") + error;
}

// Several of these are single words that may be shown in different places. Changing one, such as
// enabled or never, changes it wherever that method is called, so look up its callers first.
L10N_TEXT(retry, "Retry")
L10N_TEXT(actions, "Actions")
L10N_TEXT(id, "ID")
L10N_TEXT(name, "Name")
L10N_TEXT(updatedAt, "Updated At")
L10N_TEXT(schedule, "Schedule")
L10N_TEXT(status, "Status")
L10N_TEXT(enabled, "Enabled")
L10N_TEXT(lastRun, "Last Run")
L10N_TEXT(searchWorkflows, "Search workflows...")
L10N_TEXT(privateOnly, "Private only")
L10N_TEXT(allOutputTypes, "All output types")
L10N_TEXT(run, "Run")
L10N_TEXT(edit, "Edit")
L10N_TEXT(copy, "Copy")
L10N_TEXT(disabled, "Disabled")
L10N_TEXT(never, "Never")

QString AppLocalizationsEn::failedToExecuteWorkflow(const QString &error) const
{
    // The text is a whole sentence start with its own colon and does not go through errorMessage.
    // With the detail "timeout" it reads "Failed to execute workflow: timeout".
    return QStringLiteral("Failed to execute workflow: ") + error;
}

// Where a text spans several literals, the space at the end of a piece is the only gap between the
// words: "without token " and "costs." join to "without token costs." The fallback to LLM 1 is a
// statement to the user about behaviour, so it must be reworded if that behaviour changes.
L10N_TEXT(filter, "Filter")
L10N_TEXT(outputType, "Output Type")
L10N_TEXT(save, "Save")
L10N_TEXT(llm2Title, "LLM 2 (SLM/Local)")
L10N_TEXT(llm2Description,
    "Optional local/SLM — run simpler prompts privately, without token "
    "costs. Falls back to LLM 1 if not configured.")
L10N_TEXT(llmProvider, "LLM Provider")
L10N_TEXT(modelSelectionHint, "Model (type custom name or select from list)")
L10N_TEXT(getApiKey, "Get API Key")
L10N_TEXT(apiKeyInformation, "API Key Information")
L10N_TEXT(advancedSettings, "Advanced Settings")
L10N_TEXT(advancedSettingsDescription, "Configure temperature and max tokens")
L10N_TEXT(autoResetContext, "Auto Reset Context")
L10N_TEXT(autoResetContextDescription,
    "Clear conversation context automatically after the final response "
    "of each prompt.")
L10N_TEXT(skillWizardEditor, "Skill Wizard Editor")
L10N_TEXT(importMd, "Import .md")
L10N_TEXT(skillName, "Skill Name")
L10N_TEXT(enterSkillName, "Enter skill name...")
L10N_TEXT(yourGoal, "Your goal")
L10N_TEXT(yourGoalHint,
    "Describe what you want the skill to accomplish (e.g. analyze data, "
    "generate HTML chart)...")
L10N_TEXT(skillContent, "Skill Content")
L10N_TEXT(skillContentHint, "The skill content appears here. You can edit it manually.")
L10N_TEXT(generateSkill, "Generate Skill")
L10N_TEXT(generatingSkill, "Generating Skill...")

QString AppLocalizationsEn::requiredTools(int selected, int total) const
{
    // number() turns each int into digits before joining, since adding a bare int to a QString
    // would not append its decimal form. requiredTools(0, 4) gives "Required tools (0/4)", so zero
    // needs no case of its own.
    return QStringLiteral("Required tools (") + QString::number(selected) + QStringLiteral("/")
        + QString::number(total) + QStringLiteral(")");
}

// The text claims that all tools are on but has no means of checking it. The caller has to compare
// the counts before choosing it over toolsSelected.
L10N_TEXT(allMcpToolsEnabled, "All MCP tools enabled")

QString AppLocalizationsEn::toolsSelected(int count) const
{
    // The "(s)" lets one wording serve every count, so there is no branch for the singular: 1
    // gives "1 tool(s) selected" and 4 gives "4 tool(s) selected".
    return QString::number(count) + QStringLiteral(" tool(s) selected");
}

// These headings are separate from toolCount below, which returns a number with its noun. The
// heading stays fixed while the cell text changes with the count.
L10N_TEXT(descriptionColumn, "Description")
L10N_TEXT(toolsColumn, "Tools")

QString AppLocalizationsEn::toolCount(int count) const
{
    // Only the number and the noun are returned, without "selected", which is what sets this apart
    // from toolsSelected: 6 gives "6 tools" here and "6 tool(s) selected" there.
    return QString::number(count) + QStringLiteral(" tools");
}

// The asterisks in the recipients and subject labels are ordinary characters of the text, matching
// the German entries. Dropping one here would make the same field look different depending on the
// language.
L10N_TEXT(noMcpToolsEnabled, "No MCP tools enabled")
L10N_TEXT(scheduleHint, "Schedule Hint")
L10N_TEXT(yes, "Yes")
L10N_TEXT(no, "No")
L10N_TEXT(workflowDetails, "Workflow Details")
L10N_TEXT(executeAfterCreated, "Execute After Created")
L10N_TEXT(addExecutionLogToOutput, "Add Execution Log to Output")
L10N_TEXT(zipOutputFiles, "Zip Output Files")
L10N_TEXT(emailRecipients, "Email Recipients *")
L10N_TEXT(emailSubject, "Email Subject *")
L10N_TEXT(emailOnDemand, "Email On Demand")
L10N_TEXT(emailCondition, "Email Condition")
L10N_TEXT(emailStatus, "Email Status")
L10N_TEXT(errors, "Errors")
L10N_TEXT(totalSteps, "Total Steps")
L10N_TEXT(currentStep, "Current Step")
L10N_TEXT(createdAt, "Created At")
L10N_TEXT(nextRun, "Next Run")
L10N_TEXT(outputUser, "Output User")
L10N_TEXT(outputRaw, "Output Raw")
L10N_TEXT(downloadAll, "Download All")

QString AppLocalizationsEn::couldNotOpen(const QString &target) const
{
    // Nothing about the cause is included, only what was to be opened. An empty target leaves
    // "Could not open: " with nothing behind the colon.
    return QStringLiteral("Could not open: ") + target;
}

// privateLabel and deleteLabel carry a suffix because private and delete are C++ keywords and
// cannot be method names. The displayed words are not affected by it.
L10N_TEXT(outputFiles, "Output Files")
L10N_TEXT(privateLabel, "Private")
L10N_TEXT(prompt, "Prompt")
L10N_TEXT(email, "Email")
L10N_TEXT(file, "File")
L10N_TEXT(scheduleCron, "Schedule (Cron) *")
L10N_TEXT(scheduleIgnoredForDependentAgents, "Schedule is ignored for dependent agents")
L10N_TEXT(model, "Model")

L10N_TEXT(close, "Close")
L10N_TEXT(apply, "Apply")
L10N_TEXT(workflowSchedulerServer, "Workflow Scheduler Server")
L10N_TEXT(defaultServerDovrel, "Default Server (Dovrel)")
L10N_TEXT(customServerUrl, "Custom Server URL")

QString AppLocalizationsEn::serverUrlExample(const QString &example) const
{
    // arg() replaces %1 and keeps the closing bracket behind it, so "host:8080" gives "Server URL
    // (e.g. host:8080)". A single arg() call does not scan the inserted text again, so a percent
    // sign in the example survives.
    return QStringLiteral("Server URL (e.g. %1)").arg(example);
}

// The coordinates in commonCities are repeated in the German text, where only the names and the
// heading are translated. A city added or corrected here has to be changed there as well. The \n
// before each bullet starts a new line; without it the cities would run on in one line.
L10N_TEXT(testConnection, "Test Connection")
L10N_TEXT(testingConnection, "Testing…")
L10N_TEXT(schedulerSettingsApplied, "Workflow Scheduler Server settings applied!")
L10N_TEXT(location, "Location")
L10N_TEXT(myLocation, "My Location")
L10N_TEXT(locationNotAvailable, "Location not available")
L10N_TEXT(locationSettings, "Location Settings")
L10N_TEXT(noLocation, "No Location")
L10N_TEXT(currentLocation, "Current Location")
L10N_TEXT(latitude, "Latitude")
L10N_TEXT(longitude, "Longitude")
L10N_TEXT(refreshGpsLocation, "Refresh GPS Location")
L10N_TEXT(manualOverride, "Manual Override")
L10N_TEXT(manualOverrideHint, "If GPS is inaccurate, enter coordinates manually:")
L10N_TEXT(commonCities,
    "Common cities:\n• Graz: 47.070714, 15.439504\n• Vienna: 48.2082, 16.3738\n"
    "• Vollmaren: 51.5344, 9.9323")
L10N_TEXT(saveManualLocation, "Save Manual Location")
L10N_TEXT(couldNotGetLocation, "Could not get location. Please check permissions.")
L10N_TEXT(locationRefreshed, "Location refreshed successfully")

QString AppLocalizationsEn::manualLocationSaved(const QString &latitude, const QString &longitude) const
{
    // The strings are shown as given, with no range check and no rounding, so validation has to
    // happen before this confirmation is requested. "48.2" and "16.4" give "Manual location saved:
    // 48.2, 16.4".
    return QStringLiteral("Manual location saved: ") + latitude + QStringLiteral(", ") + longitude;
}

// invalidCoordinates is about input that is not a number, coordinatesOutOfRange about numbers
// beyond the limits: "abc" calls for the first, a latitude of 95 for the second. The key names in
// sendWithKeys are translated per language, so a changed shortcut means editing both sources. The
// unread API keys text quotes the traceDebugLogs label with escaped quotes and has to follow any
// change to it.
L10N_TEXT(invalidCoordinates, "Please enter valid numbers for latitude and longitude")
L10N_TEXT(coordinatesOutOfRange, "Latitude must be between -90 and 90, longitude between -180 and 180")

L10N_TEXT(workflowEditorNotAvailable, "The workflow editor is not available yet.")
L10N_TEXT(visualBuilderNotAvailable, "The visual builder is not available yet.")
L10N_TEXT(showPrompts, "Show prompt(s)")
L10N_TEXT(editWorkflow, "Edit workflow")
L10N_TEXT(deleteWorkflowTooltip, "Delete workflow")
L10N_TEXT(showTipsAndTricks, "Show tips and tricks")
L10N_TEXT(helpCategory, "❓ Help")
L10N_TEXT(signInToYourAccount, "Sign in to your account")
L10N_TEXT(password, "Password")
L10N_TEXT(rememberMe, "Remember me")
L10N_TEXT(userGuide, "User Guide")
L10N_TEXT(signIn, "Sign In")
L10N_TEXT(enterYourEmail, "Please enter your email")
L10N_TEXT(enterValidEmail, "Please enter a valid email address")
L10N_TEXT(enterYourPassword, "Please enter your password")
L10N_TEXT(savedPasswordNotRemoved,
    "The saved password could not be removed from the credential store. It will be removed at the next "
    "start.")

L10N_TEXT(typeAMessageHint, "Type a message…  (+) adds a step")
L10N_TEXT(addACaptionHint, "Add a caption...")
L10N_TEXT(sendWithKeys, "Send (Ctrl+Enter)")
L10N_TEXT(pasteNotTaken,
    "The copied text is too large to paste: the clipboard did not hand it over in time. Save it to a file "
    "and "
    "attach the file instead.")
L10N_TEXT(savedApiKeysNotRead,
    "Saved API keys could not be read: the system's credential store did not hand them over. Its message is "
    "in \"Trace / Debug Logs\".")
L10N_TEXT(promptRequired, "Prompt is required")

#undef L10N_TEXT
