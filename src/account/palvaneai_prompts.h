#pragma once

#include "plugins/project_prompts.h"
#include "core/json.h"

#include <QString>

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>

// The account plug-in's process-wide prompt store: the system prompt, the
// warm-up text and the suggested prompts, loaded from the bundled assets and
// switched to their large-model variant for capable models. After a sign-in
// the suggestions are replaced by the copy on the maker's cloud.
//
// Class-level state only. Every change builds a complete new pack, so readers
// never see a half-built one.
class PalvaneAIPrompts
{
public:
    PalvaneAIPrompts() = delete;

    static constexpr std::chrono::milliseconds kRemoteTimeout { 10000 };
    static constexpr const char *kDefaultAssetRoot = ":/assets/palvaneai/prompts";

    // Loads the default texts and the suggestions for languageCode ("en"
    // without one). Throws when the suggestions cannot be loaded; the former
    // pack then stays.
    static QCoro::Task<> initialize(std::optional<QString> languageCode = std::nullopt);

    // The current pack; throws std::logic_error before the first initialize.
    static ProjectPrompts instance();
    static bool hasInstance() { return state().cachedInstance.has_value(); }

    static std::optional<QString> warmupPrompt() { return state().warmupPrompt; }
    static std::optional<QString> systemPromptText() { return state().systemPromptText; }
    static std::optional<QString> currentLanguage() { return state().currentLanguage; }
    static std::optional<Json> remotePromptData() { return state().remotePromptData; }

    // Switches the texts to the variant the model calls for. Never throws.
    static QCoro::Task<> reloadForModel(QString model, bool simplified);
    // Replaces the suggestions by the remote copy. Never throws.
    static QCoro::Task<> loadRemoteSuggestions();
    // Back to the bundled suggestions after a sign-out (the remote copy is
    // fetched again after the next sign-in). Never throws.
    static void dropRemoteSuggestions();

    // The variant name for a model ("llm" for large models), or none.
    static std::optional<QString> variantForModel(const QString &model, bool simplified);
    // Suggestions of one language by category, categories in order of first
    // appearance. Throws std::invalid_argument when any entry has a key of a
    // type other than text, whatever its language: such a file is unusable.
    static SuggestionsByCategory _buildCategorizedPrompts(const Json &entries, const QString &language);
    static QString fallbackSystemPrompt();

    // Where the asset files are read from; tests point it at a folder.
    static void setAssetRoot(const QString &root) { state().assetRoot = root; }
    static QString assetRoot() { return state().assetRoot; }
    static void setRemoteTimeout(std::chrono::milliseconds timeout) { state().remoteTimeout = timeout; }
    // Forgets every loaded text and the remote copy (tests).
    static void reset();

private:
    struct State {
        std::optional<ProjectPrompts> cachedInstance;
        std::optional<QString> warmupPrompt;
        std::optional<QString> systemPromptText;
        std::optional<Json> remotePromptData;
        std::optional<QString> currentLanguage;
        QString assetRoot = QString::fromLatin1(kDefaultAssetRoot);
        std::chrono::milliseconds remoteTimeout = kRemoteTimeout;
    };
    static State &state();

    static std::optional<QString> readAsset(const QString &fileName);
    // Reads "<baseName>_<variant>.txt" into target, else falls back to "<baseName>.txt".
    static void loadVariantText(std::optional<QString> &target, const QString &baseName,
        const QString &variant, const QString &loadedWhat, const QString &missingWhat);
    static SuggestionsByCategory suggestionsFrom(const Json &data, const QString &language);
    static SuggestionsByCategory bundledSuggestions(const QString &language);
};
