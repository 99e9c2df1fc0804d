// German texts of the user interface.
#include "l10n/app_localizations.h"

// Supplies the German wording for the interface through a class derived from AppLocalizations,
// whose constructor passes the language code "de" to the base. The text methods are const and hold
// no state, so they can be called in any order and repeatedly. Most return one fixed literal. A
// few take a name, an error text, a target or numbers and join them to fixed German fragments,
// returning a newly built string. Choosing which message suits a situation is left to the caller,
// since no method here branches.
AppLocalizationsDe::AppLocalizationsDe()
    : AppLocalizations(QStringLiteral("de"))
{
}

QString AppLocalizationsDe::settings() const
{
    // QStringLiteral prepares the string data at compile time, so returning a fixed text like this
    // one needs no conversion from a narrow string at run time.
    return QStringLiteral("Einstellungen");
}

QString AppLocalizationsDe::llmConfiguration() const
{
    return QStringLiteral("LLM-Konfiguration");
}

QString AppLocalizationsDe::language() const
{
    return QStringLiteral("Sprache");
}

QString AppLocalizationsDe::showToolMessages() const
{
    return QStringLiteral("Tool-Nachrichten anzeigen");
}

QString AppLocalizationsDe::showToolMessagesDescription() const
{
    // The literal contains an umlaut, and the compiler turns it into UTF-16. The source encoding
    // must therefore match what the compiler assumes, or this and the other texts with umlauts
    // come out garbled.
    return QStringLiteral("MCP-Tool-Ausführungsnachrichten im Chat zur Fehlerbehebung anzeigen");
}

QString AppLocalizationsDe::welcome() const
{
    return QStringLiteral("Willkommen!");
}

QString AppLocalizationsDe::howToUseThisTool() const
{
    // Sentences in this class address the user with the formal "Sie", so new wording should keep
    // that form to stay consistent.
    return QStringLiteral("So verwenden Sie dieses Tool:");
}

QString AppLocalizationsDe::enterYourPrompt() const
{
    return QStringLiteral("Geben Sie Ihre Eingabeaufforderung ein");
}

QString AppLocalizationsDe::enterYourPromptDescription() const
{
    return QStringLiteral("Geben Sie Ihre Frage oder Anfrage in das Eingabefeld unten ein");
}

QString AppLocalizationsDe::quickSuggestions() const
{
    return QStringLiteral("Schnellvorschläge");
}

QString AppLocalizationsDe::quickSuggestionsDescription() const
{
    // The two adjacent pieces are joined by the compiler into one literal. The space after "in
    // der" has to stay, because nothing else separates it from "Symbolleiste". The button label in
    // escaped quotes is fixed text and does not follow a renamed button.
    return QStringLiteral("Klicken Sie auf die Schaltfläche \"Vorschläge & Werkzeuge\" in der "
                          "Symbolleiste für vorgefertigte Eingabeaufforderungen");
}

QString AppLocalizationsDe::multiStepWorkflows() const
{
    return QStringLiteral("Mehrstufige Workflows");
}

QString AppLocalizationsDe::multiStepWorkflowsDescription() const
{
    return QStringLiteral("Verwenden Sie Zeilenumbrüche, um mehrstufige Anweisungen zu erstellen");
}

QString AppLocalizationsDe::workflows() const
{
    return QStringLiteral("Workflows");
}

QString AppLocalizationsDe::workflowsDescription() const
{
    // Keep the space that ends the first piece, or the joined text would read
    // "wiederkehrendeKI-Workflows".
    return QStringLiteral("Greifen Sie über das Menü auf Workflows zu, um wiederkehrende "
                          "KI-Workflows zu automatisieren");
}

QString AppLocalizationsDe::gotIt() const
{
    return QStringLiteral("Verstanden!");
}

QString AppLocalizationsDe::deleteWorkflow() const
{
    return QStringLiteral("Workflow löschen");
}

