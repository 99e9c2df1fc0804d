/*
 * Decides which server address is in use: a non-empty stored custom URL, else the base address
 * given at construction.
 */
#include "desktop/orvix_service.h"

#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QTimer>

OrvixService::OrvixService(QString baseUrl, QObject *parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_platform(m_baseUrl.contains(QLatin1String("palvane")) ? QStringLiteral("palvane") : QStringLiteral("ostrel"))
{
    // Deferred to the event loop, so the creator can connect to changed() first; until then the
    // base address applies.
    QTimer::singleShot(0, this, &OrvixService::loadSettings);
}

void OrvixService::loadSettings()
{
    const QString custom = Platform::preferences().string(QStringLiteral("custom_scheduler_server_url"));
    m_customUrl = custom.isEmpty() ? std::nullopt : std::optional<QString>(custom);
    Q_EMIT changed();
}

QString OrvixService::effectiveBaseUrl() const
{
    return m_customUrl ? *m_customUrl : m_baseUrl;
}
