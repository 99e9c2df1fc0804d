#include "desktop/app_theme.h"

#include "core/material_colors.h"

namespace AppTheme {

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
        .outline = MaterialColors::neutralVariant50,
        .link = QColor(0xB34A00),
        .codeBackground = QColor(0xF6F2EE),
        .muted = QColor(0x6E6A72),
        .danger = MaterialColors::red700,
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
        .outline = MaterialColors::neutralVariant60,
        .link = QColor(0xFFA05C),
        .codeBackground = QColor(0x242228),
        .muted = QColor(0xA09CA6),
        // A lighter red than the palette's on dark surfaces, for contrast.
        .danger = QColor(0xFF6B6B),
    };
    return s;
}

QPalette palette(const Scheme &s, bool darkMode)
{
    const QColor text = s.onSurface;
    const QColor window = s.background;
    const QColor button = s.secondary;
    // Every role is set here, the shades too: a palette made from the one in
    // use would keep the shades of the theme before it. Mid is the colour of
    // edges and quiet text, so it stands out from both grounds of its theme.
    QPalette p(text, button, darkMode ? MaterialColors::darkControl : QColor(0xFFFFFFFF),
        darkMode ? QColor(0xFF0A0A0A) : QColor(0xFF9F9F9F),
        darkMode ? QColor(0xFF8A8A8A) : QColor(0xFFB8B8B8), text, QColor(0xFFFFFFFF), s.surface, window);
    p.setColor(QPalette::Midlight, darkMode ? QColor(0xFF454545) : QColor(0xFFCACACA));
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
