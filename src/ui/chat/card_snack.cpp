/*
 * Floats a short notice near the bottom centre of the anchor's window. The label is a child of
 * that window, found again by its object name, and goes away by timer, by click, or when a newer
 * notice replaces it.
 */
#include "ui/chat/card_snack.h"

#include "ui/widgets/notice_views.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace CardSnack {

namespace {

// A notice that stays until clicked ("OK").
class StickyLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void mousePressEvent(QMouseEvent *) override { deleteLater(); }
};

} // namespace

void show(QWidget *anchor, const QString &text, Tone tone, int milliseconds)
{
    if (!anchor)
        return;
    QWidget *window = anchor->window();
    // One notice at a time: a new one replaces the old.
    if (auto *old = window->findChild<QLabel *>(QStringLiteral("cardSnack"), Qt::FindDirectChildrenOnly)) {
        // deleteLater() leaves the old label among the children for a while, so its name is
        // cleared to keep later searches from finding it.
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    QLabel *label = milliseconds > 0 ? new QLabel(text, window)
                                     : new StickyLabel(text + QStringLiteral("    OK"), window);
    label->setObjectName(QStringLiteral("cardSnack"));
    label->setWordWrap(true);
    const SnackKind kind = tone == Tone::success ? SnackKind::success
        : tone == Tone::warning                  ? SnackKind::refusal
        : tone == Tone::failure                  ? SnackKind::failure
                                                 : SnackKind::plain;
    label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; border-radius: 6px; padding: 10px 14px; }")
            .arg(snackColour(kind).name()));
    // A window 800 wide gives 560, one 400 wide gives 360, and one 100 wide gives 60, raised to
    // 120 below.
    const int width = std::min(560, window->width() - 40);
    label->setFixedWidth(std::max(120, width));
    label->adjustSize();
    label->move((window->width() - label->width()) / 2, window->height() - label->height() - 24);
    label->show();
    label->raise();
    // The label is the timer's context, so a notice replaced earlier cancels its own deletion.
    if (milliseconds > 0)
        QTimer::singleShot(milliseconds, label, &QObject::deleteLater);
}

} // namespace CardSnack
