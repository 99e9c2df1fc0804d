#include "ui/chat/cards/chat_colors.h"

#include "core/material_colors.h"
#include "desktop/app_theme.h"

namespace {

QColor onColor(const QColor &background)
{
    // Relative luminance decides between black and white text.
    const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return l > 0.55 ? QColor(0x1C, 0x1B, 0x1F) : QColor(Qt::white);
}

} // namespace

ChatColors ChatColors::forTheme(bool dark)
{
    const AppTheme::Scheme &s = dark ? AppTheme::dark() : AppTheme::light();
    ChatColors c;
    c.dark = dark;
    c.primary = s.primary;
    c.onPrimary = QColor(Qt::white);
    c.primaryContainer = dark ? QColor(0x3A, 0x1C, 0x06) : QColor(0xFD, 0xE6, 0xD6);
    c.onPrimaryContainer = dark ? QColor(0xFF, 0xDB, 0xC8) : QColor(0x33, 0x12, 0x00);
    c.secondary = s.secondary;
    c.onSecondary = onColor(s.secondary);
    c.tertiary = s.tertiary;
    c.onTertiary = onColor(s.tertiary);
    c.surface = s.surface;
    c.surfaceHighest = dark ? QColor(0x36, 0x34, 0x3A) : QColor(0xEC, 0xE6, 0xE2);
    c.onSurface = dark ? QColor(0xE6, 0xE1, 0xE5) : QColor(0x1C, 0x1B, 0x1F);
    c.onSurfaceVariant = dark ? QColor(0xCA, 0xC4, 0xD0) : QColor(0x49, 0x45, 0x4F);
    c.outline = dark ? QColor(0x93, 0x8F, 0x99) : QColor(0x79, 0x74, 0x7E);
    c.link = dark ? QColor(0xFF, 0xA0, 0x5C) : QColor(0xB3, 0x4A, 0x00);
    c.codeBackground = dark ? QColor(0x24, 0x22, 0x28) : QColor(0xF6, 0xF2, 0xEE);
    c.muted = dark ? QColor(0xA0, 0x9C, 0xA6) : QColor(0x6E, 0x6A, 0x72);
    c.orange = MaterialColors::orange500;
    c.blue = MaterialColors::blue500;
    c.green = MaterialColors::green500;
    // A lighter red than the palette's on dark surfaces, for contrast.
    c.red = dark ? QColor(0xFF, 0x6B, 0x6B) : MaterialColors::red700;
    c.teal = MaterialColors::teal500;
    c.amber = MaterialColors::amber500;
    c.drawerHeader = dark ? c.primaryContainer : s.secondaryContainer;
    c.onDrawerHeader = dark ? QColor(Qt::white) : c.onSurface;
    return c;
}
