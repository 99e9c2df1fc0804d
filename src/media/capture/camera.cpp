/*
 * Takes one photo through a dialog with a live camera view. takePhoto opens the dialog and
 * suspends until it finishes; the dialog leaves either an encoded picture or an error text in its
 * public fields, and the coroutine turns these into a result or an exception. With neither set,
 * the user has cancelled.
 */
#include "media/capture/camera.h"

#include <QBuffer>
#include <QCamera>
#include <QCameraDevice>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace Camera {

bool available() { return !QMediaDevices::videoInputs().isEmpty(); }

namespace {

// A live view of the default camera with a shutter button.
class CameraDialog final : public QDialog
{
public:
    explicit CameraDialog(QWidget *parent)
        : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("Take Photo"));
        resize(640, 520);
        auto *session = new QMediaCaptureSession(this);
        auto *camera = new QCamera(QMediaDevices::defaultVideoInput(), this);
        auto *capture = new QImageCapture(this);
        auto *view = new QVideoWidget(this);
        session->setCamera(camera);
        session->setImageCapture(capture);
        session->setVideoOutput(view);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(view, 1);
        auto *buttons = new QHBoxLayout;
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        auto *shoot = new QPushButton(QStringLiteral("Take Photo"), this);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        buttons->addWidget(shoot);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(shoot, &QPushButton::clicked, capture, [capture] { capture->capture(); });
        // The picture is encoded in memory, without a file, as JPEG of quality 92. `picked` is set
        // before accept(), because accept() emits the signal that takePhoto waits for.
        connect(capture, &QImageCapture::imageCaptured, this, [this](int, const QImage &image) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG", 92);
            const QString name = QStringLiteral("photo_%1.jpg").arg(QDateTime::currentMSecsSinceEpoch());
            picked = PickedImage { name, name, bytes };
            accept();
        });
        connect(camera, &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString &text) { fail(text); });
        connect(capture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString &text) { fail(text); });
        // Started last, so that an error raised while starting already reaches fail().
        camera->start();
    }

    // At most one of these is set when the dialog closes through a picture or a first error.
    std::optional<PickedImage> picked;
    QString failure;

private:
    // Closes the dialog as a cancel would; the text kept here is what tells the two apart.
    void fail(const QString &text)
    {
        failure = text;
        reject();
    }
};

} // namespace

QCoro::Task<std::optional<PickedImage>> takePhoto(QWidget *parent)
{
    // A guarded pointer, because the parent window owns the dialog and may delete it during the
    // wait.
    QPointer<CameraDialog> dialog = new CameraDialog(parent ? parent->window() : nullptr);
    dialog->open();
    co_await qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    // A dialog deleted in the meantime counts as cancelled.
    if (!dialog)
        co_return std::nullopt;
    // Both results are copied out and the deletion is scheduled before the throw, so the failure
    // path releases the dialog too.
    const std::optional<PickedImage> picked = dialog->picked;
    const QString failure = dialog->failure;
    dialog->deleteLater();
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    co_return picked;
}

} // namespace Camera
