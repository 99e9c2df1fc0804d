/*
 * Reads prompt texts and suggestion lists from bundled assets, can replace the suggestions with
 * downloaded ones, and offers the result as one pack. Everything sits in a single static State, so
 * all callers share the same texts and language. initialize() has to succeed before instance() can
 * be used. After that reloadForModel() exchanges the texts, while loadRemoteSuggestions() and
 * dropRemoteSuggestions() exchange the suggestions, each rebuilding the pack around the parts it
 * leaves alone. The downloaded JSON is kept whole, so a later initialize() for another language
 * can use it without a new request.
 */
#include "account/palvaneai_prompts.h"
#include "core/operations.h"

#include "account/palvaneai_urls.h"
#include "core/palvaneai_config.h"
#include "core/http_client.h"
#include "core/logger.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

// The rcc initialiser of a static library is dropped by the linker unless
// something refers to it.
static void initPalvaneAIResources()
{
    // The static makes the registration run once, however often this is called. The function
    // stands outside the unnamed namespace because Q_INIT_RESOURCE does not work inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(palvaneai);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// Appears in an error line only; the files are read from state().assetRoot.
const char kAssetFolderForLogs[] = "assets/palvaneai/prompts";
const QString kLargeVariant = QStringLiteral("llm");

bool looksLikeHtml(const QString &text)
{
    // Leading blanks are trimmed first, and 16 characters are enough for both markers, the longer
    // of which has 9.
    const QString head = text.trimmed().left(16);
    return head.startsWith(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive)
        || head.startsWith(QLatin1String("<html"), Qt::CaseInsensitive);
}

// A missing key gives the fallback, but a key that is present with another type, null included,
// throws.
QString textOf(const Json &entry, const char *key, const QString &fallback)
{
    const auto it = entry.find(key);
    if (it == entry.end())
        return fallback;
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("prompt suggestion: \"") + key + "\" must be a text");
    }
    return JsonUtil::toQt(it->get<std::string>());
}

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Tool instructions default to an empty list, so a caller that rebuilds an existing pack must hand
// over the old ones or they are dropped.
ProjectPrompts makePack(
    QString systemPrompt, SuggestionsByCategory suggestions, QStringList toolInstructions = {})
{
    ProjectPrompts pack;
    pack.systemPrompt = std::move(systemPrompt);
    pack.suggestionsByCategory = std::move(suggestions);
    pack.toolInstructions = std::move(toolInstructions);
    return pack;
}

// The total over the categories, for the log: two categories with 3 and 4 suggestions give 7.
int countPrompts(const SuggestionsByCategory &suggestions)
{
    int count = 0;
    for (const SuggestionCategory &category : suggestions)
        count += category.second.size();
    return count;
}

} // namespace

PalvaneAIPrompts::State &PalvaneAIPrompts::state()
{
    // Created on first use, which avoids any dependence on the order of static initialisation.
    // References to it stay valid across reset(), since that assigns into the same object.
    static State s;
    return s;
}

void PalvaneAIPrompts::reset()
{
    // Asset root and timeout are settings, not loaded content, so they are carried over; the rest,
    // downloaded data included, goes back to its default.
    const QString root = state().assetRoot;
    const auto timeout = state().remoteTimeout;
    state() = State {};
    state().assetRoot = root;
    state().remoteTimeout = timeout;
}

