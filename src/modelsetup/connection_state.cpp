/*
 * Words the connection banner from two flags and shortens the account endpoint to what the banner
 * shows.
 */
#include "modelsetup/connection_state.h"

#include "core/palvaneai_config.h"

#include <QUrl>

namespace ConnectionState {

QString stateLine(bool connected, bool configured, const QString &accountServerAddress)
{
    if (connected && configured)
        return {};
    if (connected)
        return QStringLiteral("LLM service not configured");
    if (configured)
        return QStringLiteral("MCP server not connected to ") + accountServerAddress;
    return QStringLiteral("MCP server not connected and LLM not configured");
}

QString accountServerAddress()
{
    const QUrl url(PalvaneAIConfig::accountMcpEndpoint());
    QString text = url.host();
    // QUrl gives -1 when the address names no port, so only an explicit one is added: port 8443
    // appears as ":8443" between host and path.
    if (url.port() > 0)
        text += QLatin1Char(':') + QString::number(url.port());
    return text + url.path();
}

} // namespace ConnectionState
