#pragma once

#include <QString>

// Fixed endpoints of the Palvane edition's cloud services. Each one can be
// replaced for the whole process (tests point them at loopback servers; the
// tool-server check tool points them at any server given on its command line).
namespace PalvaneAIConfig {

enum class Endpoint {
    CloudOrigin, // HTTPS origin of the maker's cloud, without trailing slash
    AccountApiBase, // account API base ("/palvaneapi"): sign-in, AI record, usage
    AccountMCP, // full URL of the account tool server's MCP endpoint
    EmbeddingBase, // embedding server base ("/embeddingmcpserver")
    GeocodeBase, // geocoding server base ("/geocodemcpserver")
    PdfBase, // HTML-to-PDF server base ("/generatepdfmcpserver")
    TaskServerBase, // task server base ("/palvaneorvix")
    PromptSuggestions, // full URL of the remote prompt-suggestion file
    UserGuide, // full URL of the user guide page
};

// Path of the remote prompt-suggestion file under the cloud origin.
inline constexpr char kPromptSuggestionsPath[] = "/dovrelai/palvaneai/prompt_suggestions.json";

// The edition's built-in default of an endpoint. The derived defaults follow
// the cloud origin, including an overridden one.
QString defaultValue(Endpoint endpoint);

// The endpoint in effect: its override when one is set, else its default.
QString value(Endpoint endpoint);

// Whether a stored cloud origin may replace the edition's: an https address
// with a host, or http on a loopback host (tests and local stand-ins). Any
// other address would send sign-in data unprotected or to a wrong place.
bool isAcceptableOrigin(const QString &url);

// Replaces an endpoint for the whole process; an empty url removes the override.
void setOverride(Endpoint endpoint, const QString &url);
void clearOverrides();

// Settings the edition is built with (CMake cache variables
// DOVRELAI_TASK_SERVER_CLIENT_KEY, DOVRELAI_TASK_SERVER_PASSWORD and
// DOVRELAI_TASK_PASS_PHRASE); empty when the build supplied none. They are
// secrets of the edition: never log or show them.
enum class EditionSecret {
    TaskServerClientKey, // sent in the task server's token request
    TaskServerPassword, // sent in the task server's token request
    TaskPassPhrase, // scrambles SFTP passwords for the task server (29 bytes)
};

QString editionSecret(EditionSecret secret);
// Replaces a setting for the whole process (tests use their own values); an
// empty value removes the override. clearOverrides() removes these too.
void setEditionSecretOverride(EditionSecret secret, const QString &value);

inline QString cloudOrigin() { return value(Endpoint::CloudOrigin); }
inline QString accountApiBase() { return value(Endpoint::AccountApiBase); }
inline QString accountMcpEndpoint() { return value(Endpoint::AccountMCP); }
inline QString embeddingServerBase() { return value(Endpoint::EmbeddingBase); }
inline QString geocodeServerBase() { return value(Endpoint::GeocodeBase); }
inline QString pdfServerBase() { return value(Endpoint::PdfBase); }
inline QString taskServerBase() { return value(Endpoint::TaskServerBase); }
inline QString promptSuggestionsUrl() { return value(Endpoint::PromptSuggestions); }
inline QString userGuideUrl() { return value(Endpoint::UserGuide); }

} // namespace PalvaneAIConfig
