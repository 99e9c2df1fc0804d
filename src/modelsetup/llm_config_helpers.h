/*
 * Small conversions between optional stored values and the tab's fields, which decide which
 * providers have a key or an address to fill in.
 */
#pragma once

// What the model configuration's load, model lists and connection test share.

#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include <QLocale>
#include <cmath>
#include <exception>

namespace LLMConfigHelpers {

inline bool serverListed(LLMProvider p) { return LLMProviders::info(p).serverListed; }

// Turns an empty text into "not set", so the service can tell the two apart.
inline std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

inline void putKey(LLMTabValues &values, LLMProvider p, const std::optional<QString> &key)
{
    // Providers without lendsLlm1Key are skipped, and a missing key does not erase the field.
    if (!key || p == LLMProvider::none || !LLMProviders::info(p).lendsLlm1Key)
        return;
    values.keyField(p) = *key;
}

inline void putUrl(LLMTabValues &values, LLMProvider p, const std::optional<QString> &url)
{
    if (url && serverListed(p))
        values.urlField(p) = *url;
}

inline ModelListOptions listOptions(const LLMTabValues &v)
{
    // Other providers get default options, without key or address.
    ModelListOptions o;
    if (serverListed(v.provider)) {
        o.apiKey = nonEmpty(v.keyField(v.provider));
        o.baseUrl = nonEmpty(v.urlField(v.provider));
    }
    return o;
}

} // namespace LLMConfigHelpers
