#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <utility>

// One suggested prompt of the prompt pack.
struct PromptSuggestion {
    QString category;
    QString title;
    QString prompt;

    // "category", "title", "prompt", in this order.
    Json toJson() const;

    bool operator==(const PromptSuggestion &) const = default;
};

// Category name and its suggestions; categories keep the order of their first
// appearance, which a map keyed by name would lose.
using SuggestionCategory = std::pair<QString, QList<PromptSuggestion>>;
using SuggestionsByCategory = QList<SuggestionCategory>;

// A prompt pack. Never changed in place: a change makes a new pack.
struct ProjectPrompts {
    QString systemPrompt;
    SuggestionsByCategory suggestionsByCategory;
    QStringList toolInstructions;

    // The suggestions of one category; empty when the category is unknown.
    QList<PromptSuggestion> suggestionsFor(const QString &category) const;
    QStringList categories() const;
};
