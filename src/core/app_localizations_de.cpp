// German texts of the user interface.
#include "core/app_localizations.h"

// Supplies the German wording for each text the interface asks for. The constructor hands the
// language code "de" to the base class, and from then on the object keeps no state of its own
// here: every method is const and builds its answer from a literal plus its arguments. Texts
// without arguments are one-line macro entries that expand to whole methods, while texts with
// arguments are written out by hand between them. The macro is undefined at the end, since the
// English source defines the same macro name with a different body.
AppLocalizationsDe::AppLocalizationsDe()
    : AppLocalizations(QStringLiteral("de"))
{
}

// One line a text without arguments; the header lists the names.
#define L10N_TEXT(name, text)                                                                                \
    QString AppLocalizationsDe::name() const { return QStringLiteral(text); }

// Each entry becomes a full member definition, so the first argument must match a const method
// declared in the header; a misspelt name fails to compile. The umlauts go straight into UTF-16
// literals, which means the compiler has to read this source as UTF-8. Quotes inside a text need a
// backslash, as around "Vorschläge & Werkzeuge", or the literal would end early. Commas inside the
// quotes do not split the macro arguments.
L10N_TEXT(settings, "Einstellungen")
L10N_TEXT(llmConfiguration, "LLM-Konfiguration")
L10N_TEXT(language, "Sprache")
L10N_TEXT(showToolMessages, "Tool-Nachrichten anzeigen")
L10N_TEXT(showToolMessagesDescription, "MCP-Tool-Ausführungsnachrichten im Chat zur Fehlerbehebung anzeigen")
L10N_TEXT(welcome, "Willkommen!")
L10N_TEXT(howToUseThisTool, "So verwenden Sie dieses Tool:")
L10N_TEXT(enterYourPrompt, "Geben Sie Ihre Eingabeaufforderung ein")
L10N_TEXT(enterYourPromptDescription, "Geben Sie Ihre Frage oder Anfrage in das Eingabefeld unten ein")
L10N_TEXT(quickSuggestions, "Schnellvorschläge")
L10N_TEXT(quickSuggestionsDescription,
    "Klicken Sie auf die Schaltfläche \"Vorschläge & Werkzeuge\" in der "
    "Symbolleiste für vorgefertigte Eingabeaufforderungen")
L10N_TEXT(multiStepWorkflows, "Mehrstufige Workflows")
L10N_TEXT(
    multiStepWorkflowsDescription, "Verwenden Sie Zeilenumbrüche, um mehrstufige Anweisungen zu erstellen")
L10N_TEXT(workflows, "Workflows")
L10N_TEXT(workflowsDescription,
    "Greifen Sie über das Menü auf Workflows zu, um wiederkehrende "
    "KI-Workflows zu automatisieren")
L10N_TEXT(gotIt, "Verstanden!")
L10N_TEXT(deleteWorkflow, "Workflow löschen")
L10N_TEXT(cancel, "Abbrechen")
L10N_TEXT(deleteLabel, "Löschen")
L10N_TEXT(traceDebugLogsTooltip, "Trace- / Ausführungsprotokolle anzeigen")
L10N_TEXT(traceDebugLogs, "Trace- / Ausführungsprotokolle")
L10N_TEXT(logout, "Abmelden")
L10N_TEXT(logoutConfirmation, "Sind Sie sicher, dass Sie sich abmelden möchten?")
L10N_TEXT(logoutClearsConversation, "Die Unterhaltung wird dabei gelöscht.")
L10N_TEXT(theme, "Design")
L10N_TEXT(debug, "Debug")
L10N_TEXT(connected, "Verbunden")
L10N_TEXT(disconnected, "Getrennt")
L10N_TEXT(autoClearContextTooltip, "Gesprächskontext nach jedem abgeschlossenen Prompt automatisch leeren.")
L10N_TEXT(selectSkill, "Skill auswählen")
L10N_TEXT(skillsManagement, "Skill-Verwaltung")
L10N_TEXT(agentSkills, "Agent-Skills")
L10N_TEXT(addSkill, "Skill hinzufügen")
L10N_TEXT(deleteSkill, "Skill löschen")

QString AppLocalizationsDe::deleteSkillConfirmation(const QString &name) const
{
    // The name goes between the quotes exactly as passed, with no escaping or trimming: "Bericht"
    // gives: Skill "Bericht" vom Server löschen? An empty name leaves an empty pair of quotes.
    return QStringLiteral("Skill \"") + name + QStringLiteral("\" vom Server löschen?");
}

// The position of an entry has no effect at run time. Keeping the same order as the English source
// makes it easy to compare the two lists and spot a text that exists in one language only.
L10N_TEXT(reload, "Neu laden")
L10N_TEXT(newWorkflow, "Neuer Workflow")
L10N_TEXT(noResultsFound, "Keine Ergebnisse gefunden")
L10N_TEXT(noWorkflowsFound, "Keine Workflows gefunden")
L10N_TEXT(createWorkflow, "Workflow erstellen")

