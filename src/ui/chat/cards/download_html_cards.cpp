/*
 * Draws the download and HTML cards of the chat transcript and splits an HTML message into the
 * parts of its body. Neither provider keeps card objects: measuring and painting rebuild a
 * short-lived card from the payload and the message, so both work from the current record or
 * thumbnail. Thumbnails may arrive later, so cardFor leaves a relayout callback under the
 * thumbnail key and the thumbnailer's signal collects it. The state keys put into one string what
 * a card shows at the moment, and registerDownloadHtmlCards hands the providers and the splitter
 * to the registry.
 */
#include "ui/chat/cards/download_html_cards.h"

#include "chat/chat_service.h"
#include "content/html_content.h"
#include "core/logger.h"
#include "preview/html_thumbnailer.h"
#include "ui/chat/cards/download_progress_widget.h"
#include "ui/chat/cards/html_card.h"

#include <QMouseEvent>
#include <QWidget>

namespace {

QFont cardFont(const CardContext &context) { return context.view ? context.view->font() : QFont(); }

std::optional<DownloadProgress> recordOf(const ChatService *chat, const CardContext &context)
{
    // Without an engine or a message there is no record, and the card text is then built from the
    // payload alone.
    if (!chat || !context.message)
        return std::nullopt;
    return chat->getDownloadProgress(context.message->id);
}

} // namespace

DownloadCardProvider::DownloadCardProvider(std::function<ChatService *()> chat)
    : m_chat(std::move(chat))
{
}

int DownloadCardProvider::heightForWidth(const MessageCard &card, int width, const CardContext &context) const
{
    // Built from the same inputs as in paint, so the measured height fits the painted card as long
    // as the record has not changed in between.
    const DownloadProgressWidget widget(context.message ? context.message->id : QString(),
        card.payload.toString(), recordOf(m_chat ? m_chat() : nullptr, context));
    return widget.heightForWidth(width, cardFont(context));
}

void DownloadCardProvider::paint(
    QPainter *painter, const QRect &rect, const MessageCard &card, const CardContext &context) const
{
    const DownloadProgressWidget widget(context.message ? context.message->id : QString(),
        card.payload.toString(), recordOf(m_chat ? m_chat() : nullptr, context));
    widget.paint(
        painter, rect, cardFont(context), context.colors ? *context.colors : ChatColors::forTheme(false));
}

QString DownloadCardProvider::stateKey(const MessageCard &card, const CardContext &context) const
{
    const DownloadCardText text
        = downloadCardText(card.payload.toString(), recordOf(m_chat ? m_chat() : nullptr, context));
    // The three texts go into one arg call, which fills their places in a single pass. Chained
    // calls would also replace a marker such as %4 that happens to stand in a detail or a path.
    return QStringLiteral("dl:%1|%2|%3|%4").arg(int(text.state)).arg(text.percent, text.detail, text.savedTo);
}

HtmlCardProvider::HtmlCardProvider(HtmlThumbnailer *thumbnails)
    : m_thumbnails(thumbnails)
{
    if (!thumbnails)
        return;
    // With m_receiver as context the connection ends when the provider is destroyed, so the lambda
    // cannot run with a dangling this.
    QObject::connect(thumbnails, &HtmlThumbnailer::thumbnailChanged, &m_receiver, [this](const QString &key) {
        // The entry leaves the hash before the callback runs, because a relayout can reach cardFor
        // again and insert a new one under the same key. A key nobody waits for gives an empty
        // function, which must not be called.
        const std::function<void()> relayout = m_waiting.take(key);
        if (relayout)
            relayout();
    });
}

HtmlCardProvider::~HtmlCardProvider() = default;

QString HtmlCardProvider::keyOf(const MessageCard &card, const CardContext &context) const
{
    return HtmlCard::thumbnailKey(context.message ? context.message->id : QString(), card.payload.toString());
}

HtmlCard HtmlCardProvider::cardFor(const MessageCard &card, const CardContext &context) const
{
    const QString html = card.payload.toString();
    // The QPointer also becomes null when the thumbnailer is deleted first. The card then shows an
    // error instead of waiting for a picture that cannot come.
    if (!m_thumbnails) {
        HtmlThumbnailer::Thumbnail none;
        none.isGenerating = false;
        none.errorText = QStringLiteral("Could not generate preview");
        return HtmlCard(html, none);
    }
    const QString key = keyOf(card, context);
    const HtmlThumbnailer::Thumbnail thumbnail = m_thumbnails->request(key, html);
    // Only an unfinished thumbnail leaves a callback. Measuring and painting both come through
    // here, and insert replaces the entry of the same key, so repeated calls do not pile up
    // callbacks.
    if (thumbnail.isGenerating && context.relayout)
        m_waiting.insert(key, context.relayout);
    return HtmlCard(html, thumbnail);
}

int HtmlCardProvider::heightForWidth(const MessageCard &card, int width, const CardContext &context) const
{
    return cardFor(card, context).heightForWidth(width, cardFont(context));
}

