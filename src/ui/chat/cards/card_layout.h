#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

class QPainter;

// What a click on a card asks for, and where in the card it sits.
struct CardAction {
    enum class Kind {
        none,
        // The tool result panel and its items
        copyResult,
        togglePanel,
        fullText,
        htmlCopy,
        htmlShow,
        imagePreview,
        imageEmbed,
        imageDownload,
        imageFullScreen,
        saveFile,
        attachmentDownload,
        saveEmbedded,
        // A file list
        downloadFile,
        allFiles,
        // A message's attachments
        openAddress,
        exportImage,
        downloadAttachment,
        play,
    };
    CardAction(Kind k = Kind::none, QString arg = {})
        : kind(k)
        , argument(std::move(arg))
    {
    }
    Kind kind = Kind::none;
    // The path of downloadFile, the file name of saveFile.
    QString argument;
    // The tool result's item, the picture inside its HTML, the message's
    // attachment after the first; -1 for none.
    int item = -1;
    int chart = -1;
    int attachment = -1;
    bool operator==(const CardAction &) const = default;
};

// A card laid out once as a list of drawn elements; painting, hit-testing
// and tool tips all read the same list, so they never disagree.
struct CardElement {
    enum class Type { Box, Text, Glyph, Image, Button };
    Type type = Type::Box;
    QRect rect; // relative to the card's top left
    // Box: fill, border, radius. Button: the hover area.
    QColor fill;
    QColor border;
    int radius = 0;
    // Text
    QString text;
    QFont font;
    QColor color;
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // Glyph: a painter of its own.
    std::function<void(QPainter *, const QRectF &)> glyph;
    // Image: drawn to cover (cropped) or to fit.
    QImage image;
    bool cover = false;
    // Anything with an action reacts to clicks.
    CardAction action;
    QString toolTip;
};

struct CardLayout {
    int height = 0;
    QList<CardElement> elements;

    CardElement &add(CardElement element)
    {
        elements.append(std::move(element));
        return elements.last();
    }
    // The top-most element with an action under pos (card coordinates).
    const CardElement *hit(const QPoint &pos) const;
    void paint(QPainter *painter, const QPoint &origin) const;
};

namespace CardBuild {

CardElement box(const QRect &rect, const QColor &fill, const QColor &border = {}, int radius = 8);
CardElement text(const QRect &rect, const QString &text, const QFont &font, const QColor &color,
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
CardElement glyph(const QRect &rect, std::function<void(QPainter *, const QRectF &)> paint);
CardElement button(const QRect &rect, CardAction action, const QString &toolTip);
// Height of word-wrapped text at the width.
int textHeight(const QString &text, const QFont &font, int width);
// One line, elided at the right.
QString elided(const QString &text, const QFont &font, int width);

} // namespace CardBuild
