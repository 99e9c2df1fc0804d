/*
 * Prepares a prompt pack's suggestions for display: a label, symbol and colour for each category,
 * shortened subtitles, and separate lists for help entries and ordinary sections. Both lists pass
 * through the same filter, which drops suggestions with blank prompts and keeps the order of the
 * rest.
 */
#include "plugins/suggestion_display.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"

SuggestionDisplay::CategoryLook SuggestionDisplay::lookOf(
    const QString &category, const AppLocalizations &texts)
{
    // Lower case serves the comparison only; branches that return category keep the caller's
    // spelling.
    const QString key = category.toLower();
    if (key == QLatin1String("station data"))
        return { QStringLiteral("📡 Station Data"), QStringLiteral("📡"), MaterialColors::blue500.name() };
    if (key == QLatin1String("measurements"))
        return { QStringLiteral("📊 Measurements"), QStringLiteral("📊"), MaterialColors::teal500.name() };
    if (key == QLatin1String("charts/maps"))
        return { QStringLiteral("📈 Charts & Maps"), QStringLiteral("📈"),
            MaterialColors::deepPurple500.name() };
    if (key == QLatin1String("help"))
        return { texts.helpCategory(), QStringLiteral("❓"), MaterialColors::green500.name() };
    // The umlaut needs QStringLiteral: QLatin1String would take its UTF-8 bytes for two characters
    // and never match.
    if (key == QLatin1String("device data") || key == QStringLiteral("gerätedaten"))
        return { category, QStringLiteral("D"), MaterialColors::blue500.name() };
    if (key == QLatin1String("documents") || key == QLatin1String("dokumente"))
        return { category, QStringLiteral("F"), MaterialColors::deepOrange500.name() };
    return { category, QStringLiteral("?"), MaterialColors::orange500.name() };
}

QString SuggestionDisplay::subtitle(const QString &prompt)
{
    if (prompt.size() <= SubtitleLimit)
        return prompt;
    // The dots come on top of the limit, so a shortened text has SubtitleLimit + 3 characters,
    // while one of exactly SubtitleLimit stays whole.
    return prompt.left(SubtitleLimit) + QStringLiteral("...");
}

namespace {

QList<PromptSuggestion> withPrompts(const QList<PromptSuggestion> &suggestions)
{
    QList<PromptSuggestion> kept;
    for (const PromptSuggestion &s : suggestions) {
        // Trimming is for the test only; a kept prompt retains its surrounding white space.
        if (!s.prompt.trimmed().isEmpty())
            kept.append(s);
    }
    return kept;
}

} // namespace

SuggestionsByCategory SuggestionDisplay::suggestionSections(const SuggestionsByCategory &all)
{
    SuggestionsByCategory sections;
    for (const SuggestionCategory &category : all) {
        if (category.first.toLower() == QLatin1String("help"))
            continue;
        const QList<PromptSuggestion> kept = withPrompts(category.second);
        // A category left with no usable prompt gets no section, which avoids a heading with
        // nothing below it.
        if (!kept.isEmpty())
            sections.append({ category.first, kept });
    }
    return sections;
}

QList<PromptSuggestion> SuggestionDisplay::helpEntries(const SuggestionsByCategory &all)
{
    for (const SuggestionCategory &category : all) {
        if (category.first == QLatin1String("help"))
            return withPrompts(category.second);
    }
    return {};
}

bool SuggestionDisplay::isTipsEntry(const PromptSuggestion &entry)
{
    // The prompt text alone identifies the entry, so its title can be reworded or translated
    // freely.
    return entry.prompt == QLatin1String(TipsPrompt);
}
