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
    // The window's ground, and that of a drawer or sheet raised over it.
    QColor background, raisedSurface;
    // Tone roles of the transcript: the brand's warm container, surfaces and
    // the text on them, links, code, quiet text, and red for failures.
    QColor brandContainer, onBrandContainer, surfaceHighest, onSurface, onSurfaceVariant, outline;
    QColor link, codeBackground, muted, danger;
    // The quiet line between parts (dividers, panels); outline is the edge
    // of a control. The palette carries them as Mid and Midlight.
    QColor outlineVariant;
};

// A tone (0 black .. 100 white, the lightness L*) of the neutral variant of
// a key colour: its hue at a low chroma, as a scheme generator derives the
// outline roles from the primary.
QColor neutralVariantTone(const QColor &key, double tone);

const Scheme &light();
const Scheme &dark();
QPalette palette(const Scheme &scheme, bool darkMode);
// The shell's rules for every window (progress bars), and those of the app
// bar, each set on its own widget: a sheet set again on the whole window
// would restyle every open dialog at each theme change.
QString windowStyleSheet(const Scheme &scheme);
QString appBarStyleSheet(const Scheme &scheme);

} // namespace AppTheme
