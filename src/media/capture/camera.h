#pragma once

#include "media/image_picker.h"

// The default camera with a live view in a small dialog.
namespace Camera {

// Whether the machine has a video input at all.
bool available();
// None when the user cancels. Throws with the cause when the picture cannot be had.
QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *parent);

} // namespace Camera
