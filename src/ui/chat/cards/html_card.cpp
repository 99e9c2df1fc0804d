/*
 * Draws the HTML card and answers hit tests for it without being a widget. One geometry pass
 * computes the rectangles from an area and a font; measuring, painting and hit testing each run
 * that pass again instead of keeping its result. They therefore agree only when the caller gives
 * them the same area and font. The thumbnail held by the card decides whether the lower box shows
 * an image, a progress mark or an error. The button actions are static and take the HTML as an
 * argument, so they need no card.
 */
#include "ui/chat/cards/html_card.h"

#include "core/logger.h"
#include "icons/app_icons.h"
#include "ui/widgets/html_preview_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

constexpr int kCardPadding = 12;
constexpr int kButtonHeight = 28;
constexpr int kCardIcon = 16;
constexpr int kDividerGap = 8;

const QString kHtmlTitle = QStringLiteral("HTML Content");
// Measured for the button's width and drawn as its label, so both places must go on using the same
// string.
const QString kShow = QStringLiteral("Show HTML");

QFont boldOf(const QFont &font)
{
    QFont b = font;
    b.setBold(true);
    return b;
}

void paintButton(QPainter *painter, const QRect &rect, bool hovered, const QColor &color)
{
    QPainterPath path;
    // The half-pixel inset puts the one-pixel outline on pixel centres; on whole coordinates
    // antialiasing would smear it over two rows.
    path.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (hovered) {
        QColor hover = color;
        hover.setAlpha(40);
        painter->fillPath(path, hover);
    }
    painter->setPen(QPen(color, 1));
    painter->drawPath(path);
}

} // namespace

HtmlCard::HtmlCard(QString html, HtmlThumbnailer::Thumbnail thumbnail)
    : m_html(std::move(html))
    , m_thumbnail(std::move(thumbnail))
{
}

