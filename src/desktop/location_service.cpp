/*
 * Supplies the user's position from a short-lived cache or, when that is stale, from the device.
 * getCurrentLocation() is the entry: it answers from the cache or awaits fetch(), which goes
 * through service state, permission and fix in that order and fills the cache. setManualLocation()
 * writes the same cache, so both sources look alike to readers. The coroutines may outlive the
 * service, so they check a QPointer after a wait before they touch members again.
 */
#include "desktop/location_service.h"

#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

#include <utility>

LocationService::LocationService(
    AppLogger &logger, std::unique_ptr<Geolocation> geolocation, bool startFirstFix, QObject *parent)
    : QObject(parent)
    , m_logger(logger)
    , m_geolocation(geolocation ? std::move(geolocation) : createPlatformGeolocation())
{
    // QCoro tasks start eagerly: this runs inside the constructor up to its first real suspension.
    if (startFirstFix)
        startTask(_initializeLocation(), "Finding the first location");
}

LocationService::~LocationService() = default;

QString LocationService::formatCoordinates(double latitude, double longitude)
{
    // Shortest text that reads back to the same number.
    return QString::number(latitude, 'g', QLocale::FloatingPointShortest) + QStringLiteral(", ")
        + QString::number(longitude, 'g', QLocale::FloatingPointShortest);
}

QCoro::Task<> LocationService::_initializeLocation()
{
    // Turns null when the service is destroyed during the wait; the logger is reached through a
    // member, so it too is off limits then.
    QPointer<LocationService> self(this);
    try {
        const std::optional<GeoPosition> position = co_await getCurrentLocation();
        if (!self)
            co_return;
        if (position)
            m_logger.info(QStringLiteral("Initial location obtained: ")
                + formatCoordinates(position->latitude, position->longitude));
        else
            m_logger.warning(QStringLiteral("Could not obtain initial location"));
    } catch (const std::exception &e) {
        if (self)
            m_logger.error(QStringLiteral("Error initializing location: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<GeoPosition>> LocationService::getCurrentLocation()
{
    // An entry 299 s old is still served, one of 300 s leads to a new fix. A position set by hand
    // counts the same way.
    if (m_position && m_lastUpdate && m_lastUpdate->secsTo(now()) < CacheSeconds) {
        m_logger.info(QStringLiteral("Using cached location: ")
            + formatCoordinates(m_position->latitude, m_position->longitude));
        co_return std::as_const(m_position); // a copy: the cache keeps its own
    }
    QPointer<LocationService> self(this);
    try {
        std::optional<GeoPosition> result = co_await fetch();
        co_return self ? result : std::nullopt;
    } catch (const std::exception &e) {
        if (self)
            m_logger.error(QStringLiteral("Error getting location: ") + QString::fromUtf8(e.what()));
        // A failed fix reads as "no position" to the caller; the older cached position stays in
        // place for cachedPosition().
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<GeoPosition>> LocationService::fetch()
{
    QPointer<LocationService> self(this);
    // The service owns this object, so the plain pointer is used again only after self has proved
    // non-null.
    Geolocation *geo = m_geolocation.get();
    if (!co_await geo->isLocationServiceEnabled()) {
        if (self)
            m_logger.warning(QStringLiteral("Location services are disabled"));
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    LocationPermission permission = co_await geo->checkPermission();
    if (!self)
        co_return std::nullopt;
    // Denied can still be asked about, once per call. The answer may be DeniedForever, which is
    // why that check follows this block.
    if (permission == LocationPermission::Denied) {
        permission = co_await geo->requestPermission();
        if (!self)
            co_return std::nullopt;
        if (permission == LocationPermission::Denied) {
            m_logger.warning(QStringLiteral("Location permission denied"));
            co_return std::nullopt;
        }
    }
    if (permission == LocationPermission::DeniedForever) {
        m_logger.error(QStringLiteral("Location permission denied forever"));
        co_return std::nullopt;
    }
    m_logger.info(QStringLiteral("Fetching current location..."));
    const GeoPosition position = co_await geo->getCurrentPosition();
    if (!self)
        co_return std::nullopt;
    // Position and time are set together and before the signal, so a slot that asks for the
    // location gets this fix from the cache.
    m_position = position;
    m_lastUpdate = now();
    m_logger.info(
        QStringLiteral("Location obtained: ") + formatCoordinates(position.latitude, position.longitude));
    Q_EMIT changed();
    co_return position;
}

void LocationService::setManualLocation(double latitude, double longitude)
{
    // Stamped like a device fix: it is served for CacheSeconds, after which the next request asks
    // the device again.
    GeoPosition p;
    p.latitude = latitude;
    p.longitude = longitude;
    p.timestamp = now();
    m_position = p;
    m_lastUpdate = now();
    m_logger.info(QStringLiteral("Manual location set: ") + formatCoordinates(latitude, longitude));
    Q_EMIT changed();
}
