#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class QWidget;

// A picture the user took or chose, with its bytes already read.
struct PickedImage {
    QString path; // the file's path, or its name when it has none on disk
    QString name;
    QByteArray bytes;
};

// The camera and the picture gallery.
class ImagePicker
{
public:
    virtual ~ImagePicker() = default;
    // Whether the machine has a video input at all.
    virtual bool hasCamera() const = 0;
    // None when the user cancels. Throws with the cause when the picture cannot be had.
    virtual QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *parent) = 0;
    virtual QCoro::Task<std::optional<PickedImage>> pickFromGallery(QWidget *parent) = 0;

    // Starts as the real picker on first use; tests install a double.
    static ImagePicker &instance();
    static void setInstance(std::unique_ptr<ImagePicker> picker);
};

// The default camera with a live view in a small dialog (from the capture
// module, loaded on the first question about the camera), and the open-file
// dialog limited to pictures.
class QtImagePicker final : public ImagePicker
{
public:
    bool hasCamera() const override;
    QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *parent) override;
    QCoro::Task<std::optional<PickedImage>> pickFromGallery(QWidget *parent) override;
};
