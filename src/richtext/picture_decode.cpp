/*
 * Decodes pictures from memory or from a file through one shared read(), which bounds the longer
 * side. A large picture is shrunk while it is decoded, and the result is measured again
 * afterwards.
 */
#include "richtext/picture_decode.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace PictureDecode {

namespace {

QImage read(QIODevice *device, int maxSide)
{
    QImageReader reader(device);
    reader.setAutoTransform(true);
    // Taken before decoding, so the scale can be set in time: 4000 x 3000 with maxSide 1600
    // becomes 1600 x 1200. Smaller pictures are not enlarged.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > maxSide)
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // A reader that did not scale (or a header that lied) still gives no
    // more than the cap.
    if (!image.isNull() && std::max(image.width(), image.height()) > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QSize headerSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

bool isCheap(const QByteArray &bytes)
{
    if (bytes.size() > InlineBytes)
        return false;
    const QSize size = headerSize(bytes);
    // The product is taken in qint64 because two large sides multiplied as int could overflow.
    return size.isValid() && qint64(size.width()) * size.height() <= InlinePixels;
}

QImage scaled(const QByteArray &bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read(&buffer, maxSide);
}

QImage scaledFile(const QString &path, int maxSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return read(&file, maxSide);
}

} // namespace PictureDecode
