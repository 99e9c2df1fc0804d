#pragma once

#include <QString>

// Addresses of the maker's cloud that the account plug-in uses. All of them
// follow the edition's cloud origin, so tests point them at loopback servers.
namespace PalvaneAIUrls {

// Base of the account API ("/palvaneapi"), without trailing slash.
QString accountApiBase();
// The remote prompt-suggestion file.
QString getServerEndpoint();
// The user guide page opened from the login card.
QString userGuideUrl();

} // namespace PalvaneAIUrls
