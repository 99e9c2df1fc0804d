#include "ui/widgets/app_style.h"

#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

namespace {

bool isDarkPalette(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }

// At a fractional scale (150 %) a box may sit on a half pixel, and a line on
// its border then falls on a device row shared with what lies beside it,
// which paints over it: the box loses that edge. There a frame is drawn a
// pixel inside its border, and a framed box keeps a pixel more around its
// content so that the content does not cover the line.

bool insetFrameShape(const QWidget *widget)
{
    const auto *frame = qobject_cast<const QFrame *>(widget);
    return frame
        && (frame->frameShape() == QFrame::StyledPanel || frame->frameShape() == QFrame::Box
            || frame->frameShape() == QFrame::Panel || frame->frameShape() == QFrame::WinPanel);
}

// The two lines of the scheme: a control's edge (the outline, Mid), which
// stands 3:1 off the ground around it, and the quiet line between parts
// (the outline variant, Midlight) of dividers and panels.
QColor edgeColour(const QPalette &palette) { return palette.color(QPalette::Mid); }
QColor dividerColour(const QPalette &palette) { return palette.color(QPalette::Midlight); }

// Fusion outlines group boxes and tab pages in a shade darker than the
// window colour, which is no line at all on a dark ground: there the window
// colour is lifted by the step Fusion darkens it, so that the line comes out
// in the divider colour. On a light ground Fusion's shade is that of a
// divider already.
template <class Option> Option withDividerOutline(const Option &option)
{
    Option lifted(option);
    if (isDarkPalette(option.palette))
        lifted.palette.setColor(QPalette::Window, dividerColour(option.palette).lighter(140));
    return lifted;
}

// A box that takes text (a plain or rich text editor) is a control and
// edged as one; other framed boxes are panels.
bool textEditor(const QWidget *widget)
{
    return widget && (widget->inherits("QTextEdit") || widget->inherits("QPlainTextEdit"));
}

// A frame's line: one pixel on the rectangle's last row and column inside
// it, as Fusion draws it; rounded for a field.
void drawFrameLine(QPainter *painter, const QRect &rect, const QColor &colour, qreal radius)
{
    painter->save();
    painter->setPen(QPen(colour, 1));
    painter->setBrush(Qt::NoBrush);
    if (radius > 0) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

// The icon of the program's set for a standard pixmap of dialogs and message
// boxes, in the colour it is drawn in; none for the others.
std::pair<QString, QColor> ownIcon(QStyle::StandardPixmap which, const QPalette &palette)
{
    const QColor ink = palette.color(QPalette::ButtonText);
    const bool dark = isDarkPalette(palette);
    switch (which) {
    case QStyle::SP_DialogOkButton:
    case QStyle::SP_DialogApplyButton:
    case QStyle::SP_DialogYesButton:
        return { QStringLiteral("filled/check"), ink };
    case QStyle::SP_DialogCancelButton:
    case QStyle::SP_DialogNoButton:
    case QStyle::SP_DialogCloseButton:
        return { QStringLiteral("filled/close"), ink };
    case QStyle::SP_DialogSaveButton:
        return { QStringLiteral("filled/save"), ink };
    case QStyle::SP_DialogOpenButton:
        return { QStringLiteral("filled/folder"), ink };
    case QStyle::SP_DialogDiscardButton:
        return { QStringLiteral("filled/delete"), ink };
    case QStyle::SP_DialogResetButton:
        return { QStringLiteral("filled/refresh"), ink };
    case QStyle::SP_DialogHelpButton:
        return { QStringLiteral("filled/help_outline"), ink };
    case QStyle::SP_MessageBoxInformation:
        return { QStringLiteral("filled/info"), dark ? MaterialColors::blue300 : MaterialColors::blue700 };
    case QStyle::SP_MessageBoxQuestion:
        return { QStringLiteral("filled/help_outline"),
            dark ? MaterialColors::blue300 : MaterialColors::blue700 };
    case QStyle::SP_MessageBoxWarning:
        return { QStringLiteral("filled/warning"),
            dark ? MaterialColors::orange300 : MaterialColors::orange800 };
    case QStyle::SP_MessageBoxCritical:
        return { QStringLiteral("filled/error"), dark ? MaterialColors::red200 : MaterialColors::red700 };
    default:
        return {};
    }
}

QColor mixed(const QColor &base, const QColor &tint, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * amount,
        base.greenF() + (tint.greenF() - base.greenF()) * amount,
        base.blueF() + (tint.blueF() - base.blueF()) * amount);
}

// A dialog that asks about something destructive keeps its default (the safe
// answer) plain, so that only the destructive button stands out.
bool besideDestructive(const QWidget *widget)
{
    const QWidget *box = widget ? widget->parentWidget() : nullptr;
    if (!box)
        return false;
    for (const QObject *child : box->children()) {
        if (child != widget && child->property("destructive").toBool())
            return true;
    }
    return false;
}

// A filled control: the default push button (unless it is the safe answer
// beside a destructive one), a button marked "filled" (an action that
// stands out, or the chosen segment of a switch while it is checked).
bool filledButton(const QStyleOptionButton &button, const QWidget *widget)
{
    if (!(button.state & QStyle::State_Enabled))
        return false;
    if (widget && widget->property("filled").toBool()) {
        const auto *push = qobject_cast<const QAbstractButton *>(widget);
        return !(push && push->isCheckable()) || (button.state & QStyle::State_On);
    }
    // A flat default (a text button) stays a text button.
    return (button.features & QStyleOptionButton::DefaultButton)
        && !(button.features & QStyleOptionButton::Flat) && !besideDestructive(widget);
}

// The fill of a filled control: the primary colour, or the colour a button
// is given for what it does (a red destructive answer).
QColor fillOf(const QPalette &palette, const QWidget *widget)
{
    const QColor given = widget ? widget->property("fillColour").value<QColor>() : QColor();
    return given.isValid() ? given : palette.color(QPalette::Highlight);
}

// The one corner of every control the style draws a face for: push
// buttons, filled or plain, and tool buttons.
constexpr qreal kControlRadius = 6;

// A control's face: one colour, no gradient, rounded; shaded a little when
// hovered and more when pressed or checked.
void drawFlatPanel(const QStyleOption &option, bool filled, QPainter *painter, const QWidget *widget)
{
    const QPalette &pal = option.palette;
    const bool enabled = option.state & QStyle::State_Enabled;
    // A checked filled segment is shown by its fill, not shaded as pressed.
    const bool down
        = option.state & (filled ? QStyle::State_Sunken : (QStyle::State_Sunken | QStyle::State_On));
    const bool hover = enabled && (option.state & QStyle::State_MouseOver);
    QColor fill = filled ? fillOf(pal, widget) : pal.color(QPalette::Base);
    if (!enabled)
        fill = pal.color(QPalette::Window);
    const QColor tint = filled ? QColor(Qt::black) : pal.color(QPalette::Highlight);
    if (down)
        fill = mixed(fill, tint, 0.16);
    else if (hover)
        fill = mixed(fill, tint, 0.08);
    QColor edge = filled ? fill : edgeColour(pal);
    // A control filled in a colour of its own (a red destructive answer)
    // shows the focus on its edge, in the primary colour.
    const bool focusShown = filled && enabled && (option.state & QStyle::State_HasFocus)
        && fill.rgb() != pal.color(QPalette::Highlight).rgb() && !down && !hover;
    if (focusShown)
        edge = pal.color(QPalette::Highlight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, focusShown ? 2 : 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(option.rect)
                                 .adjusted(focusShown ? 1 : 0.5, focusShown ? 1 : 0.5, focusShown ? -1 : -0.5,
                                     focusShown ? -1 : -0.5),
        kControlRadius, kControlRadius);
    painter->restore();
}

// The one push button of every dialog and screen: a filled one in the
// primary colour with white text, every other one on the field colour with
// a quiet edge.
void drawButtonPanel(const QStyleOptionButton &button, QPainter *painter, const QWidget *widget)
{
    drawFlatPanel(button, filledButton(button, widget), painter, widget);
}

// A scroll bar: its thumb in the outline (3:1 off the track, as a
// control's edge), on a track of the window's colour, flat like the other
// controls; its arrows in the text colour. Fusion's greys, a shade apart,
// left the thumb hard to find.
void drawScrollBar(
    const QStyleOptionSlider &bar, QPainter *painter, const QWidget *widget, const QStyle *style)
{
    const QPalette &pal = bar.palette;
    const bool enabled = bar.state & QStyle::State_Enabled;
    const QColor track = pal.color(QPalette::Window);
    painter->save();
    painter->fillRect(bar.rect, track);
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const auto arrow = [&](QStyle::SubControl sub, QStyle::PrimitiveElement element) {
        if (!(bar.subControls & sub))
            return;
        QStyleOption option;
        option.QStyleOption::operator=(bar);
        option.rect = style->subControlRect(QStyle::CC_ScrollBar, &bar, sub, widget);
        const bool pressed = (bar.activeSubControls & sub) && (bar.state & QStyle::State_Sunken);
        if (pressed)
            painter->fillRect(option.rect, mixed(track, pal.color(QPalette::Text), 0.12));
        option.state &= ~(QStyle::State_Sunken | QStyle::State_MouseOver);
        style->drawPrimitive(element, &option, painter, widget);
    };
    arrow(QStyle::SC_ScrollBarSubLine,
        horizontal ? QStyle::PE_IndicatorArrowLeft : QStyle::PE_IndicatorArrowUp);
    arrow(QStyle::SC_ScrollBarAddLine,
        horizontal ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowDown);
    if ((bar.subControls & QStyle::SC_ScrollBarSlider) && bar.maximum > bar.minimum) {
        const QRect slider
            = style->subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSlider, widget);
        QColor thumb = enabled ? edgeColour(pal) : dividerColour(pal);
        const bool active = enabled && (bar.activeSubControls & QStyle::SC_ScrollBarSlider);
        if (active && (bar.state & QStyle::State_Sunken))
            thumb = mixed(thumb, pal.color(QPalette::Text), 0.4);
        else if (active && (bar.state & QStyle::State_MouseOver))
            thumb = mixed(thumb, pal.color(QPalette::Text), 0.2);
        // A little in from the bar's sides, rounded at its ends.
        const QRectF face = QRectF(slider).adjusted(
            horizontal ? 1 : 2, horizontal ? 2 : 1, horizontal ? -1 : -2, horizontal ? -2 : -1);
        const qreal radius = std::min(face.width(), face.height()) / 2;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(thumb);
        painter->drawRoundedRect(face, radius, radius);
    }
    painter->restore();
}

