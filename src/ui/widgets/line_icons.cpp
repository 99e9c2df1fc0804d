/*
 * Maps each icon kind to a name in the icon set and renders that icon in a given colour and size.
 * The lookup is a plain switch, and its result goes straight into the drawing call.
 */
#include "ui/widgets/line_icons.h"

#include "icons/app_icons.h"

namespace LineIcons {
namespace {

// Two kinds may share a drawing, as photo and image do. The results are string literals, so the
// pointers stay valid. The switch has no default label, which lets a compiler warn about a kind
// added to the enum without a name here.
const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::wrench:
        return "filled/build";
    case Kind::blocked:
        return "filled/block";
    case Kind::checklist:
        return "filled/checklist";
    case Kind::stopCircle:
        return "outlined/stop_circle";
    case Kind::stopCircleFilled:
        return "filled/stop_circle";
    case Kind::addCircle:
        return "outlined/add_circle";
    case Kind::removeCircle:
        return "outlined/remove_circle";
    case Kind::mic:
        return "outlined/mic";
    case Kind::micFilled:
        return "filled/mic";
    case Kind::paperclip:
        return "filled/attach_file";
    case Kind::send:
        return "filled/send";
    case Kind::stop:
        return "filled/stop";
    case Kind::camera:
        return "outlined/photo_camera";
    case Kind::photo:
        return "outlined/image";
    case Kind::file:
        return "outlined/insert_drive_file";
    case Kind::pdf:
        return "outlined/picture_as_pdf";
    case Kind::document:
        return "outlined/description";
    case Kind::table:
        return "outlined/table_chart";
    case Kind::text:
        return "outlined/text_snippet";
    case Kind::archive:
        return "outlined/folder_zip";
    case Kind::image:
        return "outlined/image";
    case Kind::audio:
        return "outlined/audio_file";
    case Kind::video:
        return "outlined/video_file";
    case Kind::close:
        return "filled/close";
    case Kind::moreHorizontal:
        return "filled/more_horiz";
    case Kind::search:
        return "filled/search";
    case Kind::calendar:
        return "outlined/calendar_month";
    case Kind::list:
        return "filled/list";
    case Kind::numbers:
        return "filled/pin";
    case Kind::pen:
        return "outlined/edit";
    case Kind::form:
        return "outlined/dynamic_form";
    case Kind::info:
        return "outlined/info";
    case Kind::warning:
        return "outlined/warning";
    case Kind::dragHandle:
        return "filled/drag_indicator";
    case Kind::trash:
        return "outlined/delete";
    }
    // Reached only by a value outside the enum.
    return "";
}

} // namespace

// The icon is rendered for pixel ratios 1 and 2, and QIcon picks the better fit for the screen.
// The colour is fixed in the pixmaps: after a palette change the caller has to ask for a new icon.
QIcon icon(Kind kind, const QColor &color, int size)
{
    QIcon result;
    const QString name = QLatin1String(nameOf(kind));
    result.addPixmap(AppIcons::named(name, color, size, 1.0));
    result.addPixmap(AppIcons::named(name, color, size, 2.0));
    return result;
}

} // namespace LineIcons
