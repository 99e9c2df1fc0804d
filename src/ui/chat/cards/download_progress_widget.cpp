/*
 * Lays out and paints the card of one download in four states: loading, progress, complete and
 * failed. The constructor turns the file name and the record into display text once, and the other
 * methods only read it, so a newer record needs a new object. layout is the single source of
 * geometry: heightForWidth returns the height of its frame, and paint draws into its rectangles. A
 * part added to the card therefore needs its place in layout before paint can use it.
 */
#include "ui/chat/cards/download_progress_widget.h"

#include "core/material_colors.h"
#include "icons/app_icons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

constexpr int kPadding = 12;
constexpr int kIcon = 24;
constexpr int kGap = 8;
constexpr int kBarHeight = 6;
// Longer error texts are cut off after this many lines, so that one failure cannot fill the
// transcript.
constexpr int kMaxErrorLines = 4;

QFont bold(const QFont &font)
{
    QFont b = font;
    b.setBold(true);
    return b;
}

QFont small(const QFont &font)
{
    QFont s = font;
    // pointSizeF is -1 for a font whose size was set in pixels, and 9 points are used then.
    // Otherwise a 10 point font becomes 8.5.
    s.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.85 : 9);
    return s;
}

// A partial ring, as a still progress circle.
void paintSpinner(QPainter *painter, const QRect &rect, const QColor &color)
{
    QPen pen(color, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise. The arc
    // starts at twelve o'clock and covers 270 degrees, which leaves the upper left quarter open.
    // The inset of 2 keeps the 2.5 wide pen inside the rectangle.
    painter->drawArc(rect.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
}

} // namespace

DownloadProgressWidget::DownloadProgressWidget(
    QString messageId, QString fileName, std::optional<DownloadProgress> record)
    : m_messageId(std::move(messageId))
    , m_text(downloadCardText(fileName, record))
{
}

// Works from top to bottom with y as the next free row. The height of the area is never used,
// which is why heightForWidth can pass a height of 1. Parts that a state lacks stay null
// rectangles.
DownloadProgressWidget::Layout DownloadProgressWidget::layout(const QRect &area, const QFont &font) const
{
    using State = DownloadCardText::State;
    Layout l;
    const QFontMetrics titleMetrics(bold(font));
    const QFontMetrics smallMetrics(small(font));
    const QRect inner = area.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int lineHeight = titleMetrics.height();
    const int iconSize = m_text.state == State::loading ? 16 : kIcon;
    // Centres the icon on the title line, but never above the padding: with a line of 20 the 16
    // pixel spinner moves down by 2, while the 24 pixel icon stays at the top.
    l.icon = QRect(inner.left(), inner.top() + qMax(0, (lineHeight - iconSize) / 2), iconSize, iconSize);
    // QRect::right() is the last column inside the rectangle, hence the + 1 here and at each
    // bottom() below. With the area at 0 the large icon covers 12 to 35, and the text starts at
    // 44.
    const int textLeft = l.icon.right() + 1 + kGap;
    int y = inner.top();
    int titleRight = inner.right();
    if (m_text.state == State::progress) {
        // The percentage takes the width it needs first and the title gets the rest, so a long
        // file name is shortened and never runs into the number.
        const int percentWidth = titleMetrics.horizontalAdvance(m_text.percent) + 2;
        l.percent = QRect(inner.right() - percentWidth + 1, y, percentWidth, lineHeight);
        titleRight = l.percent.left() - kGap;
    }
    // On a very narrow card qMax keeps the title one pixel wide instead of giving it a negative
    // width. The row is at least as tall as the icon.
    l.title
        = QRect(QPoint(textLeft, y), QPoint(qMax(textLeft, titleRight), y + qMax(lineHeight, iconSize) - 1));
    y = l.title.bottom() + 1;

    switch (m_text.state) {
    case State::loading:
        break;
    case State::progress:
        // The bar and the detail start at the left padding, below the icon. With a title line of
        // 20 and a small line of 14, the title ends at row 35, the bar covers 44 to 49 and the
        // detail 54 to 67, so the frame is 68 + 12 = 80 high.
        y += kGap;
        l.bar = QRect(inner.left(), y, inner.width(), kBarHeight);
        y = l.bar.bottom() + 1 + kGap / 2;
        l.detail = QRect(inner.left(), y, inner.width(), smallMetrics.height());
        y = l.detail.bottom() + 1;
        break;
    case State::complete:
        l.detail = QRect(textLeft, y + 2, inner.right() - textLeft + 1, QFontMetrics(font).height());
        y = l.detail.bottom() + 1;
        if (!m_text.savedTo.isEmpty()) {
            l.savedTo = QRect(textLeft, y + 2, inner.right() - textLeft + 1, smallMetrics.height());
            y = l.savedTo.bottom() + 1;
        }
        break;
    case State::failed: {
        const int width = inner.right() - textLeft + 1;
        const QRect bounds = QFontMetrics(font).boundingRect(
            QRect(0, 0, qMax(1, width), QFontMetrics(font).height() * kMaxErrorLines), Qt::TextWordWrap,
            m_text.detail);
        // boundingRect can return more than the height it was given, so the limit is applied
        // again. With a line height of 16, a text of six lines needs 96 but gets 64.
        const int height = qMin(bounds.height(), QFontMetrics(font).height() * kMaxErrorLines);
        l.detail = QRect(textLeft, y + 2, width, height);
        y = l.detail.bottom() + 1;
        break;
    }
    }
    l.frame = QRect(area.left(), area.top(), area.width(), y - area.top() + kPadding);
    return l;
}

int DownloadProgressWidget::heightForWidth(int width, const QFont &font) const
{
    return layout(QRect(0, 0, width, 1), font).frame.height();
}

void DownloadProgressWidget::paint(
    QPainter *painter, const QRect &area, const QFont &font, const ChatColors &colors) const
{
    using State = DownloadCardText::State;
    const Layout l = layout(area, font);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QColor background = colors.surfaceHighest;
    QColor border = colors.outline;
    if (m_text.state == State::complete)
        background = colors.primaryContainer;
    if (m_text.state == State::failed) {
        background = colors.red;
        // The tint is see-through, about 24 percent opaque in dark colours and 12 percent in light
        // ones, so what lies behind the card shows through. The border keeps the full red.
        background.setAlpha(colors.dark ? 60 : 30);
        border = colors.red;
    }
    QPainterPath frame;
    // The half pixel inset puts the middle of the 1 pixel border on pixel centres; on whole
    // coordinates antialiasing would smear it over two rows.
    frame.addRoundedRect(QRectF(l.frame).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(frame, background);
    painter->setPen(QPen(border, 1));
    painter->drawPath(frame);

    const QColor text = m_text.state == State::complete ? colors.onPrimaryContainer : colors.onSurface;
    const QColor grey = colors.muted;
    // The finished states: a filled icon and the title in bold.
    const auto paintIconAndTitle = [&](const QString &icon, const QColor &tint) {
        // Leaves the pen in the text colour. The complete and failed cases rely on this, as they
        // set only the font before they draw the detail.
        painter->drawPixmap(
            l.icon, AppIcons::named(icon, tint, l.icon.width(), painter->device()->devicePixelRatioF()));
        painter->setFont(bold(font));
        painter->setPen(text);
        painter->drawText(l.title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip,
            QFontMetrics(bold(font)).elidedText(m_text.title, Qt::ElideMiddle, l.title.width()));
    };
    switch (m_text.state) {
    case State::loading:
        paintSpinner(painter, l.icon, colors.primary);
        painter->setFont(font);
        painter->setPen(text);
        painter->drawText(l.title, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(font).elidedText(m_text.title, Qt::ElideMiddle, l.title.width()));
        break;
    case State::progress: {
        AppIcons::paint(painter, l.icon, AppIcons::Glyph::Download, colors.primary);
        painter->setFont(bold(font));
        painter->setPen(text);
        painter->drawText(l.title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip,
            QFontMetrics(bold(font)).elidedText(m_text.title, Qt::ElideMiddle, l.title.width()));
        painter->drawText(l.percent, Qt::AlignVCenter | Qt::AlignRight, m_text.percent);
        QPainterPath track;
        track.addRoundedRect(QRectF(l.bar), kBarHeight / 2.0, kBarHeight / 2.0);
        painter->fillPath(track, colors.outline);
        // The fill is a share of the track's width: 0.45 of a 200 pixel bar gives 90. The fraction
        // is not limited here, so it must arrive as at most 1 for the fill to stay on the track.
        if (m_text.barFraction > 0) {
            QRectF done(l.bar);
            done.setWidth(done.width() * m_text.barFraction);
            QPainterPath fill;
            fill.addRoundedRect(done, kBarHeight / 2.0, kBarHeight / 2.0);
            painter->fillPath(fill, colors.primary);
        }
        painter->setFont(small(font));
        painter->setPen(grey);
        painter->drawText(l.detail, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, m_text.detail);
        break;
    }
    case State::complete:
        paintIconAndTitle(QStringLiteral("filled/check_circle"),
            colors.dark ? MaterialColors::green300 : MaterialColors::green600);
        painter->setFont(font);
        painter->drawText(l.detail, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, m_text.detail);
        // layout sets this rectangle only for a saved path that is not empty. Eliding in the
        // middle keeps both the start of the path and the file name's end visible.
        if (!l.savedTo.isEmpty()) {
            painter->setFont(small(font));
            painter->setPen(grey);
            painter->drawText(l.savedTo, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip,
                QFontMetrics(small(font)).elidedText(m_text.savedTo, Qt::ElideMiddle, l.savedTo.width()));
        }
        break;
    case State::failed:
        paintIconAndTitle(QStringLiteral("filled/error"), colors.red);
        painter->setFont(font);
        // Drawn without TextDontClip, unlike the other details, so lines beyond the height allowed
        // by layout are cut off.
        painter->drawText(l.detail, Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, m_text.detail);
        break;
    }
    painter->restore();
}
