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
    QPalette p;
    const QColor text = darkMode ? QColor(0xFFE6E1E5) : QColor(0xFF1C1B1F);
    const QColor window = darkMode ? QColor(0xFF121212) : QColor(0xFFFAFAFA);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, s.surface);
    p.setColor(QPalette::AlternateBase, s.secondary);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, darkMode ? QColor(0xFF2F3130) : QColor(0xFFEDEDED));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, QColor(0xFFFFFFFF));
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::PlaceholderText, darkMode ? QColor(0xFF9E9E9E) : QColor(0xFF757575));
    p.setColor(QPalette::ToolTipBase, s.secondaryContainer);
    p.setColor(QPalette::ToolTipText, QColor(0xFF000000));
    p.setColor(QPalette::Disabled, QPalette::Text, darkMode ? QColor(0xFF6E6E6E) : QColor(0xFF9E9E9E));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, darkMode ? QColor(0xFF6E6E6E) : QColor(0xFF9E9E9E));
    return p;
}

QString styleSheet(const Scheme &s)
{
    return QStringLiteral("#appBar { background: %1; border-bottom: 2px solid %2; }"
                          "#appBar QLabel#appBarTitle { color: %3; font-size: 21px; font-weight: 600; }"
                          "QProgressBar { background: %4; border: none; }"
                          "QProgressBar::chunk { background: %5; }")
        .arg(s.appBarBackground.name(QColor::HexArgb), s.appBarShadow.name(QColor::HexArgb),
            s.appBarForeground.name(QColor::HexArgb), s.progressTrack.name(), s.progress.name());
}

} // namespace AppTheme
