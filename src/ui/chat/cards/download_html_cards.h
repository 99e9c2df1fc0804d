#pragma once

#include "ui/chat/cards/message_cards.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class ChatService;
class HtmlThumbnailer;

// The download progress card: follows the engine's newest record for the
// message; a change of that record relays out only that message.
class DownloadCardProvider final : public MessageCardProvider
{
public:
    // The engine is looked up when a card is drawn: it is made when the chat
    // first shows, not when the transcript is built.
    explicit DownloadCardProvider(std::function<ChatService *()> chat);

    int heightForWidth(const MessageCard &card, int width, const CardContext &context) const override;
    void paint(QPainter *painter, const QRect &rect, const MessageCard &card,
        const CardContext &context) const override;
    QString stateKey(const MessageCard &card, const CardContext &context) const override;

private:
    std::function<ChatService *()> m_chat;
};

// The HTML card (payload: the HTML text) with its thumbnail, its copy button
// and "Show HTML".
class HtmlCardProvider final : public MessageCardProvider
{
public:
    explicit HtmlCardProvider(HtmlThumbnailer *thumbnails);
    ~HtmlCardProvider() override;

    int heightForWidth(const MessageCard &card, int width, const CardContext &context) const override;
    void paint(QPainter *painter, const QRect &rect, const MessageCard &card,
        const CardContext &context) const override;
    bool mouseEvent(
        QMouseEvent *event, const QRect &rect, const MessageCard &card, const CardContext &context) override;
    QString toolTip(const QPoint &pos, const QRect &rect, const MessageCard &card,
        const CardContext &context) const override;
    QString stateKey(const MessageCard &card, const CardContext &context) const override;

private:
    QString keyOf(const MessageCard &card, const CardContext &context) const;
    // Asks for the thumbnail and remembers whom to tell when it is made.
    class HtmlCard cardFor(const MessageCard &card, const CardContext &context) const;

    QPointer<HtmlThumbnailer> m_thumbnails;
    QObject m_receiver; // context of the thumbnail connection
    mutable QHash<QString, std::function<void()>> m_waiting; // thumbnail key -> relayout
};

// The body of a message whose text is HTML: text before, attachments, inline
// images, the HTML card, text after; nothing for other texts.
std::optional<QList<BodyPart>> splitHtmlMessage(const ChatMessage &message);

// Adds the download and HTML cards and the HTML text splitter; thumbnails
// come from the process-wide maker unless one is given.
void registerDownloadHtmlCards(MessageCardRegistry &registry, std::function<ChatService *()> chat,
    HtmlThumbnailer *thumbnails = nullptr);