QString AppLocalizationsDe::errorMessage(const QString &error) const
{
    // The detail is appended untranslated, so a message that arrives in English stays English
    // behind the German prefix. An empty detail still yields the prefix with its colon and
    // trailing space.
    return QStringLiteral("Fehler: ") + error;
}

// The entry called name works although the macro's own parameter is also called name: the
// preprocessor replaces the parameter with the argument, and the result is an ordinary method
// name().
L10N_TEXT(retry, "Wiederholen")
L10N_TEXT(actions, "Aktionen")
L10N_TEXT(id, "ID")
L10N_TEXT(name, "Name")
L10N_TEXT(updatedAt, "Aktualisiert am")
L10N_TEXT(schedule, "Zeitplan")
L10N_TEXT(status, "Status")
L10N_TEXT(enabled, "Aktiviert")
L10N_TEXT(lastRun, "Letzte Ausführung")
L10N_TEXT(searchWorkflows, "Workflows suchen...")
L10N_TEXT(privateOnly, "Nur privat")
L10N_TEXT(allOutputTypes, "Alle Ausgabetypen")
L10N_TEXT(run, "Ausführen")
L10N_TEXT(edit, "Bearbeiten")
L10N_TEXT(copy, "Kopieren")
L10N_TEXT(disabled, "Deaktiviert")
L10N_TEXT(never, "Nie")

QString AppLocalizationsDe::failedToExecuteWorkflow(const QString &error) const
{
    // This carries its own complete prefix, so pass it the bare detail. Text that already went
    // through errorMessage would read "Fehler beim Ausführen des Workflows: Fehler: ..." with two
    // prefixes.
    return QStringLiteral("Fehler beim Ausführen des Workflows: ") + error;
}

// Long texts are split into neighbouring literals, which the compiler joins without adding
// anything between them. Each piece therefore ends in the space it needs: without it, "ohne " and
// "Token-Kosten" would run together as "ohneToken-Kosten".
L10N_TEXT(filter, "Filtern")
L10N_TEXT(outputType, "Ausgabetyp")
L10N_TEXT(save, "Speichern")
L10N_TEXT(llm2Title, "LLM 2 (SLM/Lokal)")
L10N_TEXT(llm2Description,
    "Optionales lokales SLM – einfachere Anfragen privat und ohne "
    "Token-Kosten ausführen. Fällt auf LLM 1 zurück, falls nicht "
    "konfiguriert.")
L10N_TEXT(llmProvider, "LLM-Anbieter")
L10N_TEXT(modelSelectionHint, "Modell (benutzerdefinierten Namen eingeben oder aus Liste auswählen)")
L10N_TEXT(getApiKey, "API-Schlüssel abrufen")
L10N_TEXT(apiKeyInformation, "API-Schlüssel-Informationen")
L10N_TEXT(advancedSettings, "Erweiterte Einstellungen")
L10N_TEXT(advancedSettingsDescription, "Temperatur und Max. Tokens konfigurieren")
L10N_TEXT(autoResetContext, "Kontext automatisch zurücksetzen")
L10N_TEXT(autoResetContextDescription,
    "Gesprächskontext nach der finalen Antwort jedes Prompts "
    "automatisch leeren.")
L10N_TEXT(skillWizardEditor, "Skill Wizard-Editor")
L10N_TEXT(importMd, ".md importieren")
L10N_TEXT(skillName, "Skill-Name")
L10N_TEXT(enterSkillName, "Skill-Namen eingeben...")
L10N_TEXT(yourGoal, "Ihr Ziel")
L10N_TEXT(yourGoalHint,
    "Beschreiben Sie, was der Skill erreichen soll (z. B. Daten "
    "analysieren, HTML-Diagramm erstellen)...")
L10N_TEXT(skillContent, "Skill-Inhalt")
L10N_TEXT(skillContentHint, "Der Skill-Inhalt erscheint hier. Sie können ihn manuell bearbeiten.")
L10N_TEXT(generateSkill, "Skill generieren")
L10N_TEXT(generatingSkill, "Skill wird generiert...")

QString AppLocalizationsDe::requiredTools(int selected, int total) const
{
    // Both parameters are int, so swapped arguments compile unnoticed; the selected count comes
    // first. requiredTools(2, 5) gives "Erforderliche Werkzeuge (2/5)". The numbers are printed as
    // passed, without a check that selected stays within total.
    return QStringLiteral("Erforderliche Werkzeuge (") + QString::number(selected) + QStringLiteral("/")
        + QString::number(total) + QStringLiteral(")");
}

