#pragma once

// What the workflow list's parts share: tones, icon buttons, chips.

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "llm/llm_service.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/task_details_screen.h"
#include "ui/workflows/task_execution_dialog.h"
#include "workflows/orvix_service.h"
#include "workflows/run_override.h"
#include "workflows/workflow_list_rules.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QScrollBar>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoro/QCoroTask>

namespace TaskListLook {

using WorkflowList::Tone;

inline QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::green:
        return MaterialColors::green800;
    case Tone::red:
        return MaterialColors::red800;
    case Tone::blue:
        return MaterialColors::blue800;
    case Tone::orange:
        return MaterialColors::orange800;
    case Tone::grey:
        return MaterialColors::grey600;
    }
    return {};
}

inline bool darkPalette(const QWidget *w) { return w->palette().color(QPalette::Window).lightness() < 128; }

// A status pill's ground: its tone, faint, over the card.
inline qreal pillTint(bool dark) { return dark ? 0.2 : 0.1; }

// A status pill's text and edge: its tone's hue, a deeper shade on the light
// ground and a lighter one on the dark, so the text reads at 4.5:1 on the
// pill (the tone itself falls to 2.8:1 on the dark one).
inline QColor pillInk(Tone tone, bool dark)
{
    switch (tone) {
    case Tone::green:
        return dark ? MaterialColors::green300 : MaterialColors::green900;
    case Tone::red:
        return dark ? MaterialColors::red200 : MaterialColors::red900;
    case Tone::blue:
        return dark ? MaterialColors::blue300 : MaterialColors::blue900;
    case Tone::orange:
        return dark ? MaterialColors::orange300 : MaterialColors::orangeInk;
    case Tone::grey:
        return dark ? MaterialColors::grey400 : MaterialColors::grey700;
    }
    return {};
}

// The filter icon, with a small dot in the error colour while a filter is set.
inline QIcon filterIcon(const QColor &color, bool badge)
{
    if (!badge)
        return AppIcons::namedIcon(QStringLiteral("filled/filter_alt"), color);
    QIcon icon;
    for (qreal dpr : { 1.0, 2.0 }) {
        QPixmap pm = AppIcons::named(QStringLiteral("filled/filter_alt"), color, 20, dpr).copy();
        pm.setDevicePixelRatio(dpr);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MaterialColors::red700);
        p.drawEllipse(QRectF(13, 1, 7, 7));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// A flat button with an icon of the set: in a fixed colour when one is
// given, else in the theme's text colour.
inline QToolButton *iconButton(const QString &icon, const QString &tip, const QString &name, QWidget *parent,
    const QColor &color = QColor())
{
    auto *b = new QToolButton(parent);
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    if (!icon.isEmpty()) {
        if (color.isValid())
            b->setIcon(AppIcons::namedIcon(icon, color));
        else
            AppIcons::setThemedIcon(b, icon);
    }
    return b;
}

inline QWidget *smallSpinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(24, 6);
    return bar;
}

inline QLabel *chip(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("agentChip"));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px;"
                                        " padding: 1px 6px; font-size: 11px; }")
                             .arg(color.name()));
    return label;
}

} // namespace TaskListLook
