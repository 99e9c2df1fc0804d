#pragma once

#include <QColor>
#include <QIcon>

// Small line icons drawn in code, so that the screens look the same on every
// machine, with or without an icon theme.
namespace LineIcons {

enum class Kind {
    wrench, blocked, checklist, stopCircle, stopCircleFilled, addCircle, removeCircle,
    mic, micFilled, paperclip, send, stop, camera, photo, file, pdf, document, table, text, archive, image,
    audio, video, close, moreHorizontal, search, calendar, list, numbers, pen, form, info, warning, dragHandle, trash
};

QIcon icon(Kind kind, const QColor &color, int size = 24);

} // namespace LineIcons
