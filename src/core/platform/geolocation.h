#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include <QCoro/QCoroTask>

// A position fix as the platform's geolocation delivers it.
struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    QDateTime timestamp;
    double accuracy = 0;
    double altitude = 0;
    double altitudeAccuracy = 0;
    double heading = 0;
    double headingAccuracy = 0;
    double speed = 0;
    double speedAccuracy = 0;
    int floor = -1;
    bool isMocked = false;
};

enum class LocationPermission { Denied, DeniedForever, WhileInUse, Always, Undetermined };

// Device geolocation. Failures are exceptions carrying the platform's text.
class Geolocation
{
public:
    virtual ~Geolocation() = default;
    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    virtual QCoro::Task<GeoPosition> getCurrentPosition() = 0;
};

// Qt Positioning's default source. The desktop grants access itself, so the
// permission answers follow whether a source exists.
class QtGeolocation final : public Geolocation
{
public:
    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> getCurrentPosition() override;
};

std::unique_ptr<Geolocation> createPlatformGeolocation();
