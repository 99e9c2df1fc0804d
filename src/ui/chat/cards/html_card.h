#pragma once

#include "preview/html_thumbnailer.h"
#include "ui/chat/cards/chat_colors.h"

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

// The HTML card of the transcript: "HTML Content" with a copy button and
// "Show HTML", a divider, and the page's thumbnail (or why there is none).
// Painted by the message delegate; the thumbnail comes from HtmlThumbnailer.
class HtmlCard
{
public:
    enum class Button { none, copy, show };

    struct Layout {
        QRect frame;
        QRect title;
        QRect copyButton;
        QRect showButton;
        int dividerY = 0;
        QRect thumbnail; // the framed box of the thumbnail
        QRect image; // where the image goes inside it (shown state only)
    };

    static constexpr int StatusBoxHeight = 200;
    static constexpr int MaxImageHeight = 300;

    HtmlCard(QString html, HtmlThumbnailer::Thumbnail thumbnail);

    Layout layout(const QRect &area, const QFont &font) const;
    int heightForWidth(int width, const QFont &font) const;
    void paint(QPainter *painter, const QRect &area, const QFont &font, const ChatColors &colors,
        Button hovered = Button::none) const;
    Button buttonAt(const QRect &area, const QFont &font, const QPoint &point) const;

    const QString &html() const { return m_html; }

    // The thumbnail cache key of one HTML text of one message.
    static QString thumbnailKey(const QString &messageId, const QString &html);

    // What the two buttons do.
    static void copyHtml(QWidget *anchor, const QString &html);
    static void showHtml(QWidget *anchor, const QString &html);

private:
    QString m_html;
    HtmlThumbnailer::Thumbnail m_thumbnail;
};
