/*
 * Carries a model configuration into the text fields of a form and back, and holds two helpers for
 * model names. showParameters writes the sampling values as text and settings parses them again,
 * so numberText and the two parsers have to agree on the number format.
 */
#include "llm/model_settings.h"

#include <cmath>

void ModelFormValues::showParameters(const ModelSettings &s)
{
    // Assigning through the base class copies every ModelParameters member at once, so a newly
    // added one needs no line here or in settings().
    static_cast<ModelParameters &>(*this) = s;
    topK = s.topK ? QString::number(*s.topK) : QString();
    topP = s.topP ? numberText(*s.topP) : QString();
    seed = s.seed ? QString::number(*s.seed) : QString();
    repeatPenalty = s.repeatPenalty ? numberText(*s.repeatPenalty) : QString();
}

ModelSettings ModelFormValues::settings() const
{
    ModelSettings s;
    s.provider = provider;
    s.model = model.trimmed();
    static_cast<ModelParameters &>(s) = *this;
    s.topK = parseOptionalInt(topK);
    s.topP = parseOptionalDouble(topP);
    s.seed = parseOptionalInt(seed);
    s.repeatPenalty = parseOptionalDouble(repeatPenalty);
    return s;
}

std::optional<int> ModelFormValues::parseOptionalInt(const QString &text)
{
    bool ok = false;
    // An empty text, "4.5" or a number beyond the range of int clears ok, and the value stays
    // unset.
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<double> ModelFormValues::parseOptionalDouble(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // "inf" and "nan" read as doubles but are no setting (and no JSON number).
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Fifteen significant digits keep typed decimals as they were: 0.1 shows as "0.1", where 17 digits
// would give 0.10000000000000001.
QString ModelFormValues::numberText(double value) { return QString::number(value, 'g', 15); }

bool addCustomModel(QStringList &models, QString &model, const QString &name)
{
    const QString trimmed = name.trimmed();
    // The comparison is case-sensitive, so names that differ only in case are listed separately.
    if (trimmed.isEmpty() || models.contains(trimmed))
        return false;
    models.append(trimmed);
    model = trimmed;
    return true;
}

bool looksMultimodal(const QString &model)
{
    const QString m = model.toLower();
    // The markers must be lower case, since they are searched for in the lowered name.
    for (const char *marker : { "vision", "vl", "image", "4o", "gemini", "claude-3" }) {
        if (m.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}
