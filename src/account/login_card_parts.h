#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QTimer;

// Small pieces of the login card: its icons, from the program's icon set
// (the card must look the same on every desktop and offscreen), and the busy
// circle of the sign-in button.
namespace LoginCardIcons {

enum class Kind { Email, Lock, Eye, EyeOff, Error, Help };

QIcon icon(Kind kind, const QColor &color);
// Stand-in for the edition logo when its image is not bundled.
QPixmap logoPlaceholder(int height, const QColor &accent, qreal devicePixelRatio);

} // namespace LoginCardIcons

// A small rotating arc; runs only while visible.
class BusyCircle : public QWidget
{
    Q_OBJECT
public:
    explicit BusyCircle(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override { return { 20, 20 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    QColor m_color = Qt::white;
    int m_angle = 0;
};
