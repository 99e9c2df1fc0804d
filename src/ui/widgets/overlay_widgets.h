#pragma once

#include <QString>

class QColor;
class QDialog;
class QWidget;

// Small overlays several screens use.
namespace OverlayWidgets {

// A read-only dialog, window-modal and deleted on close, with a title row
// (glyph and title) above content and one "Close" button.
QDialog *infoDialog(QWidget *parent, const QString &objectName, const QString &glyph,
    const QColor &glyphColor, const QString &title, QWidget *content);

// Covers card with a busy veil: an endless bar in spinner's colour above
// text (and detail when given) on the card's surface darkened; sized with
// its card by the caller.
QWidget *veil(QWidget *card, const QString &objectName, const QString &text, const QString &detail,
    const QColor &spinner, const QColor &surface);

} // namespace OverlayWidgets
