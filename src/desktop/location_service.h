#pragma once

#include "core/platform/geolocation.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;

// Where the user is: a device fix cached for 300 s, or a position set by hand.
// Nothing of it is stored on disk.
class LocationService : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 CacheSeconds = 300;

    // geolocation null: the platform's own. startFirstFix false lets tests
    // drive the first fix themselves.
    explicit LocationService(AppLogger &logger, std::unique_ptr<Geolocation> geolocation = nullptr,
        bool startFirstFix = true, QObject *parent = nullptr);
    ~LocationService() override;

    QCoro::Task<std::optional<GeoPosition>> getCurrentLocation();
    void setManualLocation(double latitude, double longitude);

    // The last position obtained or set by hand; reading it never starts a fix.
    const std::optional<GeoPosition> &cachedPosition() const { return m_position; }

    // The clock, replaceable in tests.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    static QString formatCoordinates(double latitude, double longitude);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _initializeLocation();
    QCoro::Task<std::optional<GeoPosition>> fetch();

    AppLogger &m_logger;
    std::unique_ptr<Geolocation> m_geolocation;
    std::optional<GeoPosition> m_position;
    std::optional<QDateTime> m_lastUpdate;
};
