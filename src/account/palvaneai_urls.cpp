/*
 * Forwards each account address to PalvaneAIConfig on every call, so nothing is cached here
 * between calls.
 */
#include "account/palvaneai_urls.h"

#include "core/palvaneai_config.h"

namespace PalvaneAIUrls {

QString accountApiBase() { return PalvaneAIConfig::accountApiBase(); }

QString getServerEndpoint() { return PalvaneAIConfig::promptSuggestionsUrl(); }

QString userGuideUrl() { return PalvaneAIConfig::userGuideUrl(); }

} // namespace PalvaneAIUrls
