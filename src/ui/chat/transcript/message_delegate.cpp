/*
 * Ties the delegate to its layout cache and passes most calls straight on to it. The cache calls
 * back through two functions, one that makes a layout and one that reads the present look of its
 * cards, and its signals go on as the delegate's own. Colours, the scrolling switch and the
 * per-message view state live here, so a setter that changes what layouts look like stores the
 * value and then tells the cache.
 */
#include "ui/chat/transcript/message_delegate.h"

#include "chat/chat_service.h"
#include "ui/chat/transcript/chat_message_model.h"

#include <QAbstractItemView>

MessageDelegate::MessageDelegate(
    ChatMessageModel *model, QAbstractItemView *view, std::function<bool()> followsEnd, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_view(view)
    , m_colors(ChatColors::forTheme(false))
    , m_layouts(new MessageLayoutCache(model, view, m_viewState, std::move(followsEnd), this))
{
    // Both callbacks hold a bare this, which works because the destructor deletes the cache before
    // the members they read are gone.
    auto make = [this](const ChatMessage &message, int row, int width, const LayoutWanted &wanted) {
        return makeLayout(message, row, width, wanted);
    };
    auto cards = [this](const MessageLayout &layout, const ChatMessage &message) {
        return cardState(layout, message);
    };
    m_layouts->setMaker(make, cards);
    connect(m_layouts, &MessageLayoutCache::allSizesChanged, this, &MessageDelegate::allSizesChanged);
    connect(m_layouts, &MessageLayoutCache::repaintNeeded, this, &MessageDelegate::repaintNeeded);
    connect(m_layouts, &MessageLayoutCache::rowChanged, this, &MessageDelegate::rowChanged);
    // The cache speaks in row numbers, while sizeHintChanged() wants a model index.
    connect(m_layouts, &MessageLayoutCache::sizeChanged, this,
        [this](int row) { Q_EMIT sizeHintChanged(m_model->index(row)); });
}

// The cache goes first: it refers to the view state and makes layouts here.
MessageDelegate::~MessageDelegate() { delete m_layouts; }

void MessageDelegate::setColors(const ChatColors &colors)
{
    // Stored before the cache is told, so a layout asked for during colorsChanged() already gets
    // the new colours.
    m_colors = colors;
    m_layouts->colorsChanged();
}

void MessageDelegate::setLayoutClock(MessageLayoutCache::Clock now) { m_layouts->setClock(std::move(now)); }

void MessageDelegate::setEnableHorizontalScrolling(bool on)
{
    // Setting the same value again must not drop every layout.
    if (on == m_enableHorizontalScrolling)
        return;
    m_enableHorizontalScrolling = on;
    invalidateAll();
}

int MessageDelegate::viewportWidth() const { return m_layouts->viewportWidth(); }

CardContext MessageDelegate::cardContext(const ChatMessage &message) const
{
    CardContext context;
    context.message = &message;
    context.colors = &m_colors;
    // Layouts are made from const methods, yet a card's provider keeps its per-message state here,
    // hence the cast.
    context.viewState = const_cast<MessageViewState *>(&m_viewState);
    context.enableHorizontalScrolling = m_enableHorizontalScrolling;
    context.view = m_view ? m_view->viewport() : nullptr;
    const QString id = message.id;
    // The callback may be called long after this context is gone, so it holds a guarded pointer
    // and its own copy of the id, not the message.
    QPointer<MessageDelegate> self(const_cast<MessageDelegate *>(this));
    context.relayout = [self, id] {
        if (self)
            self->invalidate(id);
    };
    return context;
}

QString MessageDelegate::cardState(const MessageLayout &layout, const ChatMessage &message) const
{
    QString state;
    const CardContext context = cardContext(message);
    // Joins the keys in block order, as cardBlock() does for stateKey while a layout is made.
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type == MessageLayoutBlock::Type::Card) {
            if (MessageCardProvider *p = m_cards.provider(b.card.kind))
                state += p->stateKey(b.card, context);
        }
    }
    return state;
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option)
    const int width = viewportWidth();
    // The viewport's width counts, not the option's rectangle.
    return QSize(width, m_layouts->heightOf(index.row(), width));
}

const MessageLayout &MessageDelegate::layoutFor(int row, int width) const
{
    return m_layouts->layoutFor(row, width);
}

bool MessageDelegate::isLaidOut(int row) const { return m_layouts->isLaidOut(row); }

int MessageDelegate::layoutCount() const { return m_layouts->layoutCount(); }

bool MessageDelegate::makePendingIn(int row, const QRect &area)
{
    return m_layouts->makePendingIn(row, area);
}

std::optional<QRegion> MessageDelegate::changedArea(int row) const { return m_layouts->changedArea(row); }

void MessageDelegate::invalidate(const QString &messageId) { m_layouts->invalidate(messageId); }

void MessageDelegate::invalidateAll() { m_layouts->invalidateAll(); }

void MessageDelegate::onFormulaReady() { m_layouts->onFormulaReady(); }

void MessageDelegate::onImagesReady(const QList<QUrl> &urls) { m_layouts->onImagesReady(urls); }

void connectDownloadProgress(ChatService *chat, MessageDelegate *delegate)
{
    QObject::connect(chat, &ChatService::downloadProgressChanged, delegate,
        [delegate](const QString &messageId) { delegate->invalidate(messageId); });
}