std::optional<QString> PalvaneAIPrompts::readAsset(const QString &fileName)
{
    // Has to precede the open, as a resource path cannot be found before its resources are
    // registered.
    initPalvaneAIResources();
    QFile file(state().assetRoot + QLatin1Char('/') + fileName);
    // A file that cannot be opened gives no value, whereas an existing empty file gives an empty
    // text, which callers count as loaded.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// Hands out a copy, so a pack already taken does not follow later reloads; callers ask again to
// see new prompts or suggestions.
ProjectPrompts PalvaneAIPrompts::instance()
{
    if (!state().cachedInstance) {
        throw std::logic_error(
            "PalvaneAIPrompts.initialize() must be called before accessing instance.\n"
            "This error usually means:\n"
            "1. Plugin initialization failed\n"
            "2. Prompt files could not be loaded from packages/palvaneai_plugin/assets/prompts/\n"
            "3. Check the console for \"❌ CRITICAL ERROR loading PalvaneAI prompts\"");
    }
    return *state().cachedInstance;
}

SuggestionsByCategory PalvaneAIPrompts::_buildCategorizedPrompts(const Json &entries, const QString &language)
{
    if (!entries.is_array())
        throw std::invalid_argument("prompt suggestions: \"palvaneai\" must be a list");
    SuggestionsByCategory result;
    for (const Json &entry : entries) {
        // An entry that is not an object is passed over silently, unlike a wrongly typed text
        // inside an entry, which throws.
        if (!entry.is_object())
            continue;
        // Read every key first: a wrong type anywhere makes the file unusable,
        // not only in the language asked for.
        const QString entryLanguage = textOf(entry, "language", QStringLiteral("en"));
        PromptSuggestion suggestion;
        suggestion.category = textOf(entry, "category", QStringLiteral("General"));
        suggestion.title = textOf(entry, "title", QString());
        suggestion.prompt = textOf(entry, "prompt", QString());
        // The codes must match exactly: "de" does not select "de-AT" or "DE". An entry without a
        // language counts as "en".
        if (entryLanguage != language)
            continue;
        // Searching the list keeps the categories in order of first appearance, which a sorted map
        // would lose. Entries of categories B, A, B give B with two suggestions, then A with one.
        auto it = std::find_if(result.begin(), result.end(),
            [&](const SuggestionCategory &c) { return c.first == suggestion.category; });
        if (it == result.end())
            result.append({ suggestion.category, { suggestion } });
        else
            it->second.append(suggestion);
    }
    return result;
}

// Tells two cases apart: data that is no object throws, while an object without the key gives an
// empty result, which initialize() answers with the bundled suggestions.
SuggestionsByCategory PalvaneAIPrompts::suggestionsFrom(const Json &data, const QString &language)
{
    if (!data.is_object())
        throw std::invalid_argument("prompt suggestions: the file is not a JSON object");
    const auto it = data.find("palvaneai");
    if (it == data.end())
        return {};
    return _buildCategorizedPrompts(*it, language);
}

// Both a missing file and invalid JSON throw. initialize() passes that on to its caller, while
// dropRemoteSuggestions() logs it.
SuggestionsByCategory PalvaneAIPrompts::bundledSuggestions(const QString &language)
{
    const std::optional<QString> text = readAsset(QStringLiteral("prompt_suggestions.json"));
    if (!text)
        throw std::runtime_error("Unable to load asset: prompt_suggestions.json");
    const Json data = JsonUtil::parse(*text);
    if (data.is_discarded())
        throw std::invalid_argument("prompt_suggestions.json is not valid JSON");
    return suggestionsFrom(data, language);
}

QCoro::Task<> PalvaneAIPrompts::initialize(std::optional<QString> languageCode)
{
    State &s = state();

    // The warm-up text is optional: a missing file or an HTML page ends in an empty text, so it
    // holds a value after this step either way.
    s.warmupPrompt.reset();
    if (const auto warmup = readAsset(QStringLiteral("warmup_prompt.txt"))) {
        if (looksLikeHtml(*warmup)) {
            consoleLine(
                QStringLiteral("🚨 ERROR: Loaded HTML instead of warmup_prompt.txt! Web asset path issue!"));
            s.warmupPrompt = QString();
        } else {
            s.warmupPrompt = *warmup;
        }
    } else {
        consoleLine(QStringLiteral("⚠️ Warning: warmup_prompt.txt not found, skipping..."));
        s.warmupPrompt = QString();
    }

    // Cleared so that the check further down reflects this read; a text left from an earlier call
    // or a model variant would hide a failure.
    s.systemPromptText.reset();
    if (const auto system = readAsset(QStringLiteral("system_prompt.txt"))) {
        if (looksLikeHtml(*system)) {
            consoleLine(
                QStringLiteral("🚨 ERROR: Loaded HTML instead of system_prompt.txt! Web asset path issue!"));
        } else {
            s.systemPromptText = *system;
        }
    } else {
        consoleLine(QStringLiteral("⚠️ Warning: system_prompt.txt not found, using fallback..."));
    }
    // Reached without a text when the file is missing or turned out to be HTML. An empty file
    // counts as loaded and does not bring in the fallback.
    if (!s.systemPromptText) {
        consoleLine(QStringLiteral("⚠️ WARNING: Using hardcoded fallback system prompt!"));
        s.systemPromptText = fallbackSystemPrompt();
    }

    const QString language = languageCode.value_or(QStringLiteral("en"));
    // Remembered for loadRemoteSuggestions() and dropRemoteSuggestions(), which take no language
    // argument.
    s.currentLanguage = language;

    try {
        SuggestionsByCategory suggestions;
        if (s.remotePromptData) {
            consoleLine(
                QStringLiteral("🌐 PalvaneAI: Using cached remote prompt data for language: ") + language);
            suggestions = suggestionsFrom(*s.remotePromptData, language);
            // The remote file may leave a language out; that language keeps
            // the suggestions bundled with the application.
            if (suggestions.isEmpty()) {
                consoleLine(QStringLiteral("🌐 PalvaneAI: Remote prompt data has no entries for ") + language
                    + QStringLiteral(", using bundled suggestions"));
                suggestions = bundledSuggestions(language);
            }
        } else {
            suggestions = bundledSuggestions(language);
        }
        // Replaced as the last step, so if loading the suggestions throws, a pack from an earlier
        // call is still there for instance(). The new pack starts with no tool instructions.
        s.cachedInstance = makePack(*s.systemPromptText, std::move(suggestions));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("❌ CRITICAL ERROR loading PalvaneAI prompts: ") + what(e));
        consoleLine(QStringLiteral("   Asset path: ") + QLatin1String(kAssetFolderForLogs));
        // Passed on so that a plug-in that is starting stops before it creates its login provider.
        throw;
    }
    co_return;
}

