#pragma once

#include <QColor>
#include <QIcon>

// The small icons of the input bar, cards and editors, by what they stand
// for; drawn from the program's one icon set.
namespace LineIcons {

enum class Kind {
    wrench,
    blocked,
    checklist,
    stopCircle,
    stopCircleFilled,
    addCircle,
    removeCircle,
    mic,
    micFilled,
    paperclip,
    send,
    stop,
    camera,
    photo,
    file,
    pdf,
    document,
    table,
    text,
    archive,
    image,
    audio,
    video,
    close,
    moreHorizontal,
    search,
    calendar,
    list,
    numbers,
    pen,
    form,
    info,
    warning,
    dragHandle,
    trash
};

QIcon icon(Kind kind, const QColor &color, int size = 24);

} // namespace LineIcons
