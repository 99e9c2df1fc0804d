/*
 * Finds each cloud address and each edition secret in two steps: an override held in a
 * process-wide map wins, otherwise the built-in default answers. The service defaults are joined
 * to value(CloudOrigin), so overriding the origin alone moves every service that has no override
 * of its own. No result is cached, so a changed override shows at the next call. The maps have no
 * lock, so overrides must be set while no other thread reads them.
 */
#include "core/palvaneai_config.h"

#include <QHash>
#include <QHostAddress>
#include <QUrl>

namespace PalvaneAIConfig {

// Defined in the file the build generates from its cache variables.
namespace Edition {
extern const char kTaskServerClientKey[];
extern const char kTaskServerPassword[];
extern const char kTaskPassPhrase[];
} // namespace Edition

namespace {

const char kDefaultOrigin[] = "https://cloud.palvaneai.com";

QHash<int, QString> &overrides()
{
    static QHash<int, QString> map;
    return map;
}

QHash<int, QString> &secretOverrides()
{
    static QHash<int, QString> map;
    return map;
}

QString trimmedSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace

QString defaultValue(Endpoint endpoint)
{
    // Must be answered before value() is called below: value() falls back to this function, so the
    // two would otherwise call each other without end.
    if (endpoint == Endpoint::CloudOrigin)
        return QString::fromLatin1(kDefaultOrigin);
    const QString origin = value(Endpoint::CloudOrigin);
    switch (endpoint) {
    case Endpoint::CloudOrigin:
        break;
    case Endpoint::AccountApiBase:
        return origin + QStringLiteral("/palvaneapi");
    case Endpoint::AccountMCP:
        return origin + QStringLiteral("/palvanemcpserver/mcp");
    case Endpoint::EmbeddingBase:
        return origin + QStringLiteral("/embeddingmcpserver");
    case Endpoint::GeocodeBase:
        return origin + QStringLiteral("/geocodemcpserver");
    case Endpoint::PdfBase:
        return origin + QStringLiteral("/generatepdfmcpserver");
    case Endpoint::TaskServerBase:
        return origin + QStringLiteral("/palvaneorvix");
    case Endpoint::PromptSuggestions:
        return origin + QLatin1String(kPromptSuggestionsPath);
    case Endpoint::UserGuide:
        return origin + QStringLiteral("/dovrelai/palvaneai/help/palvaneai_user_guide.html");
    }
    return origin;
}

bool isAcceptableOrigin(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = parsed.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString value(Endpoint endpoint)
{
    const auto it = overrides().constFind(static_cast<int>(endpoint));
    if (it != overrides().constEnd())
        return it.value();
    return defaultValue(endpoint);
}

void setOverride(Endpoint endpoint, const QString &url)
{
    // Spaces go first, or one at the end would hide the slash before it. A url of slashes alone
    // becomes empty and so removes the override.
    const QString cleaned = trimmedSlash(url.trimmed());
    if (cleaned.isEmpty())
        overrides().remove(static_cast<int>(endpoint));
    else
        overrides().insert(static_cast<int>(endpoint), cleaned);
}

void clearOverrides()
{
    overrides().clear();
    secretOverrides().clear();
}

QString editionSecret(EditionSecret secret)
{
    const auto it = secretOverrides().constFind(static_cast<int>(secret));
    if (it != secretOverrides().constEnd())
        return it.value();
    switch (secret) {
    case EditionSecret::TaskServerClientKey:
        return QString::fromUtf8(Edition::kTaskServerClientKey);
    case EditionSecret::TaskServerPassword:
        return QString::fromUtf8(Edition::kTaskServerPassword);
    case EditionSecret::TaskPassPhrase:
        return QString::fromUtf8(Edition::kTaskPassPhrase);
    }
    return {};
}

void setEditionSecretOverride(EditionSecret secret, const QString &value)
{
    // Unlike an endpoint, the value is stored exactly as given, spaces included.
    if (value.isEmpty())
        secretOverrides().remove(static_cast<int>(secret));
    else
        secretOverrides().insert(static_cast<int>(secret), value);
}

} // namespace PalvaneAIConfig
