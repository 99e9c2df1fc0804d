#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QImage>

// Whether the button shows a drawn icon, and no text, whose opaque pixels are
// all of the given colour: an emoji glyph keeps its own colours whatever the
// style sheet says.
inline bool showsIconIn(const QAbstractButton *button, const QColor &colour)
{
    if (!button || !button->text().isEmpty() || button->icon().isNull())
        return false;
    const QImage image = button->icon().pixmap(button->iconSize(), QIcon::Normal).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 255)
                continue;
            if (pixel.rgb() != colour.rgb())
                return false;
            ++opaque;
        }
    }
    return opaque > 0;
}
