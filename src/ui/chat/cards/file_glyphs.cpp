/*
 * Maps the file kinds of cards and list rows to named icons and paints them in one colour. The
 * public functions only choose a name; the local icon function does the sizing, loading and
 * drawing for them all.
 */
#include "ui/chat/cards/file_glyphs.h"

#include "icons/app_icons.h"

#include <QPainter>

namespace FileGlyphs {

namespace {

void icon(QPainter *p, const QRectF &r, const char *name, const QColor &color)
{
    // The icon is a square with the shorter side of the rectangle, centred in it: a 30 by 20
    // rectangle gets a 20 by 20 icon in the middle.
    const int size = qRound(std::min(r.width(), r.height()));
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = AppIcons::named(QLatin1String(name), color, size, dpr);
    // An icon that could not be loaded leaves the place empty.
    if (pm.isNull())
        return;
    // The target is in logical units and the source in the pixmap's own pixels, so a pixmap made
    // larger for a high density screen still fills the same square.
    p->drawPixmap(
        QRectF(r.center() - QPointF(size / 2.0, size / 2.0), QSizeF(size, size)), pm, QRectF(pm.rect()));
}

} // namespace

void paint(QPainter *painter, const QRectF &rect, FileCards::CardIcon kind, const QColor &color)
{
    using FileCards::CardIcon;
    switch (kind) {
    case CardIcon::pdf:
        return icon(painter, rect, "outlined/picture_as_pdf", color);
    case CardIcon::document:
        return icon(painter, rect, "outlined/description", color);
    case CardIcon::table:
        return icon(painter, rect, "outlined/table_chart", color);
    case CardIcon::grid:
        return icon(painter, rect, "outlined/grid_on", color);
    case CardIcon::image:
        return icon(painter, rect, "outlined/image", color);
    case CardIcon::textSnippet:
        return icon(painter, rect, "outlined/text_snippet", color);
    case CardIcon::archive:
        return icon(painter, rect, "outlined/folder_zip", color);
    case CardIcon::attachment:
        return icon(painter, rect, "filled/attach_file", color);
    // Leaves the switch for the plain file icon below, which also catches a value without a case.
    case CardIcon::generic:
        break;
    }
    icon(painter, rect, "outlined/insert_drive_file", color);
}

// Kinds that cards and rows have in common use the same icon names as the overload above; change
// both together to keep them alike.
void paint(QPainter *painter, const QRectF &rect, FileLists::RowIcon kind, const QColor &color)
{
    using FileLists::RowIcon;
    switch (kind) {
    case RowIcon::document:
        return icon(painter, rect, "outlined/description", color);
    case RowIcon::pdf:
        return icon(painter, rect, "outlined/picture_as_pdf", color);
    case RowIcon::table:
        return icon(painter, rect, "outlined/table_chart", color);
    case RowIcon::textSnippet:
        return icon(painter, rect, "outlined/text_snippet", color);
    case RowIcon::dataObject:
        return icon(painter, rect, "filled/data_object", color);
    case RowIcon::generic:
        break;
    }
    icon(painter, rect, "outlined/insert_drive_file", color);
}

void paintDownload(QPainter *p, const QRectF &r, const QColor &color)
{
    icon(p, r, "filled/download", color);
}

void paintImage(QPainter *p, const QRectF &r, const QColor &color) { icon(p, r, "outlined/image", color); }

void paintFolder(QPainter *p, const QRectF &r, const QColor &color) { icon(p, r, "outlined/folder", color); }

} // namespace FileGlyphs
