#pragma once

#include <QColor>
#include <QPalette>

// The application's light and dark colour schemes, as Qt palettes.
namespace AppTheme {

struct Scheme {
    QColor primary, primaryContainer, secondary, secondaryContainer, tertiary, tertiaryContainer;
    QColor appBar, error, errorContainer, surface;
    // Shell overrides.
    QColor appBarBackground, appBarShadow, appBarForeground, progress, progressTrack, icon;
};

const Scheme &light();
const Scheme &dark();
QPalette palette(const Scheme &scheme, bool darkMode);
QString styleSheet(const Scheme &scheme);

} // namespace AppTheme
