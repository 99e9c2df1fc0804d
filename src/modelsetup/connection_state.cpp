#include "modelsetup/connection_state.h"
#include "core/app_localizations.h"

#include "core/palvaneai_config.h"

#include <QUrl>

namespace ConnectionState {

QString stateLine(bool connected, bool configured, const QString &accountServerAddress)
{
    if (connected && configured)
        return {};
    const AppLocalizations &texts = AppLocalizations::forLocale(AppLocalizations::currentLocale());
    if (connected)
        return texts.llmServiceNotConfigured();
    if (configured)
        return texts.mcpNotConnectedTo(accountServerAddress);
    return texts.mcpNotConnectedLlmNotConfigured();
}

QString accountServerAddress()
{
    const QUrl url(PalvaneAIConfig::accountMcpEndpoint());
    QString text = url.host();
    if (url.port() > 0)
        text += QLatin1Char(':') + QString::number(url.port());
    return text + url.path();
}

} // namespace ConnectionState