// This sentence takes no count, and its counterpart for none is noMcpToolsEnabled further down.
// Deciding which of them applies is left to the caller.
L10N_TEXT(allMcpToolsEnabled, "Alle MCP-Werkzeuge aktiviert")

QString AppLocalizationsDe::toolsSelected(int count) const
{
    // QString::number writes plain decimal digits and ignores the locale, so 1200 appears as "1200
    // Werkzeuge ausgewählt" without a German thousands dot.
    return QString::number(count) + QStringLiteral(" Werkzeuge ausgewählt");
}

// The column heading uses the same noun as requiredTools, toolsSelected and toolCount. A change of
// term has to be made in all of them, or one screen could mix two words for the same thing.
L10N_TEXT(descriptionColumn, "Beschreibung")
L10N_TEXT(toolsColumn, "Werkzeuge")

QString AppLocalizationsDe::toolCount(int count) const
{
    // The leading space belongs to the literal, because number() returns digits only: 3 becomes "3
    // Werkzeuge", and zero gets the same pattern, "0 Werkzeuge".
    return QString::number(count) + QStringLiteral(" Werkzeuge");
}

// The asterisk after the e-mail recipients and subject is part of the returned text. A caller that
// appends its own marker would show two, and one that compares labels has to include it.
L10N_TEXT(noMcpToolsEnabled, "Keine MCP-Werkzeuge aktiviert")
L10N_TEXT(scheduleHint, "Zeitplanhinweis")
L10N_TEXT(yes, "Ja")
L10N_TEXT(no, "Nein")
L10N_TEXT(workflowDetails, "Workflow-Details")
L10N_TEXT(executeAfterCreated, "Nach Erstellung ausführen")
L10N_TEXT(addExecutionLogToOutput, "Ausführungsprotokoll zur Ausgabe hinzufügen")
L10N_TEXT(zipOutputFiles, "Ausgabedateien zippen")
L10N_TEXT(emailRecipients, "E-Mail-Empfänger *")
L10N_TEXT(emailSubject, "E-Mail-Betreff *")
L10N_TEXT(emailOnDemand, "E-Mail bei Bedarf")
L10N_TEXT(emailCondition, "E-Mail-Bedingung")
L10N_TEXT(emailStatus, "E-Mail-Status")
L10N_TEXT(errors, "Fehler")
L10N_TEXT(totalSteps, "Gesamtschritte")
L10N_TEXT(currentStep, "Aktueller Schritt")
L10N_TEXT(createdAt, "Erstellt am")
L10N_TEXT(nextRun, "Nächste Ausführung")
L10N_TEXT(outputUser, "Benutzerausgabe")
L10N_TEXT(outputRaw, "Rohdatenausgabe")
L10N_TEXT(downloadAll, "Alle herunterladen")

QString AppLocalizationsDe::couldNotOpen(const QString &target) const
{
    // The target follows the colon at the very end, so a long path or address never pushes the
    // explanation itself out of the front of the message.
    return QStringLiteral("Konnte nicht geöffnet werden: ") + target;
}

// prompt is rendered as "Eingabeaufforderung" here, while showPrompts further down keeps the word
// "Prompt". They are separate entries, so changing one leaves the other as it is.
L10N_TEXT(outputFiles, "Ausgabedateien")
L10N_TEXT(privateLabel, "Privat")
L10N_TEXT(prompt, "Eingabeaufforderung")
L10N_TEXT(email, "E-Mail")
L10N_TEXT(file, "Datei")
L10N_TEXT(scheduleCron, "Zeitplan (Cron) *")
L10N_TEXT(scheduleIgnoredForDependentAgents, "Zeitplan wird für abhängige Agents ignoriert")
L10N_TEXT(model, "Modell")

L10N_TEXT(close, "Schließen")
L10N_TEXT(apply, "Übernehmen")
L10N_TEXT(workflowSchedulerServer, "Workflow-Scheduler-Server")
L10N_TEXT(defaultServerDovrel, "Standardserver (Dovrel)")
L10N_TEXT(customServerUrl, "Eigene Server-URL")

QString AppLocalizationsDe::serverUrlExample(const QString &example) const
{
    // Here the argument lands in the middle, so arg() fills a placeholder instead of joining
    // pieces. The %1 must survive any rewording: without it arg() has nothing to replace, logs a
    // warning and returns the text without the example.
    return QStringLiteral("Server-URL (z. B. %1)").arg(example);
}

