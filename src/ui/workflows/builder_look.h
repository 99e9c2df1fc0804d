/*
 * Supplies fixed colours, fonts, elided text, log line marks and a selectable label as inline
 * definitions, so several source files can include them without clashing. The functions keep no
 * state; where light and dark differ, the caller passes the choice in as a flag. The named colours
 * take no such flag and are the same in both.
 */
#pragma once

// The visual builder's look, shared by its canvas, cards and dialogs.

#include "icons/app_icons.h"
#include "core/material_colors.h"
#include "desktop/app_theme.h"
#include "workflows/builder_run.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace BuilderLook {

// Read from the light theme once at start-up, so it does not follow a later switch to dark.
inline const QColor kAccent = AppTheme::light().primary;
inline const QColor kTeal = MaterialColors::teal500;
inline const QColor kPurple = MaterialColors::purple600;
inline const QColor kOrange = MaterialColors::orange600;
inline const QColor kRed = MaterialColors::red700;
inline const QColor kGreen = MaterialColors::green700;

// The size is in pixels, not points, and must be above zero for Qt to accept it.
inline QFont monoFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

// A card's two-line text, elided at the end.
inline QString elidedLines(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    // Newlines become spaces because a hard break would use up a line early. The text is then
    // elided as one long line, less four average characters for the room that word wrapping
    // wastes: width 200, two lines and a 7 pixel average give 400 - 28 = 372 pixels. The caller
    // still has to wrap the result.
    const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return metrics.elidedText(flat, Qt::ElideRight, width * lines - metrics.averageCharWidth() * 4);
}

// Icon, icon colour and text colour that belong together for one log line.
struct LineMarks {
    AppIcons::Glyph glyph;
    QColor icon;
    QColor text;
};

inline LineMarks marksOf(BuilderLog::LineType type, bool dark)
{
    using T = BuilderLog::LineType;
    // There is no default case, so a compiler can warn when a new line type lacks its marks.
    switch (type) {
    case T::info:
        return { AppIcons::Glyph::Info, dark ? MaterialColors::blue300 : MaterialColors::blue700,
            dark ? MaterialColors::blueGrey200 : MaterialColors::blueGrey700 };
    case T::ai:
        return { AppIcons::Glyph::Robot, dark ? MaterialColors::cyan300 : MaterialColors::cyan700,
            dark ? MaterialColors::cyan100 : MaterialColors::cyan900 };
    case T::tool:
        return { AppIcons::Glyph::Build, dark ? MaterialColors::orange300 : MaterialColors::orange700,
            dark ? MaterialColors::orange100 : MaterialColors::orange900 };
    case T::success:
        return { AppIcons::Glyph::Check, dark ? MaterialColors::green400 : MaterialColors::green700,
            dark ? QColor(Qt::white) : MaterialColors::green900 };
    case T::error:
        return { AppIcons::Glyph::Warning, dark ? MaterialColors::red400 : MaterialColors::red700,
            dark ? MaterialColors::red100 : MaterialColors::red900 };
    case T::chain:
        return { AppIcons::Glyph::Workflows, dark ? MaterialColors::purple300 : MaterialColors::purple700,
            dark ? MaterialColors::purple100 : MaterialColors::purple900 };
    }
    // Reached only by a value outside the listed types; both colours are then invalid QColors.
    return {};
}

inline QLabel *selectableText(const QString &text, QWidget *parent, bool mono = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shows markup such as <b> literally. QLabel's automatic detection would otherwise render text
    // that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    if (mono)
        label->setFont(monoFont(13));
    return label;
}

inline QColor cardSurface(bool isDark) { return isDark ? MaterialColors::inkCard : QColor(Qt::white); }

} // namespace BuilderLook
