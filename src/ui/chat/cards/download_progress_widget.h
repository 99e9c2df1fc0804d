#pragma once

#include "content/download_card_text.h"

#include "ui/chat/cards/chat_colors.h"

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// The card of a download message in the transcript. Painted by the message
// delegate (not one widget per message); its text follows the newest progress
// record the chat engine keeps under messageId.
class DownloadProgressWidget
{
public:
    DownloadProgressWidget(QString messageId, QString fileName, std::optional<DownloadProgress> record);

    const QString &messageId() const { return m_messageId; }
    const DownloadCardText &text() const { return m_text; }

    // Where each part goes in a card of the given width; size and paint use
    // the same layout.
    struct Layout {
        QRect frame;
        QRect icon;
        QRect title;
        QRect percent; // progress only
        QRect bar; // progress only
        QRect detail;
        QRect savedTo; // complete with a saved path only
    };
    Layout layout(const QRect &area, const QFont &font) const;
    int heightForWidth(int width, const QFont &font) const;
    void paint(QPainter *painter, const QRect &area, const QFont &font, const ChatColors &colors) const;

    // The file name after the message text's "download_progress:" marker.

private:
    QString m_messageId;
    DownloadCardText m_text;
};