// Answers with the large variant or with nothing, and nothing tells reloadForModel() to leave the
// texts alone. Without simplified the name is not looked at.
std::optional<QString> PalvaneAIPrompts::variantForModel(const QString &model, bool simplified)
{
    if (!simplified)
        return kLargeVariant;
    const QString name = model.toLower();
    // The markers match anywhere in the lower-cased name and come before the size test, so
    // "my-gpt-7b" counts as large in spite of its 7.
    for (const char *marker : { "gemini", "gpt", "claude", "o1", "o3", "o4", "mistral-large", "-cloud" }) {
        if (name.contains(QLatin1String(marker)))
            return kLargeVariant;
    }
    // Finds digits directly followed by "b". "x-8x70b" yields 70 and is large; "x-13b" yields 13
    // and is not. Every match is tried, so "x-7b-70b" is large through its second number.
    static const QRegularExpression sizePattern(QStringLiteral("(\\d+)b"));
    auto matches = sizePattern.globalMatch(name);
    while (matches.hasNext()) {
        bool ok = false;
        const qlonglong billions = matches.next().captured(1).toLongLong(&ok);
        // Digits too long for a number are certainly a large model.
        if (!ok || billions >= 70)
            return kLargeVariant;
    }
    return std::nullopt;
}

// Tries the variant file, then the plain one: "system_prompt" with "llm" means
// system_prompt_llm.txt, then system_prompt.txt. The target is written only after a successful
// read, so it keeps its text when both are missing. The last two parameters only word the log
// lines.
void PalvaneAIPrompts::loadVariantText(std::optional<QString> &target, const QString &baseName,
    const QString &variant, const QString &loadedWhat, const QString &missingWhat)
{
    const QString file = baseName + QLatin1Char('_') + variant + QStringLiteral(".txt");
    if (const auto text = readAsset(file)) {
        target = *text;
        consoleLine(QStringLiteral("✅ Loaded model-specific ") + loadedWhat + QStringLiteral(": ") + file);
        return;
    }
    consoleLine(
        QStringLiteral("⚠️ Model-specific ") + missingWhat + QStringLiteral(" not found, using default"));
    const QString fallbackFile = baseName + QStringLiteral(".txt");
    if (const auto fallback = readAsset(fallbackFile))
        target = *fallback;
    else
        consoleLine(QStringLiteral("⚠️ Warning: ") + fallbackFile + QStringLiteral(" not found"));
}