QString AppLocalizationsDe::cancel() const
{
    // Action labels such as this one, "Speichern" and "Bearbeiten" use the infinitive, which is
    // the usual German form for commands.
    return QStringLiteral("Abbrechen");
}

// The suffix in the method name is needed because delete is a reserved word in C++. The text
// itself is the bare verb, in contrast to deleteWorkflow and deleteSkill, which name their object.
QString AppLocalizationsDe::deleteLabel() const
{
    return QStringLiteral("Löschen");
}

QString AppLocalizationsDe::traceDebugLogsTooltip() const
{
    // Differs from traceDebugLogs by the added verb "anzeigen", so the tooltip describes an action
    // while the other text names the thing. The two are not interchangeable in German.
    return QStringLiteral("Trace- / Ausführungsprotokolle anzeigen");
}

QString AppLocalizationsDe::traceDebugLogs() const
{
    return QStringLiteral("Trace- / Ausführungsprotokolle");
}

QString AppLocalizationsDe::logout() const
{
    return QStringLiteral("Abmelden");
}

QString AppLocalizationsDe::logoutConfirmation() const
{
    return QStringLiteral("Sind Sie sicher, dass Sie sich abmelden möchten?");
}

QString AppLocalizationsDe::theme() const
{
    return QStringLiteral("Design");
}

QString AppLocalizationsDe::debug() const
{
    return QStringLiteral("Debug");
}

QString AppLocalizationsDe::connected() const
{
    return QStringLiteral("Verbunden");
}

QString AppLocalizationsDe::disconnected() const
{
    return QStringLiteral("Getrennt");
}

QString AppLocalizationsDe::autoClearContextTooltip() const
{
    // Closely related to autoResetContextDescription, which describes the same clearing in other
    // words. If the moment of clearing changes, both sentences need the new wording.
    return QStringLiteral("Gesprächskontext nach jedem abgeschlossenen Prompt automatisch leeren.");
}

QString AppLocalizationsDe::selectSkill() const
{
    return QStringLiteral("Skill auswählen");
}

QString AppLocalizationsDe::skillsManagement() const
{
    return QStringLiteral("Skill-Verwaltung");
}

QString AppLocalizationsDe::addSkill() const
{
    return QStringLiteral("Skill hinzufügen");
}

QString AppLocalizationsDe::deleteSkill() const
{
    return QStringLiteral("Skill löschen");
}

// Places the name between escaped quotation marks in the middle of the sentence. With the name
// Bericht the result is: Skill "Bericht" vom Server löschen? An empty name leaves an empty pair of
// quotes, as there is no check for it.
QString AppLocalizationsDe::deleteSkillConfirmation(const QString &name) const
{
    // Joining with + inserts the name as it is. A name containing "%1" stays literal, whereas
    // chained QString::arg calls could treat it as a placeholder.
    return QStringLiteral("Skill \"") + name + QStringLiteral("\" vom Server löschen?");
}

QString AppLocalizationsDe::reload() const
{
    return QStringLiteral("Neu laden");
}

QString AppLocalizationsDe::newWorkflow() const
{
    return QStringLiteral("Neuer Workflow");
}

QString AppLocalizationsDe::noResultsFound() const
{
    return QStringLiteral("Keine Ergebnisse gefunden");
}

QString AppLocalizationsDe::noWorkflowsFound() const
{
    // Separate from the general noResultsFound text, so callers can name what was searched for
    // without assembling a German sentence from parts.
    return QStringLiteral("Keine Workflows gefunden");
}

QString AppLocalizationsDe::createWorkflow() const
{
    return QStringLiteral("Workflow erstellen");
}

// Puts the prefix in front of the text it is given, without translating it. The input "Timeout"
// gives "Fehler: Timeout", and an empty input leaves the prefix with its colon and space.
QString AppLocalizationsDe::errorMessage(const QString &error) const
{
    return QStringLiteral("Fehler: ") + error;
}

