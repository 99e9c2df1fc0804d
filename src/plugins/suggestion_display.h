#pragma once

#include "plugins/project_prompts.h"

#include <QList>
#include <QString>

class AppLocalizations;

// How the prompt pack's suggestions are offered in the suggestions drawer.
namespace SuggestionDisplay {

struct CategoryLook {
    QString displayName;
    QString avatar;
    // A colour name the toolkit understands ("blue", "#673ab7").
    QString colour;
};

inline constexpr char TipsPrompt[] = "!show_tips";
inline constexpr int SubtitleLimit = 80;

// Display name, avatar text and colour of a category, chosen on its lower-cased
// name; any other category keeps its name with "?" on orange.
CategoryLook lookOf(const QString &category, const AppLocalizations &texts);
// The prompt as a card's subtitle: its first 80 characters and "..." when longer.
QString subtitle(const QString &prompt);
// The sections of the Suggestions tab: categories in order, without any whose
// lower-cased name is "help", each with the suggestions whose trimmed prompt
// is not empty, and no empty section.
SuggestionsByCategory suggestionSections(const SuggestionsByCategory &all);
// The Help tab's entries: the category named exactly "help", prompts not blank.
QList<PromptSuggestion> helpEntries(const SuggestionsByCategory &all);
bool isTipsEntry(const PromptSuggestion &entry);
// The tips file's name inside the plug-in's prompt folder.
inline constexpr char TipsFileName[] = "help_tips.md";

} // namespace SuggestionDisplay
