#pragma once

#include <QProxyStyle>

// The program's widget style: the toolkit's Fusion style, which follows the
// theme's palette on every platform, with check boxes and radio buttons drawn
// so that they read on the dark ground too (Fusion outlines them in a shade
// of the window colour, which vanishes on black), and with fields and frames
// edged in the palette's edge colour on a dark ground.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
};