QString AppLocalizationsDe::retry() const
{
    return QStringLiteral("Wiederholen");
}

QString AppLocalizationsDe::actions() const
{
    return QStringLiteral("Aktionen");
}

QString AppLocalizationsDe::id() const
{
    // Some texts, such as this one, "Name" and "Status", read the same in English. They are still
    // defined here, so the German wording can change independently.
    return QStringLiteral("ID");
}

QString AppLocalizationsDe::name() const
{
    return QStringLiteral("Name");
}

QString AppLocalizationsDe::updatedAt() const
{
    return QStringLiteral("Aktualisiert am");
}

QString AppLocalizationsDe::schedule() const
{
    return QStringLiteral("Zeitplan");
}

QString AppLocalizationsDe::status() const
{
    return QStringLiteral("Status");
}

QString AppLocalizationsDe::enabled() const
{
    return QStringLiteral("Aktiviert");
}

QString AppLocalizationsDe::lastRun() const
{
    return QStringLiteral("Letzte Ausführung");
}

QString AppLocalizationsDe::searchWorkflows() const
{
    // The ellipsis is three separate dots. Other input hints and the progress text in
    // generatingSkill use the same spelling.
    return QStringLiteral("Workflows suchen...");
}

QString AppLocalizationsDe::privateOnly() const
{
    return QStringLiteral("Nur privat");
}

QString AppLocalizationsDe::allOutputTypes() const
{
    return QStringLiteral("Alle Ausgabetypen");
}

QString AppLocalizationsDe::run() const
{
    return QStringLiteral("Ausführen");
}

QString AppLocalizationsDe::edit() const
{
    return QStringLiteral("Bearbeiten");
}

QString AppLocalizationsDe::copy() const
{
    return QStringLiteral("Kopieren");
}

QString AppLocalizationsDe::disabled() const
{
    return QStringLiteral("Deaktiviert");
}

QString AppLocalizationsDe::never() const
{
    return QStringLiteral("Nie");
}

// Carries its own "Fehler" prefix. Passing the result on to errorMessage would therefore repeat
// the word: "Fehler: Fehler beim Ausführen des Workflows: ...".
QString AppLocalizationsDe::failedToExecuteWorkflow(const QString &error) const
{
    return QStringLiteral("Fehler beim Ausführen des Workflows: ") + error;
}

QString AppLocalizationsDe::filter() const
{
    return QStringLiteral("Filtern");
}

QString AppLocalizationsDe::outputType() const
{
    return QStringLiteral("Ausgabetyp");
}

QString AppLocalizationsDe::save() const
{
    return QStringLiteral("Speichern");
}

QString AppLocalizationsDe::llm2Title() const
{
    return QStringLiteral("LLM 2 (SLM/Lokal)");
}

QString AppLocalizationsDe::llm2Description() const
{
    // Three pieces form one sentence pair, and the spaces after "ohne" and "nicht" keep the words
    // apart. The fallback to LLM 1 is only described here; this method does not carry it out. The
    // wording must follow the real behaviour if that changes.
    return QStringLiteral("Optionales lokales SLM – einfachere Anfragen privat und ohne "
                          "Token-Kosten ausführen. Fällt auf LLM 1 zurück, falls nicht "
                          "konfiguriert.");
}

QString AppLocalizationsDe::llmProvider() const
{
    return QStringLiteral("LLM-Anbieter");
}

QString AppLocalizationsDe::modelSelectionHint() const
{
    return QStringLiteral("Modell (benutzerdefinierten Namen eingeben oder aus Liste auswählen)");
}

QString AppLocalizationsDe::getApiKey() const
{
    return QStringLiteral("API-Schlüssel abrufen");
}

QString AppLocalizationsDe::apiKeyInformation() const
{
    return QStringLiteral("API-Schlüssel-Informationen");
}

