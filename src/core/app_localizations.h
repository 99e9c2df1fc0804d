/*
 * Turns one macro list into the abstract interface for the texts and into the two language classes
 * that implement it, so the three cannot drift apart in names or parameters. A caller reaches a
 * text in two ways: of() follows the application's current locale and may give nullptr, while
 * forLocale() takes a locale of its own and falls back to English. Both end in
 * lookupAppLocalizations(), which hands out references to shared constant objects. A text is
 * therefore a virtual call on whichever object was picked, and a language change means picking
 * another object, not altering one.
 */
#pragma once

#include <QList>
#include <QLocale>
#include <QString>

// Declared ahead because AppLocalizations returns a reference to it from delegate(), and a
// reference to a type needs no more than its name. The full class stands at the end of the header,
// after lookupAppLocalizations(), since its inline load() calls that function. Moving the
// definition up here would leave load() without a declared function to call.
class AppLocalizationsDelegate;

// Every text of the interface as X(name, parameters). The interface and each
// language class are declared from this one list; the English texts are in
// app_localizations_en.cpp, the German ones in app_localizations_de.cpp.
#define DOVRELAI_APP_TEXTS(X)                                                                                \
    X(settings, ())                                                                                          \
    X(llmConfiguration, ())                                                                                  \
    X(language, ())                                                                                          \
    X(showToolMessages, ())                                                                                  \
    X(showToolMessagesDescription, ())                                                                       \
    X(welcome, ())                                                                                           \
    X(howToUseThisTool, ())                                                                                  \
    X(enterYourPrompt, ())                                                                                   \
    X(enterYourPromptDescription, ())                                                                        \
    X(quickSuggestions, ())                                                                                  \
    X(quickSuggestionsDescription, ())                                                                       \
    X(multiStepWorkflows, ())                                                                                \
    X(multiStepWorkflowsDescription, ())                                                                     \
    X(workflows, ())                                                                                         \
    X(workflowsDescription, ())                                                                              \
    X(gotIt, ())                                                                                             \
    X(deleteWorkflow, ())                                                                                    \
    X(cancel, ())                                                                                            \
    X(deleteLabel, ())                                                                                       \
    X(traceDebugLogsTooltip, ())                                                                             \
    X(traceDebugLogs, ())                                                                                    \
    X(logout, ())                                                                                            \
    X(logoutConfirmation, ())                                                                                \
    X(logoutClearsConversation, ())                                                                          \
    X(theme, ())                                                                                             \
    X(debug, ())                                                                                             \
    X(connected, ())                                                                                         \
    X(disconnected, ())                                                                                      \
    X(autoClearContextTooltip, ())                                                                           \
    X(selectSkill, ())                                                                                       \
    X(skillsManagement, ())                                                                                  \
    X(agentSkills, ())                                                                                       \
    X(addSkill, ())                                                                                          \
    X(deleteSkill, ())                                                                                       \
    X(deleteSkillConfirmation, (const QString &name))                                                        \
    X(reload, ())                                                                                            \
    X(newWorkflow, ())                                                                                       \
    X(noResultsFound, ())                                                                                    \
    X(noWorkflowsFound, ())                                                                                  \
    X(createWorkflow, ())                                                                                    \
    X(errorMessage, (const QString &error))                                                                  \
    X(retry, ())                                                                                             \
    X(actions, ())                                                                                           \
    X(id, ())                                                                                                \
    X(name, ())                                                                                              \
    X(updatedAt, ())                                                                                         \
    X(schedule, ())                                                                                          \
    X(status, ())                                                                                            \
    X(enabled, ())                                                                                           \
    X(lastRun, ())                                                                                           \
    X(searchWorkflows, ())                                                                                   \
    X(privateOnly, ())                                                                                       \
    X(allOutputTypes, ())                                                                                    \
    X(run, ())                                                                                               \
    X(edit, ())                                                                                              \
    X(copy, ())                                                                                              \
    X(disabled, ())                                                                                          \
    X(never, ())                                                                                             \
    X(failedToExecuteWorkflow, (const QString &error))                                                       \
    X(filter, ())                                                                                            \
    X(outputType, ())                                                                                        \
    X(save, ())                                                                                              \
    X(llm2Title, ())                                                                                         \
    X(llm2Description, ())                                                                                   \
    X(llmProvider, ())                                                                                       \
    X(modelSelectionHint, ())                                                                                \
    X(getApiKey, ())                                                                                         \
    X(apiKeyInformation, ())                                                                                 \
    X(advancedSettings, ())                                                                                  \
    X(advancedSettingsDescription, ())                                                                       \
    X(autoResetContext, ())                                                                                  \
    X(autoResetContextDescription, ())                                                                       \
    X(skillWizardEditor, ())                                                                                 \
    X(importMd, ())                                                                                          \
    X(skillName, ())                                                                                         \
    X(enterSkillName, ())                                                                                    \
    X(yourGoal, ())                                                                                          \
    X(yourGoalHint, ())                                                                                      \
    X(skillContent, ())                                                                                      \
    X(skillContentHint, ())                                                                                  \
    X(generateSkill, ())                                                                                     \
    X(generatingSkill, ())                                                                                   \
    X(requiredTools, (int selected, int total))                                                              \
    X(allMcpToolsEnabled, ())                                                                                \
    X(toolsSelected, (int count))                                                                            \
    X(descriptionColumn, ())                                                                                 \
    X(toolsColumn, ())                                                                                       \
    X(toolCount, (int count))                                                                                \
    X(noMcpToolsEnabled, ())                                                                                 \
    X(scheduleHint, ())                                                                                      \
    X(yes, ())                                                                                               \
    X(no, ())                                                                                                \
    X(workflowDetails, ())                                                                                   \
    X(executeAfterCreated, ())                                                                               \
    X(addExecutionLogToOutput, ())                                                                           \
    X(zipOutputFiles, ())                                                                                    \
    X(emailRecipients, ())                                                                                   \
    X(emailSubject, ())                                                                                      \
    X(emailOnDemand, ())                                                                                     \
    X(emailCondition, ())                                                                                    \
    X(emailStatus, ())                                                                                       \
    X(errors, ())                                                                                            \
    X(totalSteps, ())                                                                                        \
    X(currentStep, ())                                                                                       \
    X(createdAt, ())                                                                                         \
    X(nextRun, ())                                                                                           \
    X(outputUser, ())                                                                                        \
    X(outputRaw, ())                                                                                         \
    X(downloadAll, ())                                                                                       \
    X(couldNotOpen, (const QString &target))                                                                 \
    X(outputFiles, ())                                                                                       \
    X(privateLabel, ())                                                                                      \
    X(prompt, ())                                                                                            \
    X(email, ())                                                                                             \
    X(file, ())                                                                                              \
    X(scheduleCron, ())                                                                                      \
    X(scheduleIgnoredForDependentAgents, ())                                                                 \
    X(model, ())                                                                                             \
    X(close, ())                                                                                             \
    X(apply, ())                                                                                             \
    X(workflowSchedulerServer, ())                                                                           \
    X(defaultServerDovrel, ())                                                                               \
    X(customServerUrl, ())                                                                                   \
    X(serverUrlExample, (const QString &example))                                                            \
    X(testConnection, ())                                                                                    \
    X(testingConnection, ())                                                                                 \
    X(schedulerSettingsApplied, ())                                                                          \
    X(location, ())                                                                                          \
    X(myLocation, ())                                                                                        \
    X(locationNotAvailable, ())                                                                              \
    X(locationSettings, ())                                                                                  \
    X(noLocation, ())                                                                                        \
    X(currentLocation, ())                                                                                   \
    X(latitude, ())                                                                                          \
    X(longitude, ())                                                                                         \
    X(refreshGpsLocation, ())                                                                                \
    X(manualOverride, ())                                                                                    \
    X(manualOverrideHint, ())                                                                                \
    X(commonCities, ())                                                                                      \
    X(saveManualLocation, ())                                                                                \
    X(couldNotGetLocation, ())                                                                               \
    X(locationRefreshed, ())                                                                                 \
    X(manualLocationSaved, (const QString &latitude, const QString &longitude))                              \
    X(invalidCoordinates, ())                                                                                \
    X(coordinatesOutOfRange, ())                                                                             \
    X(workflowEditorNotAvailable, ())                                                                        \
    X(visualBuilderNotAvailable, ())                                                                         \
    X(showPrompts, ())                                                                                       \
    X(editWorkflow, ())                                                                                      \
    X(deleteWorkflowTooltip, ())                                                                             \
    X(showTipsAndTricks, ())                                                                                 \
    X(helpCategory, ())                                                                                      \
    X(signInToYourAccount, ())                                                                               \
    X(password, ())                                                                                          \
    X(rememberMe, ())                                                                                        \
    X(userGuide, ())                                                                                         \
    X(signIn, ())                                                                                            \
    X(enterYourEmail, ())                                                                                    \
    X(enterValidEmail, ())                                                                                   \
    X(enterYourPassword, ())                                                                                 \
    X(savedPasswordNotRemoved, ())                                                                           \
    X(typeAMessageHint, ())                                                                                  \
    X(addACaptionHint, ())                                                                                   \
    X(sendWithKeys, ())                                                                                      \
    X(pasteNotTaken, ())                                                                                     \
    X(savedApiKeysNotRead, ())                                                                               \
    X(promptRequired, ())

