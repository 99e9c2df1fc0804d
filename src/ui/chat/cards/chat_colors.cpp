/*
 * Turns the light or dark application scheme into the set of colour roles the transcript paints
 * with. Brand, surface and text roles are copied from the scheme, the plain accents come from the
 * fixed material palette, and text colours for the secondary and tertiary roles are computed from
 * their backgrounds.
 */
#include "ui/chat/cards/chat_colors.h"

#include "core/material_colors.h"
#include "desktop/app_theme.h"

namespace {

QColor onColor(const QColor &background)
{
    // Relative luminance decides between black and white text.
    const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    // Pure green weighs 0.7152 and gets the dark text; pure red weighs 0.2126 and gets white.
    return l > 0.55 ? MaterialColors::neutral10 : QColor(Qt::white);
}

} // namespace

ChatColors ChatColors::forTheme(bool dark)
{
    const AppTheme::Scheme &s = dark ? AppTheme::dark() : AppTheme::light();
    ChatColors c;
    c.dark = dark;
    c.primary = s.primary;
    c.onPrimary = QColor(Qt::white);
    c.primaryContainer = s.brandContainer;
    c.onPrimaryContainer = s.onBrandContainer;
    c.secondary = s.secondary;
    c.onSecondary = onColor(s.secondary);
    c.tertiary = s.tertiary;
    c.onTertiary = onColor(s.tertiary);
    c.surface = s.surface;
    c.surfaceHighest = s.surfaceHighest;
    c.onSurface = s.onSurface;
    c.onSurfaceVariant = s.onSurfaceVariant;
    c.outline = s.outline;
    c.link = s.link;
    c.codeBackground = s.codeBackground;
    c.muted = s.muted;
    c.orange = MaterialColors::orange500;
    c.blue = MaterialColors::blue500;
    c.green = MaterialColors::green500;
    c.red = s.danger;
    c.teal = MaterialColors::teal500;
    c.amber = MaterialColors::amber500;
    // The dark theme reuses the brand container here, so its text turns white to match.
    c.drawerHeader = dark ? c.primaryContainer : s.secondaryContainer;
    c.onDrawerHeader = dark ? QColor(Qt::white) : c.onSurface;
    return c;
}
