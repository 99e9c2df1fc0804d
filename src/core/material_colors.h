#pragma once

#include <QColor>
#include <QString>

#include <algorithm>
#include <cmath>

// The Material colour palette: the shades the interface uses, each named
// once. Theme roles (surfaces, text on them) are in AppTheme's schemes.
namespace MaterialColors {

inline const QColor red50 { 0xFFEBEE };
inline const QColor red100 { 0xFFCDD2 };
inline const QColor red200 { 0xEF9A9A };
inline const QColor red400 { 0xEF5350 };
inline const QColor red600 { 0xE53935 };
inline const QColor red700 { 0xD32F2F };
inline const QColor red800 { 0xC62828 };
inline const QColor red900 { 0xB71C1C };
inline const QColor purple100 { 0xE1BEE7 };
inline const QColor purple300 { 0xBA68C8 };
inline const QColor purple600 { 0x8E24AA };
inline const QColor purple700 { 0x7B1FA2 };
inline const QColor purple800 { 0x6A1B9A };
inline const QColor purple900 { 0x4A148C };
inline const QColor deepPurple500 { 0x673AB7 };
inline const QColor blue300 { 0x64B5F6 };
inline const QColor blue500 { 0x2196F3 };
inline const QColor blue600 { 0x1E88E5 };
inline const QColor blue700 { 0x1976D2 };
inline const QColor blue800 { 0x1565C0 };
inline const QColor blue900 { 0x0D47A1 };
inline const QColor cyan100 { 0xB2EBF2 };
inline const QColor cyan300 { 0x4DD0E1 };
inline const QColor cyan700 { 0x0097A7 };
inline const QColor cyan800 { 0x00838F };
inline const QColor cyan900 { 0x006064 };
inline const QColor teal300 { 0x4DB6AC };
inline const QColor teal500 { 0x009688 };
inline const QColor teal600 { 0x00897B };
inline const QColor teal700 { 0x00796B };
inline const QColor teal800 { 0x00695C };
inline const QColor green50 { 0xE8F5E9 };
inline const QColor green300 { 0x81C784 };
inline const QColor green400 { 0x66BB6A };
inline const QColor green500 { 0x4CAF50 };
inline const QColor green600 { 0x43A047 };
inline const QColor green700 { 0x388E3C };
inline const QColor green800 { 0x2E7D32 };
inline const QColor green900 { 0x1B5E20 };
inline const QColor amber200 { 0xFFE082 };
inline const QColor amber500 { 0xFFC107 };
inline const QColor amber600 { 0xFFB300 };
inline const QColor amber700 { 0xFFA000 };
inline const QColor amber800 { 0xFF8F00 };
// The edition's accent (dark orange): the login card's title, button and
// links; a colour of its own, not a Material shade.
inline const QColor editionAccent { 0xFF8C00 };
inline const QColor orange50 { 0xFFF3E0 };
inline const QColor orange100 { 0xFFE0B2 };
inline const QColor orange200 { 0xFFCC80 };
inline const QColor orange300 { 0xFFB74D };
inline const QColor orange500 { 0xFF9800 };
inline const QColor orange600 { 0xFB8C00 };
inline const QColor orange700 { 0xF57C00 };
inline const QColor orange800 { 0xEF6C00 };
inline const QColor orange900 { 0xE65100 };
// The orange hue deep enough for small text on a light ground.
inline const QColor orangeInk { 0xB34700 };
inline const QColor deepOrange500 { 0xFF5722 };
inline const QColor deepOrange900 { 0xBF360C };
inline const QColor brown900 { 0x3E2723 };
inline const QColor grey50 { 0xFAFAFA };
inline const QColor grey100 { 0xF5F5F5 };
inline const QColor grey300 { 0xE0E0E0 };
inline const QColor grey400 { 0xBDBDBD };
inline const QColor grey500 { 0x9E9E9E };
inline const QColor grey600 { 0x757575 };
inline const QColor grey700 { 0x616161 };
inline const QColor grey850 { 0x303030 };
inline const QColor grey900 { 0x212121 };
// The surface of a plain snack bar.
inline const QColor snackBarGrey { 0x323232 };
inline const QColor blueGrey200 { 0xB0BEC5 };
inline const QColor blueGrey500 { 0x607D8B };
inline const QColor blueGrey700 { 0x455A64 };
// A brighter blue than the palette's, behind the price of a model.
inline const QColor priceBlue { 0x4285F4 };

// Tones of the Material 3 baseline: neutral (text on surfaces), neutral
// variant (secondary text, outlines) and error, each by its tone number.
inline const QColor neutral10 { 0x1C1B1F };
inline const QColor neutral90 { 0xE6E1E5 };
inline const QColor neutralVariant30 { 0x49454F };
inline const QColor neutralVariant50 { 0x79747E };
inline const QColor neutralVariant60 { 0x938F99 };
inline const QColor neutralVariant80 { 0xCAC4D0 };
inline const QColor error30 { 0x8C1D18 };
inline const QColor error40 { 0xB3261E };
inline const QColor error80 { 0xF2B8B5 };
inline const QColor error90 { 0xF9DEDC };
// Grounds of an error message, darker and lighter than the tones above.
inline const QColor errorGroundDark { 0x601D19 };
inline const QColor errorGroundLight { 0xFDECEA };

// Greys of the dark theme, darkest first: the window, raised surfaces,
// cards and controls.
inline const QColor darkViewer { 0x0D0D0D };
inline const QColor darkBackground { 0x121212 };
inline const QColor darkSurface { 0x1E1E1E };
inline const QColor darkField { 0x1F1F1F };
inline const QColor darkCard { 0x2B2B2B };
inline const QColor darkControl { 0x5A5A5A };
// Captions over a dark picture viewer.
inline const QColor viewerCaption { 0xDDDDDD };

// Blue-blacks of the workflow builder in the dark theme, darkest first.
inline const QColor inkNavy { 0x0D1B2A };
inline const QColor inkCanvas { 0x0F0F1E };
inline const QColor inkBadge { 0x1E1E2A };
inline const QColor inkCard { 0x23232F };
inline const QColor inkRaised { 0x2A2A36 };

// A shade at partial opacity in a style sheet: alpha is 0-255 or a fraction.
inline QString cssRgba(const QColor &c, const QString &alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The same with the opacity as a fraction (0-1), written as 0-255.
inline QString cssRgba(const QColor &c, qreal alpha) { return cssRgba(c, QString::number(int(alpha * 255))); }

} // namespace MaterialColors

// Relative luminance and the contrast ratio of two colours, as the
// accessibility guidelines define them: one formula for the style's filled
// button, the shots' check and the tests that read pictures.
namespace ColourContrast {

inline double luminance(const QColor &c)
{
    const auto channel
        = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace ColourContrast