QString AppLocalizationsDe::advancedSettings() const
{
    return QStringLiteral("Erweiterte Einstellungen");
}

QString AppLocalizationsDe::advancedSettingsDescription() const
{
    // Names the two settings explicitly, so adding or removing an advanced option calls for a
    // matching change to this text.
    return QStringLiteral("Temperatur und Max. Tokens konfigurieren");
}

QString AppLocalizationsDe::autoResetContext() const
{
    return QStringLiteral("Kontext automatisch zurücksetzen");
}

QString AppLocalizationsDe::autoResetContextDescription() const
{
    // The space after "Prompts" belongs to the sentence and separates it from the second piece.
    return QStringLiteral("Gesprächskontext nach der finalen Antwort jedes Prompts "
                          "automatisch leeren.");
}

QString AppLocalizationsDe::skillWizardEditor() const
{
    return QStringLiteral("Skill Wizard-Editor");
}

QString AppLocalizationsDe::importMd() const
{
    return QStringLiteral(".md importieren");
}

QString AppLocalizationsDe::skillName() const
{
    return QStringLiteral("Skill-Name");
}

QString AppLocalizationsDe::enterSkillName() const
{
    return QStringLiteral("Skill-Namen eingeben...");
}

QString AppLocalizationsDe::yourGoal() const
{
    return QStringLiteral("Ihr Ziel");
}

QString AppLocalizationsDe::yourGoalHint() const
{
    // Compile-time joining again relies on the space after "Daten". The examples in brackets are
    // ordinary prose and have no effect on what can be entered.
    return QStringLiteral("Beschreiben Sie, was der Skill erreichen soll (z. B. Daten "
                          "analysieren, HTML-Diagramm erstellen)...");
}

QString AppLocalizationsDe::skillContent() const
{
    return QStringLiteral("Skill-Inhalt");
}

QString AppLocalizationsDe::skillContentHint() const
{
    return QStringLiteral("Der Skill-Inhalt erscheint hier. Sie können ihn manuell bearbeiten.");
}

QString AppLocalizationsDe::generateSkill() const
{
    return QStringLiteral("Skill generieren");
}

QString AppLocalizationsDe::generatingSkill() const
{
    return QStringLiteral("Skill wird generiert...");
}

// Takes the selected count first and the total second; both are int, so swapped arguments would
// compile unnoticed. With 2 and 5 the text is "Erforderliche Werkzeuge (2/5)".
QString AppLocalizationsDe::requiredTools(int selected, int total) const
{
    // The chain starts with a string, so each + joins text. QString::number writes plain decimal
    // digits without group separators: 1200 appears as "1200". The values are not compared or
    // limited, so 0 and 0 give "(0/0)".
    return QStringLiteral("Erforderliche Werkzeuge (")
           + QString::number(selected)
           + QStringLiteral("/")
           + QString::number(total)
           + QStringLiteral(")");
}

// Fixed text for the case where all tools are enabled. toolsSelected does not switch to it, so the
// caller has to detect that case.
QString AppLocalizationsDe::allMcpToolsEnabled() const
{
    return QStringLiteral("Alle MCP-Werkzeuge aktiviert");
}

QString AppLocalizationsDe::toolsSelected(int count) const
{
    // The number comes first and the literal starts with the space that follows it: 3 becomes "3
    // Werkzeuge ausgewählt". Zero is formatted the same way and does not lead to the
    // noMcpToolsEnabled text.
    return QString::number(count) + QStringLiteral(" Werkzeuge ausgewählt");
}

QString AppLocalizationsDe::noMcpToolsEnabled() const
{
    return QStringLiteral("Keine MCP-Werkzeuge aktiviert");
}

QString AppLocalizationsDe::scheduleHint() const
{
    return QStringLiteral("Zeitplanhinweis");
}

QString AppLocalizationsDe::yes() const
{
    return QStringLiteral("Ja");
}

