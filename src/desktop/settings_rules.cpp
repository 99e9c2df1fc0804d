/*
 * Holds plain calculations for the settings dialog: its width, the check of a typed position and
 * the number texts. The functions share no state, and bad input comes back as a result, not an
 * exception.
 */
#include "desktop/settings_rules.h"

#include <QLocale>

#include <charconv>
#include <cmath>

namespace SettingsRules {

DialogWidth dialogWidth(int screenWidth)
{
    if (screenWidth < 600)
        return { true, screenWidth };
    // A screen of 700 gives 595, raised to 600; 1000 gives 850; 1400 gives 1190, cut to 1100.
    const int width = int(std::lround(screenWidth * 0.85));
    return { false, std::clamp(width, 600, 1100) };
}

namespace {

std::optional<double> decimal(const QString &text)
{
    // A point only: "47,07" is refused rather than read as 47.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(',')))
        return std::nullopt;
    bool ok = false;
    // The C locale keeps the result independent of the user's language; the finite check refuses
    // texts such as "inf" and "nan".
    const double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

ManualLocation parseManualLocation(const QString &latitude, const QString &longitude)
{
    const std::optional<double> lat = decimal(latitude);
    const std::optional<double> lng = decimal(longitude);
    ManualLocation result;
    if (!lat || !lng) {
        result.error = QStringLiteral("Please enter valid numbers for latitude and longitude");
        result.fault = ManualLocation::Fault::notNumber;
        return result;
    }
    // The limits themselves are allowed, so 90 and -180 pass.
    if (*lat < -90 || *lat > 90 || *lng < -180 || *lng > 180) {
        result.error = QStringLiteral("Latitude must be between -90 and 90, longitude between -180 and 180");
        result.fault = ManualLocation::Fault::outOfRange;
        return result;
    }
    result.latitude = *lat;
    result.longitude = *lng;
    return result;
}

QString shortestDecimal(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, ec == std::errc() ? int(end - buffer) : 0);
    // 90 becomes "90.0", while "1e+22", "inf" and "nan" stay as they are; the letter n catches the
    // last two.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))
        && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

QString fixedDecimals(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace SettingsRules
