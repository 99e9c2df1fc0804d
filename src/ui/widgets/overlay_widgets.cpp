/*
 * Builds a dialog around the caller's content and a busy cover for a card. They differ in what is
 * left to the caller: the dialog comes back not yet shown, while the cover is already shown but
 * still needs its geometry set. Nothing is remembered here; the widgets belong to the parent or
 * card they are given.
 */
#include "ui/widgets/overlay_widgets.h"

#include "icons/app_icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/small_widgets.h"

#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace OverlayWidgets {

// Adding content to the layout makes it a child of the dialog, so it is deleted together with the
// dialog when that closes.
QDialog *infoDialog(QWidget *parent, const QString &objectName, const QString &glyph,
    const QColor &glyphColor, const QString &title, QWidget *content)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    head->addWidget(AppIcons::iconLabel(glyph, glyphColor, 22, dialog));
    auto *titleLabel = SmallWidgets::titleLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    head->addWidget(titleLabel, 1);
    layout->addLayout(head);
    layout->addWidget(content, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    // The reject role routes the click to the box's rejected signal, which is connected to the
    // dialog's reject below.
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("dialogClose"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Modality takes effect when a window is shown, so it is set before the caller shows the
    // dialog.
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

QWidget *veil(QWidget *card, const QString &objectName, const QString &text, const QString &detail,
    const QColor &spinner, const QColor &surface)
{
    // The card's surface darkened by 45 %, painted opaque: a see-through veil
    // let the card's name and texts run into the words on it.
    const QColor shade
        = QColor::fromRgbF(surface.redF() * 0.55f, surface.greenF() * 0.55f, surface.blueF() * 0.55f);
    // The cover is a child of the card but not put in a layout, so it lies over the card's
    // content. A white surface (255 per channel) gives a shade of about 140.
    auto *cover = new QFrame(card);
    cover->setObjectName(objectName);
    // The backgrounds are bound to object names because QLabel is itself a QFrame: a bare QFrame
    // rule would match the labels as well. objectName must therefore work as a style sheet id and
    // differ from "veilPill".
    cover->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }"
                       "QFrame#veilPill { background: rgba(0,0,0,170); border-radius: 10px; }"
                       "QLabel { color: white; background: transparent; }")
            .arg(objectName, shade.name()));
    auto *outer = new QVBoxLayout(cover);
    outer->setAlignment(Qt::AlignCenter);
    // The words sit on a darker pill to stay legible on a light card.
    auto *pill = new QFrame(cover);
    pill->setObjectName(QStringLiteral("veilPill"));
    outer->addWidget(pill, 0, Qt::AlignCenter);
    auto *layout = new QVBoxLayout(pill);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setAlignment(Qt::AlignCenter);
    auto *bar = new QProgressBar(pill);
    // An empty range puts the bar in its busy state, which needs no progress value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(90, 6);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(255,255,255,40); border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: %1; border-radius: 3px; }")
            .arg(spinner.name()));
    layout->addWidget(bar, 0, Qt::AlignCenter);
    auto *label = SmallWidgets::boldLabel(text, pill);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    if (!detail.isEmpty()) {
        // One line, cut at its end where the card is narrower than it: the
        // pill keeps within the veil.
        auto *more = new ElidedLabel(detail, 1, pill);
        layout->addWidget(more);
    }
    // A child added to a card that is already visible stays hidden until it is shown explicitly.
    cover->show(); // sized with its card
    return cover;
}

} // namespace OverlayWidgets
