/*
 * Connects the transcript's card registry to the functions that lay out and run content cards.
 * LayoutProvider asks the shared services for a cached layout, and measuring, painting, hit
 * testing and tool tips read that same layout; its subclasses supply the cache key, the builder
 * and the click handler for one kind of card. Anything that changes a card's look must therefore
 * change its key or clear the cache. The services are wired here as well: HTML detection, preview
 * and thumbnails, and sending messages through the application.
 */
#include "ui/chat/cards/content_card_providers.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "content/file_lists.h"
#include "content/html_content.h"
#include "preview/html_thumbnailer.h"
#include "ui/chat/cards/html_card.h"
#include "ui/chat/cards/attachment_cards.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {

// Names the stored open or closed state of a tool result; the message id passed beside it keeps
// messages apart.
const QString ExpandedKey = QStringLiteral("toolResultExpanded");

// Without a palette in the context, cards are painted in the light theme.
CardPalette paletteOf(const ChatColors *colors) { return colors ? *colors : ChatColors::forTheme(false); }

// Shared by every provider: one layout per card, width and state, read by
// measuring, painting, clicks and tool tips alike.
class LayoutProvider : public MessageCardProvider
{
public:
    explicit LayoutProvider(std::shared_ptr<ContentCardServices> services)
        : m_services(std::move(services))
    {
    }

    int heightForWidth(const MessageCard &card, int width, const CardContext &context) const override
    {
        return layoutFor(card, width, context)->height;
    }

    void paint(QPainter *painter, const QRect &rect, const MessageCard &card,
        const CardContext &context) const override
    {
        layoutFor(card, rect.width(), context)->paint(painter, rect.topLeft());
    }

    // A hit consumes the event whatever its type, so presses on a card element do not reach the
    // text below, but the action runs on release of the left button. A point outside the elements
    // returns false and leaves the event to the caller.
    bool mouseEvent(
        QMouseEvent *event, const QRect &rect, const MessageCard &card, const CardContext &context) override
    {
        const auto layout = layoutFor(card, rect.width(), context);
        const CardElement *hit = layout->hit(event->position().toPoint() - rect.topLeft());
        if (!hit)
            return false;
        if (event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton)
            run(hit->action, card, context);
        return true;
    }

    QString toolTip(const QPoint &pos, const QRect &rect, const MessageCard &card,
        const CardContext &context) const override
    {
        const CardElement *hit = layoutFor(card, rect.width(), context)->hit(pos - rect.topLeft());
        return hit ? hit->toolTip : QString();
    }

protected:
    // Must name whatever make() reads from the message and its view state. Width, theme and font
    // are added by layoutFor, so they need not be repeated; anything else left out lets a stale
    // layout be served.
    virtual QString key(const MessageCard &card, int width, const CardContext &context) const = 0;
    virtual CardLayout make(const MessageCard &card, int width, const CardContext &context) const = 0;
    // Called from mouseEvent with the action of the element that was hit, after a left release.
    virtual void run(const CardAction &action, const MessageCard &card, const CardContext &context) = 0;

    CardStyle style(const CardContext &context) const
    {
        return CardStyle(paletteOf(context.colors), context.view ? context.view->font() : QFont());
    }

    std::shared_ptr<const CardLayout> layoutFor(
        const MessageCard &card, int width, const CardContext &context) const
    {
        // The palette enters the key by its dark flag alone, with missing colours counting as
        // light, which agrees with paletteOf. The font is written out in full because text heights
        // depend on it.
        const QString k = QStringLiteral("%1|%2|%3|%4")
                              .arg(key(card, width, context))
                              .arg(width)
                              .arg(context.colors && context.colors->dark)
                              .arg(context.view ? context.view->font().toString() : QString());
        // The lambda may capture by reference because it is called, if at all, before layout()
        // returns.
        return m_services->layout(k, [&] { return make(card, width, context); });
    }

    std::shared_ptr<ContentCardServices> m_services;
};

QString messageKey(const CardContext &context)
{
    // The message's text and attachments identify its look; their sizes and
    // ends keep the key short.
    const ChatMessage &m = *context.message;
    // A missing attachment list counts as -1, which keeps it apart from an empty list, counted as
    // 0.
    return QStringLiteral("%1:%2:%3:%4")
        .arg(m.id)
        .arg(m.content.size())
        .arg(m.content.right(32))
        .arg(m.attachments ? m.attachments->size() : -1);
}

class ToolResultProvider final : public LayoutProvider
{
public:
    using LayoutProvider::LayoutProvider;

    // Uses the same expanded() as the layout key, so the state reported to the caller and the
    // cached look change together.
    QString stateKey(const MessageCard &, const CardContext &context) const override
    {
        return expanded(context) ? QStringLiteral("open") : QStringLiteral("closed");
    }

protected:
    std::shared_ptr<const ToolResultAnalysis> analysis(const CardContext &context) const
    {
        // Static, so that a message without a result can pass a reference that stays valid after
        // the call, and without building an empty result each time.
        static const MCPToolResult none;
        const ChatMessage &m = *context.message;
        return m_services->analyses.getOrStart(
            m.id, m.toolResult ? *m.toolResult : none, m_services->isHtml, context.relayout);
    }

