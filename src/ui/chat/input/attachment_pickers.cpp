/*
 * Turns what the user picks into entries of the pending attachments. Camera and gallery share
 * pickPicture(), files go through _pickFile(), and both take the content the picker delivered or
 * else read it from the path. The pickers are coroutines that wait for the user, so each checks
 * after its wait that the object still exists before it uses a member. Notices appear as snack
 * bars on the anchor; a refused Office document gets a dialog instead.
 */
#include "ui/chat/input/attachment_pickers.h"

#include "content/input_message.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "media/image_picker.h"
#include "ui/chat/input/input_bar_look.h"
#include "ui/chat/input/pending_attachments.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/snack_bar.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace InputBarLook;

// The anchor becomes the parent, so this object is destroyed with it and m_anchor stays valid for
// as long as the object lives. The attachments are held by bare reference and have to outlive it.
AttachmentPickers::AttachmentPickers(
    PendingAttachments &attachments, QWidget &anchor, std::function<bool()> takesPictures)
    : QObject(&anchor)
    , m_attachments(attachments)
    , m_anchor(anchor)
    , m_takesPictures(std::move(takesPictures))
{
}

// Passes on the task of pickPicture() without being a coroutine itself, as does _pickImage().
QCoro::Task<> AttachmentPickers::_takePhoto() { return pickPicture(true); }

QCoro::Task<> AttachmentPickers::_pickImage() { return pickPicture(false); }

QCoro::Task<> AttachmentPickers::pickPicture(bool camera)
{
    // Destroying the anchor while the camera or gallery is open destroys this object too; the
    // pointer then turns null and the coroutine ends without touching m_attachments or m_anchor.
    QPointer<AttachmentPickers> self(this);
    ImagePicker &picker = ImagePicker::instance();
    std::optional<PickedImage> picked;
    // Two statements: GCC 12 mishandles co_await inside a conditional expression.
    if (camera)
        picked = co_await picker.takePhoto(&m_anchor);
    else
        picked = co_await picker.pickFromGallery(&m_anchor);
    // An empty result means nothing was picked, and ends without a notice.
    if (!self || !picked)
        co_return;
    QByteArray bytes = picked->bytes;
    if (bytes.isEmpty()) {
        QFile file(picked->path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    // Still empty after the attempt on the path: the file could not be opened or holds nothing.
    // Both cases give the same notice, and nothing is attached.
    if (bytes.isEmpty()) {
        const QString cause = QStringLiteral("no picture data");
        appLogger().error(QStringLiteral("Failed to read image bytes: ") + cause);
        SnackBar::show(&m_anchor, QStringLiteral("Failed to attach image: ") + cause, SnackBar::Kind::plain);
    } else {
        m_attachments.add(MessageAttachment { .id = nowId(),
            .type = AttachmentType::image,
            .path = picked->path,
            .name = picked->name,
            .size = bytes.size(),
            .mimeType = InputMessage::mimeTypeForName(picked->name),
            .bytes = bytes });
    }
    // Only where it tells something: a model taken to read pictures needs
    // no warning, and a failed read has already said so.
    if (bytes.isEmpty() || !m_takesPictures || m_takesPictures())
        co_return;
    // The picture is already attached here and stays so; the warning does not hold it back. If no
    // m_takesPictures function was given, the function has returned before this point.
    SnackBar::Options warning;
    warning.durationMs = 3000;
    warning.textColor = Orange;
    SnackBar::show(&m_anchor, MultimodalImageWarning, warning);
}

QCoro::Task<> AttachmentPickers::_pickFile()
{
    QPointer<AttachmentPickers> self(this);
    const std::optional<PickedFile> file
        = co_await Platform::fileDialogs().openFile(QStringLiteral("Choose File"), {});
    if (!self || !file)
        co_return;
    QByteArray bytes = file->content;
    // The content is read from disk only when the dialog delivered none but named a path.
    if (bytes.isEmpty() && !file->path.isEmpty()) {
        QFile onDisk(file->path);
        if (onDisk.open(QIODevice::ReadOnly))
            bytes = onDisk.readAll();
    }
    // Refuses only when there is neither content nor path. A file with a path whose content came
    // out empty goes on and is attached by its path.
    if (bytes.isEmpty() && file->path.isEmpty()) {
        appLogger().error(QStringLiteral("File picker returned no path or bytes for: ") + file->name);
        SnackBar::show(&m_anchor,
            QStringLiteral("Unable to load file \"") + file->name
                + QStringLiteral("\". The file may be too large for mobile browsers."),
            SnackBar::Kind::refusal);
        co_return;
    }
    // The path decides the type where there is one, otherwise the name. The result may be empty,
    // which the code below passes on as it is.
    const std::optional<QString> mime
        = InputMessage::mimeTypeForName(file->path.isEmpty() ? file->name : file->path);
    // Checked before add(), so a refused document never enters the pending attachments.
    if (InputMessage::isRefusedOfficeDocument(file->name, mime)) {
        appLogger().warning(QStringLiteral("Office document not supported: ") + file->name
            + QStringLiteral(" (") + mime.value_or(QString()) + u')');
        showOfficeRefusal(file->name);
        co_return;
    }
    const qint64 size = file->content.size();
    // Without a path the name takes its place, so the path field is filled whenever the file has a
    // name.
    m_attachments.add(MessageAttachment { .id = nowId(),
        .type = InputMessage::attachmentTypeForMime(mime),
        .path = file->path.isEmpty() ? file->name : file->path,
        .name = file->name,
        .size = size,
        .mimeType = mime,
        .bytes = bytes });
    appLogger().info(QStringLiteral("📎 File attached: ") + file->name);
    appLogger().info(QStringLiteral("   Size: %1 bytes").arg(size));
    appLogger().info(QStringLiteral("   MIME: ") + mime.value_or(QStringLiteral("null")));
    appLogger().info(QStringLiteral("   Bytes loaded: %1").arg(bytes.size()));
    appLogger().info(QStringLiteral("   Platform: Native"));
    SnackBar::show(&m_anchor, QStringLiteral("Attached: ") + file->name, SnackBar::Kind::plain, 2000);
}

// Explains the refusal in a dialog over the anchor's window. It does not wait for an answer, so
// _pickFile() finishes while the dialog is still open.
void AttachmentPickers::showOfficeRefusal(const QString &name)
{
    auto *dialog = new QDialog(m_anchor.window());
    dialog->setObjectName(QStringLiteral("unsupportedFileDialog"));
    dialog->setWindowTitle(QStringLiteral("Unsupported File Type"));
    // The dialog deletes itself once closed, by OK or otherwise. Without this, each refusal would
    // leave a hidden dialog behind until the window goes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(LineIcons::icon(LineIcons::Kind::warning, Orange).pixmap(28, 28));
    head->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Unsupported File Type"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    layout->addLayout(head);
    auto *text = new QLabel(InputMessage::officeRefusalText(name), dialog);
    text->setObjectName(QStringLiteral("unsupportedFileText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // open() makes the dialog modal to its window and returns at once; it has to be on the heap,
    // since a local one would vanish at the end of this function.
    dialog->open();
}
