#include "desktop/app_theme.h"

#include "core/material_colors.h"

#include <algorithm>
#include <cmath>

namespace AppTheme {

namespace {

// CIE L*a*b* (D65) from and to sRGB: the tone is L*, the hue that of a*b*.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883, kEpsilon = 6.0 / 29.0;
double labF(double t)
{
    return t > std::pow(kEpsilon, 3) ? std::cbrt(t) : t / (3 * kEpsilon * kEpsilon) + 4.0 / 29.0;
}
double labFInverse(double t) { return t > kEpsilon ? t * t * t : 3 * kEpsilon * kEpsilon * (t - 4.0 / 29.0); }

// The a*b* hue angle of a colour, in radians.
double labHue(const QColor &c)
{
    const double r = toLinear(c.redF()), g = toLinear(c.greenF()), b = toLinear(c.blueF());
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / kWhiteX;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / kWhiteZ;
    return std::atan2(200 * (labF(y) - labF(z)), 500 * (labF(x) - labF(y)));
}

} // namespace

QColor neutralVariantTone(const QColor &key, double tone)
{
    // The neutral variant palette keeps the key's hue at a chroma of 8.
    constexpr double kChroma = 8;
    const double hue = labHue(key);
    const double fy = (tone + 16) / 116;
    const double fx = fy + kChroma * std::cos(hue) / 500;
    const double fz = fy - kChroma * std::sin(hue) / 200;
    const double x = kWhiteX * labFInverse(fx), y = labFInverse(fy), z = kWhiteZ * labFInverse(fz);
    const auto channel = [](double linear) { return std::clamp(fromLinear(linear), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(3.2406 * x - 1.5372 * y - 0.4986 * z)),
        float(channel(-0.9689 * x + 1.8758 * y + 0.0415 * z)),
        float(channel(0.0557 * x - 0.2040 * y + 1.0570 * z)));
}

const Scheme &light()
{
    static const Scheme s {
        .primary = QColor(0xFFEC6607),
        .primaryContainer = QColor(0xFF000000),
        .secondary = QColor(0xFFEDEDED),
        .secondaryContainer = QColor(0xFFF9D2B7),
        .tertiary = QColor(0xFFF4AA6F),
        .tertiaryContainer = QColor(0xFFB2B2B2),
        .appBar = QColor(0xFFF9D2B7),
        .error = QColor(0xFFFF0000),
        .errorContainer = QColor(0xFFB500FF),
        .surface = QColor(0xFFFFFFFF),
        .appBarBackground = QColor(0xFFFFFFFF),
        .appBarShadow = QColor::fromRgba(0x42000000),
        .appBarForeground = QColor::fromRgba(0xDD000000),
        .progress = QColor(0xFF0078D4),
        .progressTrack = QColor(0xFF50E6FF),
        .icon = QColor(0xFF0078D4),
        .background = MaterialColors::grey50,
        .raisedSurface = QColor(Qt::white),
        .brandContainer = QColor(0xFDE6D6),
        .onBrandContainer = QColor(0x331200),
        .surfaceHighest = QColor(0xECE6E2),
        .onSurface = MaterialColors::neutral10,
        .onSurfaceVariant = MaterialColors::neutralVariant30,
        // Edges 50, lines 80: the light scheme's outline roles.
        .outline = neutralVariantTone(QColor(0xFFEC6607), 50),
        .link = QColor(0xB34A00),
        .codeBackground = QColor(0xF6F2EE),
        .muted = QColor(0x6E6A72),
        .danger = MaterialColors::red700,
        .outlineVariant = neutralVariantTone(QColor(0xFFEC6607), 80),
    };
    return s;
}

const Scheme &dark()
{
    static const Scheme s {
        .primary = QColor(0xFFEC6607),
        .primaryContainer = QColor(0xFF000000),
        .secondary = QColor(0xFF2F3130),
        .secondaryContainer = QColor(0xFF872100),
        .tertiary = QColor(0xFF036876),
        .tertiaryContainer = QColor(0xFF00292F),
        .appBar = QColor(0xFFF9D2B7),
        .error = QColor(0xFFFFB4AB),
        .errorContainer = QColor(0xFF93000A),
        .surface = QColor(0xFF000000),
        .appBarBackground = MaterialColors::darkSurface,
        .appBarShadow = QColor::fromRgba(0x8A000000),
        .appBarForeground = QColor(0xFFFFFFFF),
        .progress = QColor(0xFF0078D4),
        .progressTrack = QColor(0xFF50E6FF),
        .icon = QColor(0xFF0078D4),
        .background = MaterialColors::darkBackground,
        .raisedSurface = MaterialColors::darkSurface,
        .brandContainer = QColor(0x3A1C06),
        .onBrandContainer = QColor(0xFFDBC8),
        .surfaceHighest = QColor(0x36343A),
        .onSurface = MaterialColors::neutral90,
        .onSurfaceVariant = MaterialColors::neutralVariant80,
        // Edges 60, lines 30: the dark scheme's outline roles.
        .outline = neutralVariantTone(QColor(0xFFEC6607), 60),
        .link = QColor(0xFFA05C),
        .codeBackground = QColor(0x242228),
        .muted = QColor(0xA09CA6),
        // A lighter red than the palette's on dark surfaces, for contrast.
        .danger = QColor(0xFF6B6B),
        .outlineVariant = neutralVariantTone(QColor(0xFFEC6607), 30),
    };
    return s;
}

QPalette palette(const Scheme &s, bool darkMode)
{
    const QColor text = s.onSurface;
    const QColor window = s.background;
    const QColor button = s.secondary;
    // Every role is set here, the shades too: a palette made from the one in
    // use would keep the shades of the theme before it. Mid is the outline, a
    // control's edge (3:1 on both grounds of its theme), Midlight the outline
    // variant, the quiet line of a divider or a panel.
    QPalette p(text, button, darkMode ? MaterialColors::darkControl : QColor(0xFFFFFFFF),
        darkMode ? QColor(0xFF0A0A0A) : QColor(0xFF9F9F9F), s.outline, text, QColor(0xFFFFFFFF), s.surface,
        window);
    p.setColor(QPalette::Midlight, s.outlineVariant);
    p.setColor(QPalette::Shadow, darkMode ? QColor(0xFF000000) : QColor(0xFF767676));
    p.setColor(QPalette::AlternateBase, s.secondary);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, QColor(0xFFFFFFFF));
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::LinkVisited, s.primary);
    // Hints and secondary lines: 5:1 on the light ground, 7:1 on the dark one.
    p.setColor(QPalette::PlaceholderText, darkMode ? QColor(0xFF9E9E9E) : QColor(0xFF6B6B6B));
    p.setColor(QPalette::ToolTipBase, s.secondaryContainer);
    p.setColor(QPalette::ToolTipText, QColor(0xFF000000));
    const QColor disabled = darkMode ? QColor(0xFF6E6E6E) : QColor(0xFF9E9E9E);
    for (const QPalette::ColorRole role : { QPalette::Text, QPalette::ButtonText, QPalette::WindowText })
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString windowStyleSheet(const Scheme &s)
{
    return QStringLiteral("QProgressBar { background: %1; border: none; }"
                          "QProgressBar::chunk { background: %2; }")
        .arg(s.progressTrack.name(), s.progress.name());
}

QString appBarStyleSheet(const Scheme &s)
{
    return QStringLiteral("#appBar { background: %1; border-bottom: 2px solid %2; }"
                          "#appBar QLabel#appBarTitle { color: %3; font-size: 21px; font-weight: 600; }")
        .arg(s.appBarBackground.name(QColor::HexArgb), s.appBarShadow.name(QColor::HexArgb),
            s.appBarForeground.name(QColor::HexArgb));
}

} // namespace AppTheme