QCoro::Task<> PalvaneAIPrompts::reloadForModel(QString model, bool simplified)
{
    const std::optional<QString> variant = variantForModel(model, simplified);
    if (!variant)
        co_return;
    State &s = state();

    loadVariantText(s.systemPromptText, QStringLiteral("system_prompt"), *variant,
        QStringLiteral("system prompt"), QStringLiteral("system prompt"));
    loadVariantText(s.warmupPrompt, QStringLiteral("warmup_prompt"), *variant,
        QStringLiteral("warmup prompt"), QStringLiteral("warmup"));

    // The pack holds its own copy of the system prompt, so it must be rebuilt before instance()
    // shows the new text. Suggestions and tool instructions are carried over; the warm-up text is
    // not part of the pack.
    if (s.cachedInstance && s.systemPromptText) {
        s.cachedInstance = makePack(
            *s.systemPromptText, s.cachedInstance->suggestionsByCategory, s.cachedInstance->toolInstructions);
    }
}

// Standard exceptions from the request and the parsing end in log lines here, so the plug-in can
// start this without awaiting it. The pack is replaced only after every check has passed.
QCoro::Task<> PalvaneAIPrompts::loadRemoteSuggestions()
{
    const QString url = PalvaneAIUrls::getServerEndpoint();
    const QString language = state().currentLanguage.value_or(QStringLiteral("en"));
    // The log lines use this redacted form in place of the full URL.
    const QString displayUrl = Http::redactUrl(QUrl(url));

    HttpRequest request;
    request.operation = Operation::AccountPromptSuggestions;
    request.method = "GET";
    request.url = QUrl(url);
    request.timeout = state().remoteTimeout;

    QString failure;
    try {
        const HttpResponse response = co_await Http::send(std::move(request));
        // A request without an answer is turned into an exception and shares the failure lines at
        // the end; an answer with a status other than 200 is logged and ends the call here.
        if (!response.answered())
            throw std::runtime_error(response.transportError.toStdString());
        if (response.status != 200) {
            consoleLine(QStringLiteral("⚠️ PalvaneAI: Remote prompt suggestions returned ")
                + QString::number(response.status) + QStringLiteral(", keeping local"));
            co_return;
        }
        const QString body = QString::fromUtf8(response.body);
        // A web server may send an HTML page with status 200. The first character settles it,
        // since a JSON object begins with "{".
        if (body.trimmed().startsWith(QLatin1Char('<'))) {
            consoleLine(
                QStringLiteral("⚠️ PalvaneAI: Server returned HTML instead of JSON — file likely "
                               "does not exist at ")
                + displayUrl);
            consoleLine(QStringLiteral("   Upload the suggestion file to the server path ")
                + QLatin1String(PalvaneAIConfig::kPromptSuggestionsPath));
            co_return;
        }
        Json data = JsonUtil::parse(response.body);
        if (data.is_discarded() || !data.is_object())
            throw std::invalid_argument("the reply is not a JSON object");
        // Tested here because suggestionsFrom() treats a missing key as an empty result, and the
        // file would then be stored. Listing the keys found shows what was served instead.
        if (!data.contains("palvaneai")) {
            QStringList keys;
            for (auto it = data.begin(); it != data.end(); ++it)
                keys << JsonUtil::toQt(it.key());
            consoleLine(
                QStringLiteral("⚠️ PalvaneAI: Remote prompt file has no \"palvaneai\" key, found: ")
                + keys.join(QStringLiteral(", ")));
            co_return;
        }
        // Built before the file is accepted: a file with a malformed entry
        // would otherwise break every later initialize.
        SuggestionsByCategory suggestions = suggestionsFrom(data, language);
        State &s = state();
        // Kept even when the current language has no entries, because a later initialize() may ask
        // for a language that has some.
        s.remotePromptData = std::move(data);
        if (suggestions.isEmpty()) {
            consoleLine(QStringLiteral("⚠️ PalvaneAI: Remote prompt suggestions are empty for language ")
                + language + QStringLiteral(", keeping local"));
            co_return;
        }
        // Without a pack there is no system prompt to combine the suggestions with. The data
        // stored above is picked up by the next initialize().
        if (!s.cachedInstance) {
            consoleLine(QStringLiteral("⚠️ PalvaneAI: _cachedInstance is null — initialize() was not "
                                       "called before loadRemoteSuggestions()"));
            co_return;
        }
        // Counted before the list is moved into the pack, since it cannot be relied on afterwards.
        const int prompts = countPrompts(suggestions);
        const int categories = suggestions.size();
        s.cachedInstance = makePack(
            s.cachedInstance->systemPrompt, std::move(suggestions), s.cachedInstance->toolInstructions);
        consoleLine(QStringLiteral("✅ PalvaneAI: Remote prompt suggestions loaded! ")
            + QString::number(prompts) + QStringLiteral(" prompts in ") + QString::number(categories)
            + QStringLiteral(" categories for language ") + language);
        co_return;
    } catch (const std::exception &e) {
        failure = what(e);
    }
    consoleLine(QStringLiteral("❌ PalvaneAI: Failed to load remote prompt suggestions: ") + failure);
    consoleLine(QStringLiteral("   URL was: ") + displayUrl);
    consoleLine(QStringLiteral("   Keeping local asset suggestions"));
}