// The parameter list arrives with its own parentheses, which is why even an entry without
// parameters carries (). They also keep the comma in (int selected, int total) from splitting it
// into two macro arguments. So X(toolCount, (int count)) becomes "virtual QString toolCount(int
// count) const = 0;". The semicolon belongs to the macro, because the list puts nothing between
// its entries.
#define DOVRELAI_APP_TEXT_PURE(name, params) virtual QString name params const = 0;
// X(requiredTools, (int selected, int total)) becomes "QString requiredTools(int selected, int
// total) const override;". This is a declaration without a body, so a new entry in the list needs
// a definition in both language classes; a forgotten one surfaces when the program is linked, not
// when this header is compiled. Parameters of the same type are told apart by position alone:
// swapping selected and total in a definition or a call still compiles.
#define DOVRELAI_APP_TEXT_OVERRIDE(name, params) QString name params const override;

// The texts of the user interface, one object per language. A screen asks
// AppLocalizations::of() for its texts and uses the English text written at
// the call site when there is none (a language other than English or German).
class AppLocalizations
{
public:
    // Runs only as the base part of a language class, since the pure virtual texts keep this class
    // from being created by itself. The name is stored as given and not compared with the texts,
    // so each language class has to pass the code that belongs to its own texts. It is taken by
    // value and moved into the member, which spares a temporary the extra copy.
    explicit AppLocalizations(QString localeName);
    // Virtual because the language objects are handled through this base type; deleting one
    // through a base pointer would otherwise be undefined. Callers of of(), forLocale() or the
    // lookup own nothing, though: what they receive are function-local statics that live until the
    // program ends, and these must not be deleted.
    virtual ~AppLocalizations();
    // Callers have to keep a reference or a pointer: "const auto &texts =
    // AppLocalizations::forLocale(locale)" compiles, the same line without the & does not. The
    // deletion reaches the language classes too, because their implicit copy constructors would
    // need this one, and no implicit move constructor is declared in its place. So the shared
    // objects stay the ones that the lookup created.
    AppLocalizations(const AppLocalizations &) = delete;
    // Assignment would carry over the stored name but not the texts, because the texts come from
    // the object's class, which an assignment cannot change. Assigning the German object to an
    // English one through the base type would leave an object that reports the German name and
    // still answers in English.
    AppLocalizations &operator=(const AppLocalizations &) = delete;

