#pragma once

#include <QProxyStyle>

// The program's widget style: the toolkit's Fusion style, which follows the
// theme's palette on every platform, with check boxes and radio buttons drawn
// so that they read on the dark ground too (Fusion outlines them in a shade
// of the window colour, which vanishes on black). Lines come from the
// scheme's two outline roles in both themes: a control's edge (fields, text
// editors, spin boxes, plain buttons) in the outline (Mid), the line between
// parts (dividers, panels, group boxes, tab pages) in the outline variant
// (Midlight). The icons it gives
// dialog buttons and message boxes are those of the program's own set, not
// the toolkit's bitmaps. A dialog's own layout keeps the program's one
// dialog margin from its edges. Push
// buttons and tool buttons are the program's own, flat and with one corner
// radius, never the toolkit's grey bevel. A filled control (a dialog's
// default button, a button with the "filled" property, a checked segment
// with it) takes the primary colour with white text, or the colour given in
// its "fillColour" property; the others are plain with a quiet edge. A
// focused button shows the program's focus ring alone, no frame of the
// style's inside it. A scroll bar's thumb is the outline on a track of the
// window's colour, so that it stands 3:1 off the track in both themes
// (Fusion's thumb, a shade lighter than its track, read as the track and
// the bar as upside down). At a
// fractional scale a framed box keeps
// every edge: its frame is drawn a pixel inside its border.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    // Whether a device pixel ratio is fractional (125 %, 150 %): there a
    // line or an edge may fall on a half pixel.
    static bool fractionalScale(qreal ratio);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    QPixmap standardPixmap(StandardPixmap standardPixmap, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
        const QWidget *widget) const override;
};
