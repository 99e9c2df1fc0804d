/*
 * Answers questions about providers from one table of rows, so callers need no switch of their
 * own. Most lookups go through info(), which finds a row by the enum's value; the others scan the
 * rows for a name, a host or a model prefix. The lists built from the table are made once and
 * returned by reference.
 */
#include "llm/llm_provider.h"

#include <algorithm>

bool ModelNameRule::fits(const QString &model) const
{
    // Only the model is lower-cased here, so the parts in a rule must be written in lower case to
    // match.
    const QString lower = model.toLower();
    const auto holdsAny = [&lower](const QStringList &parts) {
        for (const QString &part : parts) {
            if (lower.contains(part))
                return true;
        }
        return false;
    };
    // With anyOf {"a"} and noneOf {"b"}, "xa" fits, but "ab" does not, since an excluded part
    // outweighs a wanted one. A rule with both lists empty fits every name.
    return (anyOf.isEmpty() || holdsAny(anyOf)) && !holdsAny(noneOf);
}

namespace LLMProviders {

const LLMProviderInfo &info(LLMProvider provider)
{
    // The enum's value is the index, so the rows must keep the enum's order. A value beyond the
    // table, such as a bad cast, gets the first row instead of reading out of bounds.
    const auto index = std::size_t(provider);
    return index < LLMProviders::rows().size() ? LLMProviders::rows()[index] : LLMProviders::rows().front();
}

const QList<LLMProvider> &all()
{
    static const QList<LLMProvider> providers = [] {
        QList<LLMProvider> list;
        for (const LLMProviderInfo &row : LLMProviders::rows()) {
            if (row.provider != LLMProvider::none)
                list.append(row.provider);
        }
        return list;
    }();
    return providers;
}

QString name(LLMProvider provider) { return info(provider).name; }

std::optional<LLMProvider> parse(const QString &name)
{
    // The comparison is exact, including case: "Gemini" does not match a row named "gemini".
    for (const LLMProviderInfo &row : LLMProviders::rows()) {
        if (row.name == name || row.otherNames.contains(name))
            return row.provider;
    }
    return std::nullopt;
}

QString text(LLMProvider provider) { return QStringLiteral("LLMProvider.") + name(provider); }

QString apiName(LLMProvider provider) { return info(provider).apiName; }

QString shownName(LLMProvider provider) { return info(provider).shownName; }

QString defaultModel(LLMProvider provider) { return info(provider).defaultModel; }

QString defaultUrl(LLMProvider provider) { return info(provider).defaultUrl; }

QString temperatureNote(LLMProvider provider, const QString &model)
{
    const std::optional<ModelNameRule> &one = info(provider).temperatureOneModels;
    if (one && one->fits(model))
        return QStringLiteral("o1 models only support temperature=1");
    return QStringLiteral("Controls randomness (0=focused, 2=creative)");
}

QString olderKey(LLMProvider provider, const char *suffix)
{
    // An empty stem gives an empty key, not a bare suffix such as "_api_key" that would belong to
    // no provider.
    const QString &stem = info(provider).olderKeyStem;
    return stem.isEmpty() ? QString() : stem + QLatin1String(suffix);
}

} // namespace LLMProviders

namespace LLMProviders {

const ProviderBackend &backend(LLMProvider provider) { return *info(provider).backend; }

const QList<LLMProvider> &offered(ProviderOffer offer)
{
    // The pointer to member selects which place field is read, so one routine builds both lists.
    // Place 0 counts as offered; negative places are left out.
    const auto listed = [](int LLMProviderInfo::*place) {
        QList<const LLMProviderInfo *> rows;
        for (const LLMProviderInfo &row : LLMProviders::rows()) {
            if (row.*place >= 0)
                rows.append(&row);
        }
        // std::sort does not keep the order of equal elements, so places within one list should be
        // distinct.
        std::sort(rows.begin(), rows.end(),
            [place](const LLMProviderInfo *a, const LLMProviderInfo *b) { return a->*place < b->*place; });
        QList<LLMProvider> providers;
        for (const LLMProviderInfo *row : rows)
            providers.append(row->provider);
        return providers;
    };
    static const QList<LLMProvider> dialog = listed(&LLMProviderInfo::modelDialogPlace);
    static const QList<LLMProvider> editor = listed(&LLMProviderInfo::taskEditorPlace);
    return offer == ProviderOffer::modelDialog ? dialog : editor;
}

LLMProvider servedAt(const std::optional<QString> &baseUrl)
{
    if (!baseUrl)
        return LLMProvider::none;
    const QString lower = baseUrl->toLower();
    for (const LLMProviderInfo &row : LLMProviders::rows()) {
        if (!row.hostMark.isEmpty() && lower.contains(row.hostMark))
            return row.provider;
    }
    return LLMProvider::none;
}

LLMProvider modelMaker(const QString &model)
{
    const QString lower = model.toLower();
    for (const LLMProviderInfo &row : LLMProviders::rows()) {
        // Prefixes are compared with the lower-cased name and must be lower case themselves. If
        // prefixes of two rows fit, the earlier row is returned.
        for (const QString &prefix : row.modelPrefixes) {
            if (lower.startsWith(prefix))
                return row.provider;
        }
    }
    return LLMProvider::none;
}

} // namespace LLMProviders
