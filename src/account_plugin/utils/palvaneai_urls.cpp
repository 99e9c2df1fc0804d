/*
 * Reads each address from PalvaneAIConfig anew at every call, so this layer holds no state.
 */
#include "account_plugin/utils/palvaneai_urls.h"

#include "config/palvaneai_config.h"

namespace PalvaneAIUrls {

QString accountApiBase() { return PalvaneAIConfig::accountApiBase(); }

QString getServerEndpoint() { return PalvaneAIConfig::promptSuggestionsUrl(); }

QString userGuideUrl() { return PalvaneAIConfig::userGuideUrl(); }

} // namespace PalvaneAIUrls
