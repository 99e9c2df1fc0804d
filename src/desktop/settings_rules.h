#pragma once

#include <QString>

#include <optional>

// Rules of the settings dialog that need no widgets.
namespace SettingsRules {

// Content width of the settings dialog for a screen width: the whole width
// (no outer margins) below 600, else 85 % held between 600 and 1100.
struct DialogWidth {
    bool fullWidth = false;
    int contentWidth = 0;
};
DialogWidth dialogWidth(int screenWidth);

// A manual position typed by the user; error holds the English text to show,
// fault which of the two refusals it is (a screen in another language shows
// its own text for it).
struct ManualLocation {
    enum class Fault { none, notNumber, outOfRange };
    double latitude = 0;
    double longitude = 0;
    QString error;
    Fault fault = Fault::none;
    bool ok() const { return error.isEmpty(); }
};
ManualLocation parseManualLocation(const QString &latitude, const QString &longitude);

// The shortest decimal text that reads back to the same number, with one
// decimal zero for whole numbers ("47.07", "90.0").
QString shortestDecimal(double value);

// Latitude/longitude with a fixed number of decimals ("47.070714").
QString fixedDecimals(double value, int decimals);

} // namespace SettingsRules
