#pragma once

// MessageDelegate draws every message of the transcript as a bubble: avatar,
// body, timestamp line and copy button, with no widget per message.
//
// Cards, the extension point. A bubble's body is a list of BodyPart items:
// markdown texts and cards (message_cards.h). planBody() makes the list from
// the message: download and media messages, tool messages with their result,
// "filelist://" texts, then the registry's text splitters (HTML answers,
// file lists written as markdown), else plain markdown. layoutFor() lays the
// parts out once and MessageLayoutCache keeps the result; sizeHint(),
// paint(), editorEvent() and helpEvent() all read that one layout. A card is drawn by the
// MessageCardProvider registered for its kind in the MessageCardRegistry
// (registerMessageCards() in message_card_providers.cpp lists them): it is
// measured for a width, paints into its rect, gets the mouse events inside
// it, answers tool tips and keeps per-message state in MessageViewState. To
// add a kind, write a provider and add one line there; a kind without a
// provider shows as a labelled placeholder. A provider whose look changes
// later (progress, a loaded thumbnail) calls CardContext::relayout or returns
// a new stateKey().

#include "records/chat_message.h"
#include "ui/chat/cards/chat_colors.h"
#include "ui/chat/cards/message_cards.h"
#include "ui/chat/transcript/message_delegate_internal.h"
#include "ui/chat/transcript/message_layout.h"
#include "ui/chat/transcript/message_layout_cache.h"
#include "ui/chat/transcript/text_selection.h"
#include "icons/app_icons.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegion>
#include <QStyledItemDelegate>
#include <QUrl>

#include <optional>

class ChatMessageModel;
class ChatService;
class MarkdownImageSource;
class MathImageSource;
class QAbstractItemView;

class MessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int NarrowBelow = message_delegate_internal::NarrowBelow;
    static constexpr int AvatarSize = message_delegate_internal::AvatarSize;
    static constexpr int Padding = message_delegate_internal::Padding;
    static constexpr int LongPressMs = 500;
    // How long texts are laid out in pieces and paced (message_layout_cache.h).
    static constexpr int HeavyLayoutMs = MessageLayoutCache::HeavyLayoutMs;
    static constexpr int PieceChars = MessageLayoutCache::PieceChars;
    static constexpr int PiecedFrom = MessageLayoutCache::PiecedFrom;
    static constexpr int SliceMs = MessageLayoutCache::SliceMs;

    // followsEnd: whether the view follows its end (see MessageLayoutCache).
    MessageDelegate(ChatMessageModel *model, QAbstractItemView *view, std::function<bool()> followsEnd = {},
        QObject *parent = nullptr);
    ~MessageDelegate() override;

    MessageCardRegistry &cards() { return m_cards; }
    MessageViewState &viewState() { return m_viewState; }
    void setColors(const ChatColors &colors);
    const ChatColors &colors() const { return m_colors; }
    void setMathSource(MathImageSource *math) { m_math = math; }
    // Pictures in answers; without a source they show as links.
    void setImageSource(MarkdownImageSource *images) { m_images = images; }
    void setEnableHorizontalScrolling(bool on);
    // The clock the layouts' time limits are read on (MessageLayoutCache).
    void setLayoutClock(MessageLayoutCache::Clock now);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    // The one layout of a row at a viewport width, made on first need.
    const MessageLayout &layoutFor(int row, int width) const;
    // The parts of a bubble's body.
    QList<BodyPart> planBody(const ChatMessage &message) const;
    // Drops the cached layout of a message and lets the view measure it again.
    void invalidate(const QString &messageId);
    void invalidateAll();
    // Lays out again the messages whose formulas were still typesetting.
    void onFormulaReady();
    // Lays out again only the messages showing one of these pictures.
    void onImagesReady(const QList<QUrl> &urls);
    // Makes the next slice of a row's layout now when a piece not made yet
    // lies in `area` (from the row's top left); true when it did.
    bool makePendingIn(int row, const QRect &area);
    // Where in the row (from its top left) the newest layout draws
    // differently from the layout made before it (a streamed answer changes
    // at its end); nothing when that is not known.
    std::optional<QRegion> changedArea(int row) const;
    // The part of the viewport being painted, so text outside it is not drawn.
    void setPaintArea(const QRect &area) { m_paintArea = area; }

    // Text selection inside one text of one bubble.
    QString selectedText() const;
    bool hasSelection() const;
    // Mouse moves while a button is held (the view forwards them).
    void dragTo(const QPoint &viewportPos);
    bool isDragging() const { return m_selection.isDragging(); }

    // Layouts made since construction (for checks and benchmarks).
    int layoutCount() const;
    // Whether the row as it is now has its layout, without making one (for checks).
    bool isLaidOut(int row) const;

Q_SIGNALS:
    void actionTriggered(BubbleAction action, const ChatMessage &message);
    void linkActivated(const QUrl &url);
    // Every row may have another height now (all layouts were dropped).
    void allSizesChanged();
    // A row looks different (row < 0: every row); the view draws it again
    // and measures it before its next frame.
    void repaintNeeded(int row);
    // A row is due to be laid out again (its newest version was put off);
    // the view lays it out and draws what changed before its next frame.
    void rowChanged(int row);

private:
    MessageLayout makeLayout(
        const ChatMessage &message, int row, int width, const LayoutWanted &wanted) const;
    // The look of a layout's cards now (what their providers' state keys say).
    QString cardState(const MessageLayout &layout, const ChatMessage &message) const;
    // The steps of makeLayout, in their order (message_delegate_layout.cpp).
    struct Bubble;
    void layoutDownload(Bubble &b) const;
    void layoutToolCallHeader(Bubble &b) const;
    void layoutPrompt(Bubble &b) const;
    void layoutBodyParts(Bubble &b) const;
    QList<MessageLayoutBlock> markdownBlocks(Bubble &b, const BodyPart &part, const QColor &color) const;
    void layoutChipAndReset(Bubble &b) const;
    void layoutToolSections(Bubble &b) const;
    MessageLayoutBlock layoutFrame(Bubble &b) const;
    void layoutFooter(Bubble &b, const MessageLayoutBlock &bubble) const;
    // The blocks of paint() with more than a shape to draw (message_paint.cpp).
    void paintDocument(QPainter *painter, const QStyleOptionViewItem &option, const MessageLayout &layout,
        int block, const QString &messageId, const QColor &bubbleText) const;
    void paintCard(QPainter *painter, const MessageLayoutBlock &b, const CardContext &context) const;
    void paintButton(QPainter *painter, const MessageLayoutBlock &b, const QString &messageId) const;
    void paintLabel(QPainter *painter, const MessageLayoutBlock &b) const;
    CardContext cardContext(const ChatMessage &message) const;
    int viewportWidth() const;

    const MessageLayoutBlock *blockAt(const MessageLayout &layout, const QPoint &pos, int *indexOut) const;

    ChatMessageModel *m_model;
    QPointer<QAbstractItemView> m_view;
    ChatColors m_colors;
    MessageCardRegistry m_cards;
    MessageViewState m_viewState;
    MathImageSource *m_math = nullptr;
    MarkdownImageSource *m_images = nullptr;
    bool m_enableHorizontalScrolling = false;

    MessageLayoutCache *m_layouts; // a child of this delegate
    QRect m_paintArea;

    TextSelection m_selection;
    QString m_pressedMessageId;
    int m_pressedBlock = -1;
    QString m_pressedLink;
    QElapsedTimer m_pressTimer;
};

// A changed download record lays out only its own message again.
void connectDownloadProgress(ChatService *chat, MessageDelegate *delegate);