    bool expanded(const CardContext &context) const
    {
        // Results with something to download start open, others closed. This is the fallback until
        // a click stores a choice; without a view state it remains the answer.
        const bool initial = analysis(context)->summary.downloadable;
        return context.viewState
            ? context.viewState->value(context.message->id, ExpandedKey, initial).toBool()
            : initial;
    }

    QString key(const MessageCard &, int, const CardContext &context) const override
    {
        // The analysis changes exactly when the result does.
        return QStringLiteral("tool:%1:%2:%3")
            .arg(context.message->id)
            .arg(quintptr(analysis(context).get()))
            .arg(expanded(context));
    }

    CardLayout make(const MessageCard &, int width, const CardContext &context) const override
    {
        static const MCPToolResult none;
        const ChatMessage &m = *context.message;
        // Reached when the layout is missing from the cache. The message signs up to be laid out
        // again once a thumbnail changes; the handler in makeContentCardServices empties this list
        // and the cache together, so the rebuild comes through here and signs up anew. One entry
        // per message is enough, hence the break at the first HTML item.
        if (context.relayout) {
            for (const AnalysedItem &item : analysis(context)->items) {
                if (item.kind == ContentKind::html) {
                    m_services->htmlWaiting.insert(m.id, context.relayout);
                    break;
                }
            }
        }
        return ContentCards::layoutToolResult(*analysis(context), m.toolResult ? *m.toolResult : none,
            expanded(context), width, style(context), *m_services);
    }

    void run(const CardAction &action, const MessageCard &, const CardContext &context) override
    {
        if (action.kind == CardAction::Kind::togglePanel) {
            // The new value is stored before relayout() runs, so the new measurement computes a
            // key with the new state and gets the other layout.
            if (context.viewState)
                context.viewState->setValue(context.message->id, ExpandedKey, !expanded(context));
            if (context.relayout)
                context.relayout();
            return;
        }
        ContentCards::runToolResultAction(
            action, *context.message, *analysis(context), context.view, *m_services);
    }
};

class FileListProvider final : public LayoutProvider
{
public:
    using LayoutProvider::LayoutProvider;

protected:
    QString key(const MessageCard &card, int, const CardContext &context) const override
    {
        // The payload is the list of paths. Its count and the length of the joined text stand for
        // it in the key: "a" and "bc" give 2 and 4, counting the line break.
        const QStringList paths = card.payload.toStringList();
        return QStringLiteral("files:%1:%2:%3")
            .arg(context.message->id)
            .arg(paths.size())
            .arg(paths.join(QLatin1Char('\n')).size());
    }

    CardLayout make(const MessageCard &card, int width, const CardContext &context) const override
    {
        return ContentCards::layoutFileList(card.payload.toStringList(), width, style(context));
    }

    void run(const CardAction &action, const MessageCard &card, const CardContext &context) override
    {
        ContentCards::runFileListAction(action, card.payload.toStringList(), context.view, *m_services);
    }
};

class AttachmentMessageProvider final : public LayoutProvider
{
public:
    using LayoutProvider::LayoutProvider;

protected:
    QString key(const MessageCard &, int, const CardContext &context) const override
    {
        return QStringLiteral("attachment:") + messageKey(context);
    }

    CardLayout make(const MessageCard &, int width, const CardContext &context) const override
    {
        return AttachmentCards::layoutAttachmentMessage(
            *context.message, width, style(context), *m_services, context.relayout);
    }

    void run(const CardAction &action, const MessageCard &, const CardContext &context) override
    {
        AttachmentCards::runAction(action, *context.message, context.view);
    }
};

class ImageAttachmentProvider final : public LayoutProvider
{
public:
    using LayoutProvider::LayoutProvider;

protected:
    // The payload is a position in the message's attachment list. A missing list or a position
    // outside it gives nullopt, which make() turns into an empty layout and run() ignores.
    std::optional<MessageAttachment> attachment(const MessageCard &card, const CardContext &context) const
    {
        const int index = card.payload.toInt();
        const auto &list = context.message->attachments;
        if (!list || index < 0 || index >= list->size())
            return std::nullopt;
        return list->at(index);
    }

    QString key(const MessageCard &card, int, const CardContext &context) const override
    {
        // The position is part of the key because several images of one message share the same
        // messageKey.
        return QStringLiteral("imageAttachment:%1:%2").arg(messageKey(context)).arg(card.payload.toInt());
    }

    CardLayout make(const MessageCard &card, int width, const CardContext &context) const override
    {
        const auto a = attachment(card, context);
        return a
            ? AttachmentCards::layoutImageAttachment(*a, width, style(context), *m_services, context.relayout)
            : CardLayout {};
    }

    void run(const CardAction &action, const MessageCard &card, const CardContext &context) override
    {
        if (const auto a = attachment(card, context))
            AttachmentCards::runAttachmentAction(action, *a, context.view);
    }
};

