/*
 * Answers location requests from Qt Positioning's default source. Each call that needs a source
 * makes its own and drops it at the end, so calls share no state. Both permission calls answer
 * WhileInUse without asking the system; getCurrentPosition waits for one fix or throws.
 */
#include "core/platform/geolocation.h"

#include <QGeoPositionInfoSource>

#include <QCoro/QCoroSignal>

#include <stdexcept>

QCoro::Task<bool> QtGeolocation::isLocationServiceEnabled()
{
    std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
    co_return source != nullptr;
}

QCoro::Task<LocationPermission> QtGeolocation::checkPermission() { co_return LocationPermission::WhileInUse; }

QCoro::Task<LocationPermission> QtGeolocation::requestPermission()
{
    co_return LocationPermission::WhileInUse;
}

QCoro::Task<GeoPosition> QtGeolocation::getCurrentPosition()
{
    std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
    if (!source)
        throw std::runtime_error("No position source available");
    QString failure;
    // An error does not end the wait; it only leaves its text for the exception, the last one
    // winning. The wait ends with a fix or after two minutes, when update is empty.
    QObject::connect(source.get(), &QGeoPositionInfoSource::errorOccurred, source.get(),
        [&failure](QGeoPositionInfoSource::Error error) {
            failure = QStringLiteral("Position source error %1").arg(int(error));
        });
    source->requestUpdate();
    const auto update
        = co_await qCoro(source.get(), &QGeoPositionInfoSource::positionUpdated, std::chrono::minutes(2));
    if (!update)
        throw std::runtime_error(failure.isEmpty() ? "No position fix" : failure.toStdString());
    GeoPosition p;
    const QGeoPositionInfo info = *update;
    p.latitude = info.coordinate().latitude();
    p.longitude = info.coordinate().longitude();
    // NaN when the fix has no altitude.
    p.altitude = info.coordinate().altitude();
    p.timestamp = info.timestamp().toLocalTime();
    co_return p;
}

std::unique_ptr<Geolocation> createPlatformGeolocation() { return std::make_unique<QtGeolocation>(); }
