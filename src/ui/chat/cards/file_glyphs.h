#pragma once

#include "content/file_cards.h"
#include "content/file_lists.h"

#include <QColor>
#include <QRectF>

class QPainter;

// The file icons of the cards and file lists, from the program's icon set,
// in one colour.
namespace FileGlyphs {

void paint(QPainter *painter, const QRectF &rect, FileCards::CardIcon icon, const QColor &color);
void paint(QPainter *painter, const QRectF &rect, FileLists::RowIcon icon, const QColor &color);
// A downward arrow onto a tray.
void paintDownload(QPainter *painter, const QRectF &rect, const QColor &color);
// A picture: a frame with a hill and a sun.
void paintImage(QPainter *painter, const QRectF &rect, const QColor &color);
// A folder.
void paintFolder(QPainter *painter, const QRectF &rect, const QColor &color);

} // namespace FileGlyphs