void HtmlCardProvider::paint(
    QPainter *painter, const QRect &rect, const MessageCard &card, const CardContext &context) const
{
    const HtmlCard htmlCard = cardFor(card, context);
    // Must be the same string that mouseEvent stores under, or the hover highlight is lost. It
    // holds the thumbnail key as well as the prefix, and a missing entry counts as button 0.
    const QString hoverKey = QStringLiteral("htmlHover:") + keyOf(card, context);
    const int hovered = context.viewState && context.message
        ? context.viewState->value(context.message->id, hoverKey, 0).toInt()
        : 0;
    htmlCard.paint(painter, rect, cardFont(context),
        context.colors ? *context.colors : ChatColors::forTheme(false), HtmlCard::Button(hovered));
}

bool HtmlCardProvider::mouseEvent(
    QMouseEvent *event, const QRect &rect, const MessageCard &card, const CardContext &context)
{
    const HtmlCard htmlCard = cardFor(card, context);
    const HtmlCard::Button button = htmlCard.buttonAt(rect, cardFont(context), event->position().toPoint());
    if (event->type() == QEvent::MouseMove) {
        // The order of the conditions matters: setValue runs only with a view state and a message,
        // and a relayout follows only when it returns true, not on each mouse move.
        if (context.viewState && context.message
            && context.viewState->setValue(
                context.message->id, QStringLiteral("htmlHover:") + keyOf(card, context), int(button))
            && context.relayout)
            context.relayout();
        return button != HtmlCard::Button::none;
    }
    // Other events over a button are reported as handled but do nothing; copying and showing wait
    // for the release of the left button and go by the position of that release.
    if (event->type() != QEvent::MouseButtonRelease || event->button() != Qt::LeftButton)
        return button != HtmlCard::Button::none;
    if (button == HtmlCard::Button::copy) {
        HtmlCard::copyHtml(context.view, htmlCard.html());
        return true;
    }
    if (button == HtmlCard::Button::show) {
        HtmlCard::showHtml(context.view, htmlCard.html());
        return true;
    }
    return false;
}

QString HtmlCardProvider::toolTip(
    const QPoint &pos, const QRect &rect, const MessageCard &card, const CardContext &context) const
{
    const HtmlCard htmlCard = cardFor(card, context);
    switch (htmlCard.buttonAt(rect, cardFont(context), pos)) {
    case HtmlCard::Button::copy:
        return QStringLiteral("Copy HTML");
    case HtmlCard::Button::show:
        return QStringLiteral("Show HTML");
    case HtmlCard::Button::none:
        break;
    }
    return {};
}

QString HtmlCardProvider::stateKey(const MessageCard &card, const CardContext &context) const
{
    if (!m_thumbnails)
        return QStringLiteral("html:none");
    const QString key = keyOf(card, context);
    // Only looks the thumbnail up and leaves no callback in m_waiting, unlike cardFor. An unknown
    // thumbnail and one in the making share a key, so the key changes once the picture or the
    // error is there.
    const std::optional<HtmlThumbnailer::Thumbnail> thumbnail = m_thumbnails->thumbnail(key);
    if (!thumbnail || thumbnail->isGenerating)
        return QStringLiteral("html:wait");
    return thumbnail->errorText.isEmpty() ? QStringLiteral("html:image") : QStringLiteral("html:error");
}

std::optional<QList<BodyPart>> splitHtmlMessage(const ChatMessage &message)
{
    const QString &text = message.content;
    if (!HtmlContent::_isHtmlContent(text))
        return std::nullopt;
    const HtmlContent::HtmlSplit split = HtmlContent::splitHtmlMessageText(text);
    appLogger().debug(QStringLiteral("HTML message: %1 characters of HTML, first 200: %2")
                          .arg(split.html.size())
                          .arg(split.html.left(200)));
    QList<BodyPart> parts;
    if (!split.before.isEmpty())
        parts.append(BodyPart::markdown(split.before));
    // Attachment cards carry only their index, so they depend on the order of message.attachments.
    // A null list counts as empty.
    const qsizetype attachments = message.attachments ? message.attachments->size() : 0;
    for (qsizetype i = 0; i < attachments; ++i)
        parts.append(BodyPart::cardOf(MessageCardKind::ImageAttachment, int(i)));
    for (const HtmlContent::InlineImage &image : split.images)
        parts.append(BodyPart::cardOf(MessageCardKind::InlineImage,
            QVariantMap { { QStringLiteral("mimeType"), image.mimeType },
                { QStringLiteral("base64"), image.base64 } }));
    // Added without a check, so an HTML message gives at least this one part even when nothing
    // surrounds the HTML.
    parts.append(BodyPart::cardOf(MessageCardKind::Html, split.html));
    if (!split.after.isEmpty())
        parts.append(BodyPart::markdown(split.after, false, false));
    return parts;
}

void registerDownloadHtmlCards(
    MessageCardRegistry &registry, std::function<ChatService *()> chat, HtmlThumbnailer *thumbnails)
{
    registry.setProvider(MessageCardKind::Download, std::make_shared<DownloadCardProvider>(std::move(chat)));
    // A null argument is replaced by the shared instance here, since the provider itself takes
    // null to mean that no previews can be made.
    registry.setProvider(MessageCardKind::Html,
        std::make_shared<HtmlCardProvider>(thumbnails ? thumbnails : &HtmlThumbnailer::instance()));
    registry.addTextSplitter(splitHtmlMessage);
}