    // "en" or "de".
    QString localeName() const { return m_localeName; }

    // The texts of the current application locale, or nullptr when its
    // language is neither English nor German.
    static const AppLocalizations *of();
    // Set by the language service whenever the interface language changes.
    static void setCurrentLocale(const QLocale &locale);
    // Returns a copy of the locale exactly as it was set, with its country and whether or not
    // there are texts for it; before the first setCurrentLocale() it is English. After setting
    // fr_FR this gives fr_FR while of() gives nullptr, so it does not tell which language the
    // texts on screen have. Changing the returned copy has no effect on the current locale.
    static QLocale currentLocale();
    // The texts for a locale a widget was given: German for German, English
    // for any other language.
    static const AppLocalizations &forLocale(const QLocale &locale);

    // One shared instance, created on the first call and without any data of its own. It answers
    // two questions that belong together: isSupported() has to be asked before load(), because
    // load() passes the locale straight to the lookup, which throws for a language other than
    // German or English. of() keeps this order.
    static const AppLocalizationsDelegate &delegate();
    // German and English, in this order.
    static QList<QLocale> supportedLocales();

    // Each entry becomes a pure virtual function, so a language class that lacks one stays
    // abstract and the static object in the lookup no longer compiles. An entry's name must be a
    // valid C++ identifier and must not clash with the members above: delete and private are
    // keywords, so neither could stand in the list as it is. Entries without parameters fit the
    // pointer type that localized() takes; &AppLocalizations::settings can be passed there,
    // &AppLocalizations::toolCount cannot and needs a call through of() with a null check.
    DOVRELAI_APP_TEXTS(DOVRELAI_APP_TEXT_PURE)

private:
    // Written once by the constructor and never changed afterwards: there is no setter and
    // assignment is deleted. It belongs to the object, not to the locale that was asked for.
    // Lookups for de_DE and de_AT return the same object and so the same name, which means that
    // the country cannot be recovered from it; currentLocale() still has it.
    QString m_localeName;
};

