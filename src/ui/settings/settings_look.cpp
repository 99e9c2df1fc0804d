/*
 * Gives the settings dialogs their shared look: a colour pair picked by tone and theme, a style
 * sheet built from that pair, and larger section titles. Nothing is cached, so a caller must ask
 * again after a theme or language change.
 */
#include "ui/settings/settings_look.h"

#include "app/dovrelai_app.h"
#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "desktop/language_service.h"
#include "ui/widgets/theme_palette.h"

#include <QLabel>

namespace SettingsLook {

StatusColors statusColors(const QWidget *box, StatusTone tone)
{
    // The theme is read from the widget at the time of the call.
    const bool dark = ThemePalette::isDark(box);
    QColor text;
    QColor ground;
    switch (tone) {
    case StatusTone::good:
        text = dark ? MaterialColors::green300 : MaterialColors::green900;
        ground = dark ? MaterialColors::green800 : MaterialColors::green50;
        break;
    case StatusTone::bad:
        text = dark ? MaterialColors::red200 : MaterialColors::red900;
        ground = dark ? MaterialColors::red800 : MaterialColors::red50;
        break;
    case StatusTone::notice:
        text = dark ? MaterialColors::orange200 : MaterialColors::brown900;
        ground = dark ? MaterialColors::orange800 : MaterialColors::orange50;
        break;
    }
    if (dark)
        ground.setAlphaF(0.22);
    return { text, ground };
}

QString statusBoxSheet(const QWidget *box, StatusTone tone, int padding)
{
    const StatusColors colors = statusColors(box, tone);
    // The ground is written with its alpha, as the plain colour name would drop the dark theme's
    // tint: 0.22 of 255 is about 56, so the name starts with #38.
    return QStringLiteral("color: %1; background: %2; padding: %3px; border-radius: 6px;")
        .arg(colors.text.name(), colors.ground.name(QColor::HexArgb))
        .arg(padding);
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    // Scales the label's own font, so a 10 point font gives an 11.5 point title.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

const AppLocalizations &texts(DovrelAIApp &app)
{
    return AppLocalizations::forLocale(app.languageService().currentLocale());
}

} // namespace SettingsLook
