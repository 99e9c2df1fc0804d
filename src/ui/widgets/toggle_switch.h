#pragma once

#include <QCheckBox>

class QVariantAnimation;

// An on/off switch: a rounded track with a sliding thumb, the text beside it.
// A check box underneath, so it toggles, emits and is found like one; drawn
// in the palette's highlight colour when on, so it follows the theme.
class ToggleSwitch : public QCheckBox
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    explicit ToggleSwitch(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Where the track is drawn, in the switch's coordinates.
    QRect trackRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    // Slides the thumb from where it is drawn to the current state.
    void slideToState();

    qreal m_position = 0.0; // 0 = off, 1 = on
    QVariantAnimation *m_slide = nullptr;
};