// One text of the current locale, or the English one when no texts are loaded.
QString localized(QString (AppLocalizations::*getter)() const, const QString &english);

// Serves English locales and, through forLocale(), any language other than German. It is not the
// source of the fallback in localized(): with French as the current locale, of() is nullptr and
// localized(&AppLocalizations::settings, text) returns the text passed in, without touching this
// class. An English wording can therefore exist twice, here and at the call site, and changing one
// leaves the other as it was.
class AppLocalizationsEn final : public AppLocalizations
{
public:
    // Takes no argument because the language is fixed by the class, which leaves the base
    // constructor's name to be supplied by the definition. It runs on the first call of
    // lookupAppLocalizations(), whatever language that call asks for: both static objects are
    // created before the switch looks at the locale, so a first lookup for German builds the
    // English object as well.
    AppLocalizationsEn();

    // Each text is returned by value, so what a caller has put into a label is its own string and
    // does not follow a later language change. After setCurrentLocale() the caller has to fetch
    // the object again through of() and call the getter again; a pointer kept from before still
    // answers in the former language.
    DOVRELAI_APP_TEXTS(DOVRELAI_APP_TEXT_OVERRIDE)
};

// Serves every locale whose language is German, since the lookup compares the language and ignores
// the country: de_DE, de_AT and de_CH all lead to the one static object. Unlike English it is
// never a fallback; a language without texts ends in nullptr from of(), in the English object from
// forLocale() or in an exception from the lookup.
class AppLocalizationsDe final : public AppLocalizations
{
public:
    // Like its English counterpart it is run by the lookup, once, for a static object whose
    // address then stays the same. Two results of of() can therefore be compared as pointers:
    // going from de_DE to de_AT gives the same one, going from German to English a different one.
    AppLocalizationsDe();

    // The same list with the same macro as in the English class, so both accept identical
    // arguments. Coordinates reach manualLocationSaved() as finished strings, latitude first, so
    // their number format is settled by the caller; counts such as the one of toolCount() arrive
    // as plain integers and are worded by the class. The two helper macros end right after this
    // class, while DOVRELAI_APP_TEXTS stays defined for whoever includes the header and wants to
    // expand the list in another way.
    DOVRELAI_APP_TEXTS(DOVRELAI_APP_TEXT_OVERRIDE)
};

#undef DOVRELAI_APP_TEXT_PURE
#undef DOVRELAI_APP_TEXT_OVERRIDE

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
    const AppLocalizations &load(const QLocale &locale) const { return lookupAppLocalizations(locale); }
    // The delegate has no data, so swapping one for another cannot change which texts are loaded,
    // and the argument is left unnamed because nothing in it could matter. A change of language
    // does not pass through here: it takes effect through setCurrentLocale() and the next call of
    // of(). Should a delegate ever gain data that influences load(), this constant answer would
    // hide the difference.
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};
