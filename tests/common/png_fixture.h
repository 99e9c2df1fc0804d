#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// PNG bytes of an image, for fixtures that serve or embed pictures.
inline QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture of one colour.
inline QByteArray filledPng(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return pngBytes(image);
}