// Shows an image found in HTML, carried in the card's payload as a map with "base64" and
// "mimeType". It shares the chart layout and chart actions with the HTML items of tool results.
class InlineImageProvider final : public LayoutProvider
{
public:
    using LayoutProvider::LayoutProvider;

protected:
    static QString base64(const MessageCard &card)
    {
        return card.payload.toMap().value(QStringLiteral("base64")).toString();
    }
    static QString mime(const MessageCard &card)
    {
        return card.payload.toMap().value(QStringLiteral("mimeType")).toString();
    }

    QString key(const MessageCard &card, int, const CardContext &context) const override
    {
        const QString data = base64(card);
        // The length and the last 32 characters stand for the data, so the key does not repeat a
        // whole image.
        return QStringLiteral("chart:%1:%2:%3:%4")
            .arg(context.message->id, mime(card))
            .arg(data.size())
            .arg(data.right(32));
    }

    CardLayout make(const MessageCard &card, int width, const CardContext &context) const override
    {
        return ContentCards::layoutChartImage(base64(card), mime(card), width, style(context), *m_services);
    }

    void run(const CardAction &action, const MessageCard &card, const CardContext &context) override
    {
        ContentCards::runImageAction(action.kind, base64(card), mime(card), true, context.view, *m_services);
    }
};

} // namespace

void registerContentCards(MessageCardRegistry &registry, std::shared_ptr<ContentCardServices> services)
{
    // The providers share one services object, and with it the caches of layouts and decoded
    // images.
    registry.setProvider(MessageCardKind::ToolResult, std::make_shared<ToolResultProvider>(services));
    registry.setProvider(MessageCardKind::FileList, std::make_shared<FileListProvider>(services));
    registry.setProvider(
        MessageCardKind::AttachmentMessage, std::make_shared<AttachmentMessageProvider>(services));
    registry.setProvider(
        MessageCardKind::ImageAttachment, std::make_shared<ImageAttachmentProvider>(services));
    registry.setProvider(MessageCardKind::InlineImage, std::make_shared<InlineImageProvider>(services));
    // Splits a message around a file list found in its markdown: text before, the card, text
    // after. Empty text yields no part, so a message that is just a list becomes a single card.
    // Without a list, nullopt says this splitter does not apply.
    registry.addTextSplitter([](const ChatMessage &message) -> std::optional<QList<BodyPart>> {
        const auto list = FileLists::_extractFileListFromMarkdown(message.content);
        if (!list)
            return std::nullopt;
        QList<BodyPart> parts;
        if (!list->beforeText.isEmpty())
            parts.append(BodyPart::markdown(list->beforeText));
        parts.append(BodyPart::cardOf(MessageCardKind::FileList, list->files));
        if (!list->afterText.isEmpty())
            parts.append(BodyPart::markdown(list->afterText));
        return parts;
    });
}

std::shared_ptr<ContentCardServices> makeContentCardServices(DovrelAIApp *app, ImageLoader *networkImages)
{
    auto services = std::make_shared<ContentCardServices>(networkImages);
    services->isHtml = [](const QString &text) { return HtmlContent::_isHtmlContent(text); };
    services->showHtmlPreview = [](QWidget *anchor, QString html) { HtmlCard::showHtml(anchor, html); };
    HtmlThumbnailer *thumbnails = &HtmlThumbnailer::instance();
    services->htmlThumbnail = [thumbnails](const QString &html) {
        return thumbnails->request(HtmlCard::thumbnailKey(QString(), html), html);
    };
    // A finished thumbnail changes the look of the results that wait for it.
    std::weak_ptr<ContentCardServices> weak = services;
    // The connection belongs to the thumbnailer, so the lambda holds a weak pointer; a shared one
    // would keep the services alive as long as the connection. lock() then keeps them alive
    // through the callbacks.
    QObject::connect(thumbnails, &HtmlThumbnailer::thumbnailChanged, thumbnails, [weak](const QString &) {
        const std::shared_ptr<ContentCardServices> held = weak.lock();
        if (!held || held->htmlWaiting.isEmpty())
            return;
        // Cleared first, or the callbacks below would be given the cached layouts with the old
        // thumbnails.
        held->clearLayouts();
        // The list is moved out before the calls because a relayout can reach
        // ToolResultProvider::make, which inserts into htmlWaiting again. Looping over the member
        // itself would then run over a hash that is changing.
        const QHash<QString, std::function<void()>> waiting = std::exchange(held->htmlWaiting, {});
        for (const std::function<void()> &relayout : waiting)
            relayout();
    });
    // Without an application sendMessage stays unset, which the download code reports as the chat
    // not being ready.
    if (app) {
        QPointer<DovrelAIApp> guard(app);
        services->sendMessage = [guard](QString text) -> QCoro::Task<> {
            // This lambda is a plain function that passes on the chat's task, so the exception
            // leaves the call itself. _triggerFileDownload makes the call inside its try block and
            // shows the text.
            if (!guard)
                throw std::runtime_error("the application is closing");
            return guard->chatService().sendMessage(std::move(text));
        };
    }
    return services;
}
