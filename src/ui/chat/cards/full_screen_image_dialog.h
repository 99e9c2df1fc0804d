#pragma once

#include <QDialog>
#include <QImage>
#include <QPointF>

class QToolButton;

// An image that can be panned and zoomed (0.5 to 4 times the fitted size);
// it never leaves the view by more than a small margin.
class PanZoomImageView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal MinZoom = 0.5;
    static constexpr qreal MaxZoom = 4.0;
    static constexpr int BoundaryMargin = 20;

    explicit PanZoomImageView(QImage image, QWidget *parent = nullptr);

    qreal zoom() const { return m_zoom; }
    // Clamped to MinZoom..MaxZoom, about the view's centre.
    void setZoom(qreal zoom);
    QPointF offset() const { return m_offset; }
    void panBy(const QPointF &delta);
    // Where the image is drawn, in view coordinates.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal fitScale() const;
    void clampOffset();

    QImage m_image;
    qreal m_zoom = 1.0;
    QPointF m_offset; // of the image centre from the view centre
    QPointF m_lastDrag;
};

// A base64 image or data URL over the whole window on a near-black ground.
class FullScreenImageDialog final : public QDialog
{
    Q_OBJECT
public:
    FullScreenImageDialog(const QString &base64OrDataUrl, QWidget *parent);

    // Null when the text was not a displayable image.
    PanZoomImageView *imageView() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    PanZoomImageView *m_view = nullptr;
    QToolButton *m_close;
};

FullScreenImageDialog *_showFullScreenImage(QWidget *parent, const QString &text);