QPalette paletteFor(const QStyleOption *option, const QWidget *widget)
{
    if (option)
        return option->palette;
    return widget ? widget->palette() : QApplication::palette();
}

} // namespace

bool AppStyle::fractionalScale(qreal ratio) { return std::abs(ratio - std::round(ratio)) > 0.01; }

QIcon AppStyle::standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const
{
    const auto [name, color] = ownIcon(which, paletteFor(option, widget));
    if (!name.isEmpty())
        return AppIcons::namedIcon(name, color);
    return QProxyStyle::standardIcon(which, option, widget);
}

QPixmap AppStyle::standardPixmap(
    StandardPixmap which, const QStyleOption *option, const QWidget *widget) const
{
    const auto [name, color] = ownIcon(which, paletteFor(option, widget));
    if (!name.isEmpty()) {
        const int size = pixelMetric(which >= SP_MessageBoxInformation && which <= SP_MessageBoxQuestion
                ? PM_MessageBoxIconSize
                : PM_SmallIconSize,
            option, widget);
        return AppIcons::named(
            name, color, size, widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio());
    }
    return QProxyStyle::standardPixmap(which, option, widget);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (widget && widget->isWindow() && qobject_cast<const QDialog *>(widget)) {
        const QMargins margins = SmallWidgets::dialogMargins();
        switch (metric) {
        case PM_LayoutLeftMargin:
            return margins.left();
        case PM_LayoutTopMargin:
            return margins.top();
        case PM_LayoutRightMargin:
            return margins.right();
        case PM_LayoutBottomMargin:
            return margins.bottom();

        default:
            break;
        }
    }
    if (metric == PM_DefaultFrameWidth && insetFrameShape(widget)
        && AppStyle::fractionalScale(widget->devicePixelRatioF()))
        return QProxyStyle::pixelMetric(metric, option, widget) + 1;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize AppStyle::sizeFromContents(
    ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const
{
    QSize grown = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_PushButton) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        // Room around the text inside the rounded edge.
        if (button && !(button->features & QStyleOptionButton::Flat))
            grown += QSize(16, 4);
    }
    return grown;
}