void PalvaneAIPrompts::dropRemoteSuggestions()
{
    State &s = state();
    // The plug-in calls this on each signed-out pass, so without downloaded data it returns before
    // reading the bundled file again.
    if (!s.remotePromptData)
        return;
    // Dropped before the rebuild, so a later initialize() uses the bundled list even if the read
    // below fails.
    s.remotePromptData.reset();
    if (!s.cachedInstance)
        return;
    // The error is logged and not passed on: the plug-in calls this before it disconnects its
    // client, and an exception would end that reaction early.
    try {
        s.cachedInstance = makePack(s.cachedInstance->systemPrompt,
            bundledSuggestions(s.currentLanguage.value_or(QStringLiteral("en"))),
            s.cachedInstance->toolInstructions);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("❌ PalvaneAI: Failed to load the bundled suggestions: ") + what(e));
    }
}

// Used by initialize() when system_prompt.txt gives no usable text. The adjacent literals are
// joined into one string, so a line of the prompt ends only where "\n" is written. The tool names
// in it are plain text that nothing here checks, so a renamed tool has to be changed here by hand.
QString PalvaneAIPrompts::fallbackSystemPrompt()
{
    return QStringLiteral(
        "# Palvane AI Assistant\n"
        "\n"
        "You are an expert assistant for the Palvane platform, specialised in weather sensor "
        "data, VQB data loggers and Palvane weather stations.\n"
        "\n"
        "## Core Rules:\n"
        "1. Use native function calling for all data retrieval\n"
        "2. Never write Python code or simulate tool results\n"
        "3. Call tools immediately when needed - do not announce calls\n"
        "4. Chain multiple tools automatically for complex requests\n"
        "5. Use get_server_datetime for time reference before calculating date ranges\n"
        "\n"
        "## Data Processing:\n"
        "- YOU ARE A DATA PROCESSOR, not just a retriever\n"
        "- Perform filtering, comparisons, and calculations on tool outputs\n"
        "- Map user terms: \"last update\" = vqb_meas_uploaded, \"temperature\" = channel with "
        "\"temp\"\n"
        "- For comparisons: extract values, compare, state which is greater\n"
        "- For time-based filtering: call get_server_datetime, calculate differences, filter "
        "results\n"
        "\n"
        "## Tool Usage:\n"
        "- get_devices_by_name: Search VQB devices by name\n"
        "- get_csv_measurement_data: Get sensor data (primary choice)\n"
        "- get_json_measurement_data: Only if JSON explicitly needed\n"
        "- get_server_datetime: Get current time for calculations\n"
        "\n"
        "Use empty array [] for channels parameter to get all sensors. Never use [null].\n"
        "\n"
        "## Device Types:\n"
        "- VQB data loggers: generic weather sensor data loggers\n"
        "- Palvane Cellular Station: weather station with cellular connectivity\n"
        "- Palvane Agro Station: agricultural weather station\n");
}
