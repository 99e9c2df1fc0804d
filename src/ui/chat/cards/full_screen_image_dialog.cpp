/*
 * Shows one image in a dark dialog where it can be zoomed with the wheel and dragged with the left
 * button. The dialog decodes the text it is given and holds either a PanZoomImageView or an error
 * label, with a close button floating on top. The view's state is a zoom relative to the fitted
 * size and an offset from the centre; zooming, panning and resizing all end in clampOffset, and
 * imageRect derives the painted rectangle from both.
 */
#include "ui/chat/cards/full_screen_image_dialog.h"

#include "content/file_cards.h"
#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/chat/cards/over_window.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

PanZoomImageView::PanZoomImageView(QImage image, QWidget *parent)
    : QWidget(parent)
    , m_image(std::move(image))
{
    setObjectName(QStringLiteral("panZoomImage"));
    setCursor(Qt::OpenHandCursor);
}

qreal PanZoomImageView::fitScale() const
{
    // Avoids a division by zero for a null image or a view without a size yet.
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    // The smaller ratio lets the whole image fit, and small images are enlarged: 100 by 50 in a
    // view of 800 by 600 gives min(8, 12) = 8.
    return std::min(qreal(width()) / m_image.width(), qreal(height()) / m_image.height());
}

QRectF PanZoomImageView::imageRect() const
{
    const qreal scale = fitScale() * m_zoom;
    const QSizeF size(m_image.width() * scale, m_image.height() * scale);
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_offset;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void PanZoomImageView::setZoom(qreal zoom)
{
    const qreal clamped = std::clamp(zoom, MinZoom, MaxZoom);
    if (qFuzzyCompare(clamped, m_zoom))
        return;
    // Scaling the offset with the zoom keeps the image point in the middle of the view where it
    // is: going from 1 to 2 turns an offset of 40 into 80. This needs the old m_zoom, so it comes
    // before the assignment.
    m_offset *= clamped / m_zoom;
    m_zoom = clamped;
    clampOffset();
    update();
}

void PanZoomImageView::panBy(const QPointF &delta)
{
    m_offset += delta;
    clampOffset();
    update();
}

void PanZoomImageView::clampOffset()
{
    // A larger image may move until its edge is BoundaryMargin inside the
    // view; a smaller one may move until it touches the margin.
    const QRectF r = imageRect().translated(-m_offset);
    // For an image 1200 wide in a view of 800 this is 200 plus the margin, to either side.
    const qreal slackX = std::abs(r.width() - width()) / 2 + BoundaryMargin;
    const qreal slackY = std::abs(r.height() - height()) / 2 + BoundaryMargin;
    m_offset.setX(std::clamp(m_offset.x(), -slackX, slackX));
    m_offset.setY(std::clamp(m_offset.y(), -slackY, slackY));
}

void PanZoomImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), m_image);
}

void PanZoomImageView::wheelEvent(QWheelEvent *event)
{
    // One notch of a usual wheel is 120, so two notches up multiply the zoom by 1.15 twice, about
    // 1.32. Finer devices give fractions of a step, and negative steps shrink the image.
    const qreal steps = event->angleDelta().y() / 120.0;
    setZoom(m_zoom * std::pow(1.15, steps));
    event->accept();
}

void PanZoomImageView::mousePressEvent(QMouseEvent *event) { m_lastDrag = event->position(); }

void PanZoomImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    panBy(event->position() - m_lastDrag);
    // Moved along after each step, so the next event pans only by the new distance and not by the
    // whole drag again.
    m_lastDrag = event->position();
}

// The fitted scale and the room to move depend on the view's size, so an offset that was allowed
// before may now be too large.
void PanZoomImageView::resizeEvent(QResizeEvent *) { clampOffset(); }

FullScreenImageDialog::FullScreenImageDialog(const QString &base64OrDataUrl, QWidget *parent)
    : QDialog(parent)
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("fullScreenImageDialog"));
    setWindowTitle(QStringLiteral("Image"));
    setStyleSheet(
        QStringLiteral("FullScreenImageDialog { background: %1; }").arg(MaterialColors::darkViewer.name()));
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, MaterialColors::darkViewer);
    setPalette(dark);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto bytes = FileCards::decodeBase64(FileCards::base64Part(base64OrDataUrl));
    // Text that is not valid base64 and bytes that are not a readable image both end in a null
    // image, and so in the error label.
    const QImage image = bytes ? QImage::fromData(*bytes) : QImage();
    if (image.isNull()) {
        auto *label = new QLabel(QStringLiteral("Image not available"), this);
        label->setObjectName(QStringLiteral("imageError"));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::viewerCaption.name()));
        layout->addWidget(label);
    } else {
        m_view = new PanZoomImageView(image, this);
        layout->addWidget(m_view);
    }

    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setIcon(AppIcons::namedIcon(QStringLiteral("filled/close"), Qt::white));
    m_close->setIconSize(QSize(24, 24));
    m_close->setFixedSize(44, 44);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 24px; border-radius: 22px;"
                                          " background: rgba(0, 0, 0, 140); }"));
    // The button was created before the view or label, and later siblings lie on top of earlier
    // ones. It is not in the layout either; resizeEvent places it.
    m_close->raise();
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
}

void FullScreenImageDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Keeps 20 pixels to the right and top edges: in a dialog 800 wide the 44 pixel button starts
    // at 736.
    m_close->move(width() - m_close->width() - 20, 20);
    m_close->raise();
}

FullScreenImageDialog *_showFullScreenImage(QWidget *parent, const QString &text)
{
    return showOverWindow<FullScreenImageDialog>(parent, text);
}
