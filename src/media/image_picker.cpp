/*
 * Gives the program one replaceable image picker, whose real form takes photos through the capture
 * module and picks files through the platform's open dialog. instance() creates that real picker
 * only when the slot is empty, so a double installed earlier is used instead.
 */
#include "media/image_picker.h"

#include "core/platform/file_dialogs.h"
#include "media/capture_module.h"

#include <stdexcept>

namespace {

std::unique_ptr<ImagePicker> &slot()
{
    static std::unique_ptr<ImagePicker> picker;
    return picker;
}

QStringList pictureExtensions()
{
    return { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("bmp") };
}

} // namespace

ImagePicker &ImagePicker::instance()
{
    if (!slot())
        slot() = std::make_unique<QtImagePicker>();
    return *slot();
}

// Destroys the previous picker, so references from instance() end here; a null picker makes the
// next instance() create a QtImagePicker.
void ImagePicker::setInstance(std::unique_ptr<ImagePicker> picker) { slot() = std::move(picker); }

bool QtImagePicker::hasCamera() const
{
    // Asking this loads the capture module; a module that cannot be loaded counts as no camera.
    CaptureModule *module = Capture::module();
    return module && module->hasCamera();
}

QCoro::Task<std::optional<PickedImage>> QtImagePicker::takePhoto(QWidget *parent)
{
    QString error;
    CaptureModule *module = Capture::module(&error);
    if (!module)
        throw std::runtime_error(("the camera is not available: " + error).toStdString());
    co_return co_await module->takePhoto(parent);
}

QCoro::Task<std::optional<PickedImage>> QtImagePicker::pickFromGallery(QWidget *)
{
    // Built outside the co_await: GCC 12 cannot put a literal list into a coroutine frame.
    const QStringList extensions = pictureExtensions();
    const std::optional<PickedFile> file
        = co_await Platform::fileDialogs().openFile(QStringLiteral("Choose Photo"), extensions);
    if (!file)
        co_return std::nullopt;
    // A file without a path is identified by its name, so path is filled from the name in that
    // case.
    co_return PickedImage { file->path.isEmpty() ? file->name : file->path, file->name, file->content };
}
