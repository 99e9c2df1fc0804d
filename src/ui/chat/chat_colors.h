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

    static ChatColors forTheme(bool dark);
};
