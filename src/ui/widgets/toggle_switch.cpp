/*
 * Draws a check box as a sliding switch and moves its thumb when the state changes. m_position,
 * from 0 for off to 1 for on, links the two halves: slideToState() sets it at once or lets the
 * animation drive it, and paintEvent() turns it into the thumb's place and the track's colour. The
 * check state itself stays in QCheckBox, so both state hooks let the base class act before
 * isChecked() is read.
 */
#include "ui/widgets/toggle_switch.h"

#include "core/material_colors.h"

#include <QPainter>
#include <QStyleOption>
#include <QVariantAnimation>

namespace {

constexpr int kTrackWidth = 34;
constexpr int kTrackHeight = 18;
constexpr int kGap = 8;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : ToggleSwitch(QString(), parent)
{
}

ToggleSwitch::ToggleSwitch(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
    , m_slide(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    m_slide->setDuration(120);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // The 4 spare pixels leave 2 on each side of the track, which the focus ring needs: its line
    // runs 1 pixel outside the track and is 2 wide.
    int width = kTrackWidth + 4;
    if (!text().isEmpty())
        width += kGap + fm.horizontalAdvance(text());
    return { width, std::max(kTrackHeight + 4, fm.height() + 4) };
}

QSize ToggleSwitch::minimumSizeHint() const { return sizeHint(); }

QRect ToggleSwitch::trackRect() const
{
    // Right to left: a switch row, the title at the left and the switch at the end.
    const int x = layoutDirection() == Qt::RightToLeft ? width() - kTrackWidth - 2 : 2;
    return { x, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight };
}

// Clicks on the text and on empty space toggle too, not just those on the area the style gives a
// check box.
bool ToggleSwitch::hitButton(const QPoint &pos) const { return rect().contains(pos); }

// However the state was set (a click, setChecked with or without signals),
// the thumb goes there: at once while the switch is not on screen, sliding
// while it is.
void ToggleSwitch::checkStateSet()
{
    QCheckBox::checkStateSet();
    slideToState();
}

void ToggleSwitch::nextCheckState()
{
    QCheckBox::nextCheckState();
    // During a click the base class does not call this class's checkStateSet(), so the slide has
    // to be started here as well.
    slideToState();
}

void ToggleSwitch::slideToState()
{
    const qreal target = isChecked() ? 1.0 : 0.0;
    // A repeated call during a slide to the same end leaves it running; starting over would
    // stretch the rest of the way to a fresh 120 ms.
    if (m_slide->state() == QAbstractAnimation::Running && m_slide->endValue().toReal() == target)
        return;
    m_slide->stop();
    if (!isVisible() || m_position == target) {
        m_position = target;
        update();
        return;
    }
    // Starting from the drawn position keeps a reversal smooth: switched off at 0.6, the thumb
    // goes from 0.6 back to 0.
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(target);
    m_slide->start();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool enabled = isEnabled();
    const bool dark = pal.color(QPalette::Window).lightness() < 128;

    const QColor on = pal.color(QPalette::Highlight);
    // Off, the track is the outline: 3:1 off the ground, as a control's edge.
    const QColor offTrack = pal.color(QPalette::Mid);
    QColor track = m_position >= 0.5 ? on : offTrack;
    if (m_position > 0.0 && m_position < 1.0) {
        const qreal t = m_position;
        track = QColor::fromRgbF(offTrack.redF() + (on.redF() - offTrack.redF()) * t,
            offTrack.greenF() + (on.greenF() - offTrack.greenF()) * t,
            offTrack.blueF() + (on.blueF() - offTrack.blueF()) * t);
    }
    if (!enabled)
        track.setAlphaF(0.4);

    const QRectF tr = trackRect();
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(tr, tr.height() / 2, tr.height() / 2);

    const qreal margin = 2.0;
    const qreal d = tr.height() - 2 * margin;
    // The thumb is 18 - 4 = 14 across, so it travels 34 - 14 - 4 = 16 pixels: left to right, x
    // runs from 4 (off) to 20 (on).
    const qreal x = tr.left() + margin + (tr.width() - d - 2 * margin) * m_position;
    QColor thumb = Qt::white;
    if (!enabled)
        thumb = dark ? MaterialColors::grey500 : MaterialColors::grey100;
    p.setBrush(thumb);
    p.drawEllipse(QRectF(x, tr.top() + margin, d, d));

    if (hasFocus()) {
        QColor ring = on;
        ring.setAlpha(90);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(tr.adjusted(-1, -1, 1, 1), tr.height() / 2 + 1, tr.height() / 2 + 1);
    }

    if (!text().isEmpty()) {
        p.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QRect textRect = layoutDirection() == Qt::RightToLeft
            ? QRect(0, 0, std::max(0, trackRect().left() - kGap), height())
            : QRect(
                trackRect().right() + kGap, 0, std::max(0, width() - trackRect().right() - kGap), height());
        // AlignAbsolute keeps AlignLeft from being mirrored in a right-to-left layout.
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignAbsolute | Qt::AlignLeft | Qt::TextShowMnemonic,
            fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }
}