// The key is the message id, a colon and the first 16 hex digits of the SHA-1 of the UTF-8 text.
// The same HTML in the same message gives the same key again, while one changed character gives
// another.
QString HtmlCard::thumbnailKey(const QString &messageId, const QString &html)
{
    // A message that is still streaming gets a new thumbnail for new HTML.
    const QByteArray digest
        = QCryptographicHash::hash(html.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return messageId + QLatin1Char(':') + QString::fromLatin1(digest);
}

// Works from the top down and reads only the position and width of the area, not its height. With
// an area at 0,0 of width 400 and a header 28 high, the divider is at 12 + 28 + 8 = 48, the box
// starts at 57, a status box ends at 256 and the frame is 256 + 1 + 12 = 269 high.
HtmlCard::Layout HtmlCard::layout(const QRect &area, const QFont &font) const
{
    Layout l;
    const QRect inner = area.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    const QFontMetrics metrics(font);
    // The title is drawn bold, so a large font can need more height than the buttons do.
    const int headerHeight = qMax(kButtonHeight, QFontMetrics(boldOf(font)).height());
    // The 20 is 10 pixels of padding at each end; the 6 separates icon and label.
    const int showWidth = kCardIcon + 6 + metrics.horizontalAdvance(kShow) + 20;
    // QRect::right() is left + width - 1, hence the + 1 that makes the button end exactly on the
    // inner edge.
    l.showButton = QRect(inner.right() - showWidth + 1, inner.top(), showWidth, kButtonHeight);
    l.copyButton = QRect(l.showButton.left() - 4 - kButtonHeight, inner.top(), kButtonHeight, kButtonHeight);
    // On a very narrow card the title shrinks to one pixel instead of getting a negative width.
    l.title = QRect(QPoint(inner.left(), inner.top()),
        QPoint(qMax(inner.left(), l.copyButton.left() - kDividerGap), inner.top() + headerHeight - 1));
    l.dividerY = inner.top() + headerHeight + kDividerGap;
    const int boxTop = l.dividerY + 1 + kDividerGap;

    int boxHeight = StatusBoxHeight;
    // The image rectangle is set only in this case. Painting chooses between image and status by
    // whether that rectangle is empty, so the condition is not repeated there.
    if (!m_thumbnail.isGenerating && m_thumbnail.errorText.isEmpty() && !m_thumbnail.image.isNull()) {
        const QSize image = m_thumbnail.image.size();
        // Fits the image into the box and also enlarges small ones. With an inner width of 376, an
        // image of 800x1000 becomes 240x300 and starts 68 pixels in, while one of 100x50 grows to
        // 376x188.
        const QSize fitted = image.scaled(QSize(inner.width(), MaxImageHeight), Qt::KeepAspectRatio);
        boxHeight = qMax(1, fitted.height());
        l.image = QRect(QPoint(inner.left() + (inner.width() - fitted.width()) / 2, boxTop), fitted);
    }
    l.thumbnail = QRect(inner.left(), boxTop, inner.width(), boxHeight);
    l.frame
        = QRect(area.left(), area.top(), area.width(), l.thumbnail.bottom() + 1 + kCardPadding - area.top());
    return l;
}

// The height of 1 is a dummy, as the frame's height comes from the contents.
int HtmlCard::heightForWidth(int width, const QFont &font) const
{
    return layout(QRect(0, 0, width, 1), font).frame.height();
}

HtmlCard::Button HtmlCard::buttonAt(const QRect &area, const QFont &font, const QPoint &point) const
{
    const Layout l = layout(area, font);
    if (l.copyButton.contains(point))
        return Button::copy;
    if (l.showButton.contains(point))
        return Button::show;
    return Button::none;
}

void HtmlCard::paint(
    QPainter *painter, const QRect &area, const QFont &font, const ChatColors &colors, Button hovered) const
{
    const Layout l = layout(area, font);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QPainterPath frame;
    frame.addRoundedRect(QRectF(l.frame).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(frame, colors.surface);
    painter->setPen(QPen(colors.outline, 1));
    painter->drawPath(frame);

    painter->setFont(boldOf(font));
    painter->setPen(colors.primary);
    // Elided with bold metrics because the painter's font is bold here; the regular ones would
    // measure the text too narrow.
    painter->drawText(l.title, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(boldOf(font)).elidedText(kHtmlTitle, Qt::ElideRight, l.title.width()));

    const QColor text = colors.onSurface;
    paintButton(painter, l.copyButton, hovered == Button::copy, colors.outline);
    // The centre of a 28-pixel rectangle rounds down, so going back 7 instead of 8 leaves 6 pixels
    // free on each side of the 16-pixel icon.
    const QRect copyIcon(
        l.copyButton.center() - QPoint(kCardIcon / 2 - 1, kCardIcon / 2 - 1), QSize(kCardIcon, kCardIcon));
    AppIcons::paint(painter, copyIcon, AppIcons::Glyph::Copy, text);
    paintButton(painter, l.showButton, hovered == Button::show, colors.primary);
    const QRect showIcon(
        l.showButton.left() + 10, l.showButton.center().y() - kCardIcon / 2 + 1, kCardIcon, kCardIcon);
    painter->drawPixmap(showIcon,
        AppIcons::named(QStringLiteral("filled/open_in_new"), colors.primary, kCardIcon,
            painter->device()->devicePixelRatioF()));
    painter->setFont(font);
    painter->setPen(colors.primary);
    painter->drawText(QRect(showIcon.right() + 7, l.showButton.top(),
                          l.showButton.right() - showIcon.right() - 7, l.showButton.height()),
        Qt::AlignVCenter | Qt::AlignLeft, kShow);

    painter->setPen(QPen(colors.outline, 1));
    painter->drawLine(l.frame.left() + kCardPadding, l.dividerY, l.frame.right() - kCardPadding, l.dividerY);

    QPainterPath box;
    box.addRoundedRect(QRectF(l.thumbnail), 4, 4);
    if (!l.image.isEmpty()) {
        painter->save();
        // Rounds the image's corners. The inner save and restore keep the clip from affecting
        // later drawing.
        painter->setClipPath(box);
        painter->drawImage(l.image, m_thumbnail.image);
        painter->restore();
    } else {
        painter->fillPath(box, colors.surfaceHighest);
        const QPoint centre = l.thumbnail.center();
        const QFontMetrics metrics(font);
        const bool failed = !m_thumbnail.isGenerating;
        const QString message = failed ? m_thumbnail.errorText : QStringLiteral("Generating preview...");
        const QRect mark(centre.x() - 16, centre.y() - 16 - metrics.height() / 2 - 4, 32, 32);
        if (failed) {
            QFont code = boldOf(font);
            code.setPointSizeF(code.pointSizeF() * 1.4);
            painter->setFont(code);
            painter->setPen(colors.muted);
            painter->drawText(mark.adjusted(-20, 0, 20, 0), Qt::AlignCenter, QStringLiteral("</>"));
        } else {
            QPen pen(colors.primary, 3);
            pen.setCapStyle(Qt::RoundCap);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree and a negative span runs clockwise, so this is
            // a three-quarter ring from the top round to the left.
            painter->drawArc(mark.adjusted(3, 3, -3, -3), 90 * 16, -270 * 16);
        }
        painter->setFont(font);
        painter->setPen(failed ? colors.muted : text);
        painter->drawText(
            QRect(l.thumbnail.left() + 8, mark.bottom() + 8, l.thumbnail.width() - 16, metrics.height()),
            Qt::AlignCenter, metrics.elidedText(message, Qt::ElideRight, l.thumbnail.width() - 16));
    }
    painter->restore();
}

void HtmlCard::copyHtml(QWidget *anchor, const QString &html)
{
    QApplication::clipboard()->setText(html);
    // The size counts UTF-16 units, so an emoji can count as two.
    appLogger().info(QStringLiteral("📋 HTML copied to clipboard (%1 characters)").arg(html.size()));
    Q_UNUSED(anchor)
}

void HtmlCard::showHtml(QWidget *anchor, const QString &html)
{
    HtmlPreviewDialog::showPreview(anchor, html);
}
