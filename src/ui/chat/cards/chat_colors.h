#pragma once

#include <QColor>

// The colour roles the transcript paints with, derived from the theme.
struct ChatColors {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, tertiary, onTertiary;
    QColor surface, surfaceHighest, onSurface, onSurfaceVariant, outline;
    QColor link, codeBackground, muted;
    QColor orange, blue, green, red, teal, amber;

    // The header of the side drawers (menu and tools): the brand's warm tone.
    QColor drawerHeader, onDrawerHeader;

    static ChatColors forTheme(bool dark);
    bool operator==(const ChatColors &) const = default;
};
