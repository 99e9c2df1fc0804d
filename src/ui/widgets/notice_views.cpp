/*
 * Reports an outcome in one of two ways: a passing bar, handed on to SnackBar, or a dialog that
 * stays until it is closed. The dialog is built from scratch at each call, sized to its message,
 * and frees itself on closing, so nothing is kept between calls.
 */
#include "ui/widgets/notice_views.h"

#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

// A null host is ignored, so no message appears then.
void showSnackBar(QWidget *host, const QString &text, SnackBar::Kind kind, int ms)
{
    if (host)
        SnackBar::show(host, text, kind, ms);
}

void showResultDialog(QWidget *parent, bool success, const QString &title, const QString &message)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("resultDialog"));
    // The function returns while the dialog is still open, so the dialog has to delete itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(success ? AppIcons::named(QStringLiteral("filled/check_circle"), MaterialColors::green600,
                        22, dialog->devicePixelRatioF())
                            : AppIcons::named(QStringLiteral("filled/error"), MaterialColors::red600, 22,
                                dialog->devicePixelRatioF()));
    // The label holds rich text, so the title is escaped; otherwise a "<" in it could be read as
    // the start of a tag.
    auto *titleLabel = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    titleLabel->setObjectName(QStringLiteral("resultTitle"));
    SmallWidgets::makeTitle(titleLabel);
    head->addWidget(icon);
    head->addWidget(titleLabel, 1);
    layout->addLayout(head);
    auto *body = new QPlainTextEdit(message);
    body->setObjectName(QStringLiteral("resultMessage"));
    body->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    body->setFont(mono);
    body->setMinimumWidth(360);
    // As high as the message needs (a line or two mostly), up to 220 px,
    // beyond which it scrolls.
    const int frame = 2 * (body->frameWidth() + int(body->document()->documentMargin())) + 4;
    // Despite its name, lines is a height in pixels: that of the message wrapped at the minimum
    // body width less the frame. With a frame of 14 it wraps at 346 px; a text 32 px high gives a
    // body of 46 px, one of 400 px is held at 220.
    const int lines = QFontMetrics(mono)
                          .boundingRect(QRect(0, 0, 360 - frame, 100000), Qt::TextWordWrap, message)
                          .height();
    body->setFixedHeight(std::min(220, lines + frame));
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(body);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Shows the dialog window-modal and returns without waiting for the answer.
    dialog->open();
}
