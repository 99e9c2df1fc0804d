#pragma once

#include "records/chat_message.h"
#include "ui/chat/cards/chat_colors.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;
class QPainter;
class QWidget;
class DovrelAIApp;
class ImageLoader;

// A part of a bubble drawn by a card provider (see message_delegate.h).
struct MessageCard {
    QString kind; // one of MessageCardKind, or a kind a provider adds
    QVariant payload; // what the kind needs beyond the message (paths, an index)
};

// The kinds the bubble itself asks for.
namespace MessageCardKind {
inline const QString ToolResult = QStringLiteral("toolResult"); // the message's toolResult panel
inline const QString FileList = QStringLiteral("fileList"); // payload: QStringList of paths
inline const QString Download = QStringLiteral("download"); // payload: file name
inline const QString AttachmentMessage
    = QStringLiteral("attachmentMessage"); // image/file/audio/video messages
inline const QString Html = QStringLiteral("html"); // the HTML card
inline const QString ImageAttachment = QStringLiteral("imageAttachment"); // payload: attachment index
inline const QString InlineImage = QStringLiteral("inlineImage"); // payload: QVariantMap mimeType, base64
} // namespace MessageCardKind

// Per-message view state (expanded flags and the like), kept by message id
// across updates of the message and rebuilds of the list.
class MessageViewState
{
public:
    QVariant value(const QString &messageId, const QString &key, const QVariant &fallback = {}) const;
    // Returns whether the value changed.
    bool setValue(const QString &messageId, const QString &key, const QVariant &value);
    // Grows with every change of the message's state; layouts key on it.
    quint64 generation(const QString &messageId) const { return m_generation.value(messageId); }
    // Grows with every change of any message's state.
    quint64 totalGeneration() const { return m_totalGeneration; }

private:
    QHash<QString, QVariantMap> m_values;
    QHash<QString, quint64> m_generation;
    quint64 m_totalGeneration = 0;
};

// What a provider gets to measure, paint and react.
struct CardContext {
    const ChatMessage *message = nullptr;
    const ChatColors *colors = nullptr;
    MessageViewState *viewState = nullptr;
    bool enableHorizontalScrolling = false;
    QWidget *view = nullptr; // the transcript's viewport (dialogs, tool tips)
    std::function<void()> relayout; // call when the card's size or look changed
};

// Draws one kind of card inside bubbles. Rects are in viewport coordinates.
class MessageCardProvider
{
public:
    virtual ~MessageCardProvider() = default;
    virtual int heightForWidth(const MessageCard &card, int width, const CardContext &context) const = 0;
    virtual void paint(
        QPainter *painter, const QRect &rect, const MessageCard &card, const CardContext &context) const = 0;
    // Press, release, move and double-click inside the card; true when used.
    virtual bool mouseEvent(
        QMouseEvent *event, const QRect &rect, const MessageCard &card, const CardContext &context);
    virtual QString toolTip(
        const QPoint &pos, const QRect &rect, const MessageCard &card, const CardContext &context) const;
    // Changes of this key make the delegate lay the message out again
    // (progress of a download, a loaded thumbnail).
    virtual QString stateKey(const MessageCard &card, const CardContext &context) const;
};

// One part of a bubble's body, top to bottom.
struct BodyPart {
    enum class Kind { Markdown, Card };
    Kind kind = Kind::Markdown;
    QString text; // Markdown
    bool linkify = true; // Markdown: rewrite bare links first
    bool linksActive = true; // Markdown: links open on click
    MessageCard card; // Card

    static BodyPart markdown(QString text, bool linkify = true, bool linksActive = true);
    static BodyPart cardOf(QString kind, QVariant payload = {});
};

// Splits a markdown answer into parts (HTML with its cards, file lists found
// in markdown); nullopt when the text is not its case. Tried in order before
// the text is shown as plain markdown.
using TextSplitter = std::function<std::optional<QList<BodyPart>>(const ChatMessage &message)>;

// The card providers and text splitters of one transcript.
class MessageCardRegistry
{
public:
    void setProvider(const QString &kind, std::shared_ptr<MessageCardProvider> provider);
    MessageCardProvider *provider(const QString &kind) const;
    void addTextSplitter(TextSplitter splitter);
    const QList<TextSplitter> &textSplitters() const { return m_splitters; }

private:
    QHash<QString, std::shared_ptr<MessageCardProvider>> m_providers;
    QList<TextSplitter> m_splitters;
};

// Fills a registry with every provider the program has (message_card_providers.cpp).
void registerMessageCards(MessageCardRegistry &registry, DovrelAIApp *app, ImageLoader *networkImages);