void AppStyle::drawControl(
    ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    const auto *line = qobject_cast<const QFrame *>(widget);
    // Every divider takes the scheme's quiet line: left to itself it would
    // be drawn in the full text colour, a heavy rule where a quiet one belongs.
    if (element == CE_ShapedFrame && frame && line
        && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)
        && line->styleSheet().isEmpty()) {
        QStyleOptionFrame quiet(*frame);
        const QColor divider = dividerColour(frame->palette);
        quiet.palette.setColor(QPalette::WindowText, divider);
        quiet.palette.setColor(QPalette::Dark, divider);
        quiet.palette.setColor(QPalette::Light, divider);
        quiet.state &= ~(State_Sunken | State_Raised);
        QProxyStyle::drawControl(element, &quiet, painter, widget);
        return;
    }
    if (element == CE_PushButtonLabel) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            button && filledButton(*button, widget)) {
            QStyleOptionButton onAccent(*button);
            onAccent.palette.setColor(QPalette::ButtonText, Qt::white);
            QProxyStyle::drawControl(element, &onAccent, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        control == CC_ScrollBar && bar) {
        drawScrollBar(*bar, painter, widget, this);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Fusion edges a spin box in a shade of the window colour: its edge is
    // drawn again in the outline, where Fusion put it.
    const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
    if (control == CC_SpinBox && spin && spin->frame && !(option->state & State_HasFocus))
        drawFrameLine(painter, option->rect, edgeColour(option->palette), 2);
}

void AppStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (element == PE_PanelButtonCommand) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            if (!(button->features & QStyleOptionButton::Flat) || filledButton(*button, widget)) {
                drawButtonPanel(*button, painter, widget);
                return;
            }
        } else {
            // A tool button's face (the stock style would bevel it).
            drawFlatPanel(*option, false, painter, widget);
            return;
        }
    }
    // A button the keyboard focused is ringed by the program around its
    // edge (KeyboardUse); a frame of the style's inside it, on the padding
    // a style sheet gives, was a second ring off its centre.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton *>(widget))
        return;
    if (element == PE_PanelButtonTool || element == PE_IndicatorButtonDropDown) {
        drawFlatPanel(*option, false, painter, widget);
        return;
    }
    // At a fractional scale a frame is drawn a pixel in (see above).
    const bool inset = painter->device() && AppStyle::fractionalScale(painter->device()->devicePixelRatioF());
    if (element == PE_FrameLineEdit) {
        // A field's edge: the outline, the primary while it has the focus.
        const bool focused = (option->state & State_HasFocus) && (option->state & State_Enabled);
        drawFrameLine(painter, inset ? option->rect.adjusted(1, 1, 0, 0) : option->rect,
            focused ? option->palette.color(QPalette::Highlight) : edgeColour(option->palette), 2);
        return;
    }
    if (element == PE_Frame && !(widget && widget->inherits("QComboBoxPrivateContainer"))) {
        drawFrameLine(painter, inset ? option->rect.adjusted(1, 1, 0, 0) : option->rect,
            textEditor(widget) ? edgeColour(option->palette) : dividerColour(option->palette), 0);
        return;
    }
    if (element == PE_FrameGroupBox) {
        if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option)) {
            QStyleOptionFrame quiet = withDividerOutline(*frame);
            if (inset)
                quiet.rect = frame->rect.adjusted(1, 1, 0, 0);
            QProxyStyle::drawPrimitive(element, &quiet, painter, widget);
            return;
        }
    }
    if (element == PE_FrameTabWidget) {
        if (const auto *frame = qstyleoption_cast<const QStyleOptionTabWidgetFrame *>(option)) {
            const QStyleOptionTabWidgetFrame quiet = withDividerOutline(*frame);
            QProxyStyle::drawPrimitive(element, &quiet, painter, widget);
            return;
        }
    }
    const bool box = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
    const bool radio = element == PE_IndicatorRadioButton;
    if (!box && !radio) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette &pal = option->palette;
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partial = option->state & State_NoChange;
    QColor accent = pal.color(QPalette::Highlight);
    QColor edge = pal.color(QPalette::Text);
    edge.setAlphaF(0.65);
    if (!enabled) {
        accent = pal.color(QPalette::Disabled, QPalette::Text);
        edge = accent;
    }
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 1.0;
    const QRectF r(option->rect.x() + (option->rect.width() - side) / 2.0,
        option->rect.y() + (option->rect.height() - side) / 2.0, side, side);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (radio) {
        painter->setPen(QPen(on ? accent : edge, 1.6));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(r.adjusted(1, 1, -1, -1));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            const qreal inset = side * 0.28;
            painter->drawEllipse(r.adjusted(inset, inset, -inset, -inset));
        }
    } else {
        const QRectF frame = r.adjusted(1, 1, -1, -1);
        if (on || partial) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawRoundedRect(frame, 2.5, 2.5);
            painter->setPen(
                QPen(Qt::white, std::max(1.6, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            if (partial) {
                painter->drawLine(QPointF(frame.left() + frame.width() * 0.25, frame.center().y()),
                    QPointF(frame.right() - frame.width() * 0.25, frame.center().y()));
            } else {
                QPainterPath tick;
                tick.moveTo(frame.left() + frame.width() * 0.22, frame.top() + frame.height() * 0.52);
                tick.lineTo(frame.left() + frame.width() * 0.42, frame.top() + frame.height() * 0.72);
                tick.lineTo(frame.left() + frame.width() * 0.78, frame.top() + frame.height() * 0.30);
                painter->drawPath(tick);
            }
        } else {
            painter->setPen(QPen(edge, 1.6));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(frame, 2.5, 2.5);
        }
    }
    painter->restore();
}
