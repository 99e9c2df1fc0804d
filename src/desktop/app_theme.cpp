#include "desktop/app_theme.h"

namespace AppTheme {

const Scheme &light()
{
    static const Scheme s { QColor(0xFFEC6607), QColor(0xFF000000), QColor(0xFFEDEDED), QColor(0xFFF9D2B7),
        QColor(0xFFF4AA6F), QColor(0xFFB2B2B2), QColor(0xFFF9D2B7), QColor(0xFFFF0000), QColor(0xFFB500FF),
        QColor(0xFFFFFFFF),
        // app bar white, shadow 0x42000000, title and icons 0xDD000000
        QColor(0xFFFFFFFF), QColor::fromRgba(0x42000000), QColor::fromRgba(0xDD000000), QColor(0xFF0078D4),
        QColor(0xFF50E6FF), QColor(0xFF0078D4) };
    return s;
}

const Scheme &dark()
{
    static const Scheme s { QColor(0xFFEC6607), QColor(0xFF000000), QColor(0xFF2F3130), QColor(0xFF872100),
        QColor(0xFF036876), QColor(0xFF00292F), QColor(0xFFF9D2B7), QColor(0xFFFFB4AB), QColor(0xFF93000A),
        QColor(0xFF000000), QColor(0xFF1E1E1E), QColor::fromRgba(0x8A000000), QColor(0xFFFFFFFF),
        QColor(0xFF0078D4), QColor(0xFF50E6FF), QColor(0xFF0078D4) };
    return s;
}

QPalette palette(const Scheme &s, bool darkMode)
{
    const QColor text = darkMode ? QColor(0xFFE6E1E5) : QColor(0xFF1C1B1F);
    const QColor window = darkMode ? QColor(0xFF121212) : QColor(0xFFFAFAFA);
    const QColor button = darkMode ? QColor(0xFF2F3130) : QColor(0xFFEDEDED);
    // Every role is set here, the shades too: a palette made from the one in
    // use would keep the shades of the theme before it. Mid is the colour of
    // edges and quiet text, so it stands out from both grounds of its theme.
    QPalette p(text, button, darkMode ? QColor(0xFF5A5A5A) : QColor(0xFFFFFFFF),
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