QString AppLocalizationsDe::no() const
{
    return QStringLiteral("Nein");
}

QString AppLocalizationsDe::workflowDetails() const
{
    return QStringLiteral("Workflow-Details");
}

QString AppLocalizationsDe::executeAfterCreated() const
{
    return QStringLiteral("Nach Erstellung ausführen");
}

QString AppLocalizationsDe::addExecutionLogToOutput() const
{
    return QStringLiteral("Ausführungsprotokoll zur Ausgabe hinzufügen");
}

QString AppLocalizationsDe::zipOutputFiles() const
{
    return QStringLiteral("Ausgabedateien zippen");
}

// The asterisk is part of the returned text, as in emailSubject and scheduleCron. A form that adds
// its own marker would show two.
QString AppLocalizationsDe::emailRecipients() const
{
    return QStringLiteral("E-Mail-Empfänger *");
}

QString AppLocalizationsDe::emailSubject() const
{
    return QStringLiteral("E-Mail-Betreff *");
}

QString AppLocalizationsDe::emailOnDemand() const
{
    return QStringLiteral("E-Mail bei Bedarf");
}

QString AppLocalizationsDe::emailCondition() const
{
    return QStringLiteral("E-Mail-Bedingung");
}

QString AppLocalizationsDe::emailStatus() const
{
    return QStringLiteral("E-Mail-Status");
}

// "Fehler" is both singular and plural in German, so this label fits one error or several.
QString AppLocalizationsDe::errors() const
{
    return QStringLiteral("Fehler");
}

QString AppLocalizationsDe::totalSteps() const
{
    return QStringLiteral("Gesamtschritte");
}

QString AppLocalizationsDe::currentStep() const
{
    return QStringLiteral("Aktueller Schritt");
}

QString AppLocalizationsDe::createdAt() const
{
    return QStringLiteral("Erstellt am");
}

QString AppLocalizationsDe::nextRun() const
{
    return QStringLiteral("Nächste Ausführung");
}

QString AppLocalizationsDe::outputUser() const
{
    return QStringLiteral("Benutzerausgabe");
}

QString AppLocalizationsDe::outputRaw() const
{
    return QStringLiteral("Rohdatenausgabe");
}

QString AppLocalizationsDe::downloadAll() const
{
    return QStringLiteral("Alle herunterladen");
}

// Appends the target unchanged after the colon, which avoids fitting it into German grammar. For
// "bericht.pdf" the result is "Konnte nicht geöffnet werden: bericht.pdf".
QString AppLocalizationsDe::couldNotOpen(const QString &target) const
{
    return QStringLiteral("Konnte nicht geöffnet werden: ") + target;
}

QString AppLocalizationsDe::outputFiles() const
{
    return QStringLiteral("Ausgabedateien");
}

// private is a C++ keyword, hence the longer method name. The privateOnly text is separate because
// it adds the restriction "Nur".
QString AppLocalizationsDe::privateLabel() const
{
    return QStringLiteral("Privat");
}

QString AppLocalizationsDe::prompt() const
{
    // Uses the same German term as enterYourPrompt, while the two texts on clearing the context
    // use the loanword "Prompt".
    return QStringLiteral("Eingabeaufforderung");
}

QString AppLocalizationsDe::email() const
{
    return QStringLiteral("E-Mail");
}

QString AppLocalizationsDe::file() const
{
    return QStringLiteral("Datei");
}

QString AppLocalizationsDe::scheduleCron() const
{
    // Distinct from schedule, which returns the plain word: this one adds the Cron format and the
    // asterisk.
    return QStringLiteral("Zeitplan (Cron) *");
}

QString AppLocalizationsDe::scheduleIgnoredForDependentAgents() const
{
    return QStringLiteral("Zeitplan wird für abhängige Agents ignoriert");
}

QString AppLocalizationsDe::model() const
{
    return QStringLiteral("Modell");
}
