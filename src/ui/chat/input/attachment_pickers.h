#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <QCoro/QCoroTask>

class PendingAttachments;
class QWidget;

// Adds to the pending attachments what the user picks from the camera, the
// gallery or the file dialog, with the notices of each (the multimodal
// warning for a model that reads none, a file that cannot be read, the refusal of Office documents).
// The notices and dialogs show over the anchor's window.
class AttachmentPickers : public QObject
{
    Q_OBJECT
public:
    // takesPictures: whether the chosen model reads pictures; the multimodal
    // warning shows only when it does not.
    AttachmentPickers(PendingAttachments &attachments, QWidget &anchor, std::function<bool()> takesPictures);

    QCoro::Task<> _takePhoto();
    QCoro::Task<> _pickImage();
    QCoro::Task<> _pickFile();

private:
    QCoro::Task<> pickPicture(bool camera);
    void showOfficeRefusal(const QString &name);

    PendingAttachments &m_attachments;
    QWidget &m_anchor;
    std::function<bool()> m_takesPictures;
};