// The city list is one string whose \n escapes make the line breaks, so it needs a display that
// shows several lines. The coordinates keep a decimal point even in German because the comma
// already separates latitude from longitude.
L10N_TEXT(testConnection, "Verbindung testen")
L10N_TEXT(testingConnection, "Wird getestet…")
L10N_TEXT(schedulerSettingsApplied, "Einstellungen des Workflow-Scheduler-Servers übernommen!")
L10N_TEXT(location, "Standort")
L10N_TEXT(myLocation, "Mein Standort")
L10N_TEXT(locationNotAvailable, "Standort nicht verfügbar")
L10N_TEXT(locationSettings, "Standorteinstellungen")
L10N_TEXT(noLocation, "Kein Standort")
L10N_TEXT(currentLocation, "Aktueller Standort")
L10N_TEXT(latitude, "Breitengrad")
L10N_TEXT(longitude, "Längengrad")
L10N_TEXT(refreshGpsLocation, "GPS-Standort aktualisieren")
L10N_TEXT(manualOverride, "Manuelle Eingabe")
L10N_TEXT(manualOverrideHint, "Wenn GPS ungenau ist, geben Sie die Koordinaten manuell ein:")
L10N_TEXT(commonCities,
    "Häufige Städte:\n• Graz: 47.070714, 15.439504\n• Wien: 48.2082, 16.3738\n"
    "• Vollmaren: 51.5344, 9.9323")
L10N_TEXT(saveManualLocation, "Manuellen Standort speichern")
L10N_TEXT(couldNotGetLocation, "Standort konnte nicht ermittelt werden. Bitte prüfen Sie die Berechtigungen.")
L10N_TEXT(locationRefreshed, "Standort erfolgreich aktualisiert")

QString AppLocalizationsDe::manualLocationSaved(const QString &latitude, const QString &longitude) const
{
    // Both values arrive as finished strings, so their decimals look as the caller formatted them:
    // "47.07" and "15.44" end in "47.07, 15.44". Latitude goes first, and a swap would not be
    // caught, as both have the same type.
    return QStringLiteral("Manueller Standort gespeichert: ") + latitude + QStringLiteral(", ") + longitude;
}

// The limits of 90 and 180 are only words here, so they have to be kept in step with the check
// that leads to this message. Further down, the text about unread API keys quotes the label from
// traceDebugLogs word for word; renaming that label means changing the quotation too, or users
// would look for an entry that is not there.
L10N_TEXT(invalidCoordinates, "Bitte geben Sie gültige Zahlen für Breiten- und Längengrad ein")
L10N_TEXT(coordinatesOutOfRange,
    "Der Breitengrad muss zwischen -90 und 90 liegen, der Längengrad zwischen -180 und 180")

L10N_TEXT(workflowEditorNotAvailable, "Der Workflow-Editor ist noch nicht verfügbar.")
L10N_TEXT(visualBuilderNotAvailable, "Der visuelle Builder ist noch nicht verfügbar.")
L10N_TEXT(showPrompts, "Prompt(s) anzeigen")
L10N_TEXT(editWorkflow, "Workflow bearbeiten")
L10N_TEXT(deleteWorkflowTooltip, "Workflow löschen")
L10N_TEXT(showTipsAndTricks, "Tipps und Tricks anzeigen")
L10N_TEXT(helpCategory, "❓ Hilfe")
L10N_TEXT(signInToYourAccount, "Melden Sie sich bei Ihrem Konto an")
L10N_TEXT(password, "Passwort")
L10N_TEXT(rememberMe, "Passwort merken")
L10N_TEXT(userGuide, "Benutzerhandbuch")
L10N_TEXT(signIn, "Anmelden")
L10N_TEXT(enterYourEmail, "Bitte geben Sie Ihre E-Mail-Adresse ein")
L10N_TEXT(enterValidEmail, "Bitte geben Sie eine gültige E-Mail-Adresse ein")
L10N_TEXT(enterYourPassword, "Bitte geben Sie Ihr Passwort ein")
L10N_TEXT(savedPasswordNotRemoved,
    "Das gespeicherte Passwort konnte nicht aus dem Anmeldeinformationsspeicher entfernt werden. Es wird "
    "beim nächsten Start entfernt.")

L10N_TEXT(typeAMessageHint, "Nachricht eingeben …  (+) fügt einen Schritt hinzu")
L10N_TEXT(addACaptionHint, "Beschreibung hinzufügen …")
L10N_TEXT(sendWithKeys, "Senden (Strg+Eingabe)")
L10N_TEXT(pasteNotTaken,
    "Der kopierte Text ist zu groß zum Einfügen: Die Zwischenablage hat ihn nicht rechtzeitig übergeben. "
    "Speichern Sie ihn in einer Datei und hängen Sie die Datei an.")
L10N_TEXT(savedApiKeysNotRead,
    "Gespeicherte API-Schlüssel konnten nicht gelesen werden: Der Anmeldeinformationsspeicher des Systems "
    "hat sie nicht herausgegeben. Seine Meldung steht unter „Trace- / Ausführungsprotokolle“.")
L10N_TEXT(promptRequired, "Eingabeaufforderung ist erforderlich")

#undef L10N_TEXT
