#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Pictures the user attached, decoded for showing: never larger than the
// screen needs. The reader scales while it decodes where the format lets it
// (a JPEG at an eighth of its size, a PNG row by row), so a 48-megapixel
// photo or a 16000 x 16000 PNG becomes a picture of a few megabytes instead
// of a gigabyte the toolkit refuses to allocate.
namespace PictureDecode {

// The longer side of a picture shown in a bubble or a tile, in pixels
// (a 400-pixel card at twice the scale, and some).
inline constexpr int MaxShownSide = 1600;

// Decoded at once, on the caller's thread, only when both the file and the
// picture are this small: a few milliseconds of work.
inline constexpr qsizetype InlineBytes = 512 * 1024;
inline constexpr qint64 InlinePixels = 2 * 1000 * 1000;

// The picture's size as its header gives it; invalid when it is no picture.
QSize headerSize(const QByteArray &bytes);
// Whether decoding these bytes is cheap enough for the window's thread.
bool isCheap(const QByteArray &bytes);

// The picture, turned as its camera says, no larger than maxSide on its
// longer side; null when the bytes hold no picture.
QImage scaled(const QByteArray &bytes, int maxSide = MaxShownSide);
// The same for a file; null when it cannot be read or is no picture.
QImage scaledFile(const QString &path, int maxSide = MaxShownSide);

} // namespace PictureDecode
