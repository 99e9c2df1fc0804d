/*
 * Looks up suggestions by scanning an ordered list of category pairs, and writes a single
 * suggestion as JSON.
 */
#include "plugins/project_prompts.h"

Json PromptSuggestion::toJson() const
{
    Json j = Json::object();
    j["category"] = JsonUtil::toStd(category);
    j["title"] = JsonUtil::toStd(title);
    j["prompt"] = JsonUtil::toStd(prompt);
    return j;
}

QList<PromptSuggestion> ProjectPrompts::suggestionsFor(const QString &category) const
{
    for (const SuggestionCategory &entry : suggestionsByCategory) {
        // The comparison is case-sensitive, and the first entry wins if a name occurs twice.
        if (entry.first == category)
            return entry.second;
    }
    return {};
}

QStringList ProjectPrompts::categories() const
{
    QStringList names;
    names.reserve(suggestionsByCategory.size());
    for (const SuggestionCategory &entry : suggestionsByCategory)
        names.append(entry.first);
    return names;
}
