#pragma once

// MessageDelegate draws every message of the transcript as a bubble: avatar,
// body, timestamp line and copy button, with no widget per message.
//
// Cards, the extension point. A bubble's body is a list of BodyPart items:
// markdown texts and cards (message_cards.h). planBody() makes the list from
// the message: download and media messages, tool messages with their result,
// "filelist://" texts, then the registry's text splitters (HTML answers,
// file lists written as markdown), else plain markdown. layoutFor() lays the
// parts out once and caches the result; sizeHint(), paint(), editorEvent()
// and helpEvent() all read that one layout. A card is drawn by the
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
#include "ui/chat/transcript/message_layout.h"
#include "ui/chat/transcript/text_selection.h"
#include "icons/app_icons.h"

#include <QCache>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class ChatMessageModel;
class ChatService;
class MarkdownImageSource;
class MathImageSource;
class QAbstractItemView;
class QTimer;

class MessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Actions a bubble asks the screen to carry out.
    static inline const QString CopyAction = QStringLiteral("copy");
    static inline const QString ResetAction = QStringLiteral("reset");
    static inline const QString FullScreenAction = QStringLiteral("fullScreen");
    static inline const QString ShowPromptAction = QStringLiteral("showPrompt");
    static inline const QString ToolCallDialogAction = QStringLiteral("toolCallDialog");
    // Handled here: flip a header or panel.
    static inline const QString ToggleHeaderAction = QStringLiteral("toggleHeader");
    static inline const QString TogglePanelAction = QStringLiteral("togglePanel");

    static constexpr int NarrowBelow = 600;
    static constexpr int AvatarSize = 32;
    static constexpr int Padding = 12;
    static constexpr int LongPressMs = 500;
    // A message whose layout took this long is laid out again at most once
    // per twice that time while it keeps changing (a long answer streaming
    // in); in between its frames show the previous layout.
    static constexpr int HeavyLayoutMs = 8;
    // A markdown text of PiecedFrom characters or more is laid out in pieces
    // of about PieceChars: a piece keeps its document while its text stays,
    // so a streamed chunk parses and lays out only the open end. A selection
    // spans the pieces as it would one text. Shorter texts are one document.
    static constexpr int PieceChars = 200;
    static constexpr int PiecedFrom = 1600;
    // One layout makes the pieces the viewport shows and then stops after
    // this long; the others stand as estimates and are made in slices of
    // this length between events, so a long answer arriving whole does not
    // hold the window.
    static constexpr int SliceMs = 8;

    MessageDelegate(ChatMessageModel *model, QAbstractItemView *view, QObject *parent = nullptr);
    ~MessageDelegate() override;

    MessageCardRegistry &cards() { return m_cards; }
    MessageViewState &viewState() { return m_viewState; }
    void setColors(const ChatColors &colors);
    const ChatColors &colors() const { return m_colors; }
    void setMathSource(MathImageSource *math) { m_math = math; }
    // Pictures in answers; without a source they show as links.
    void setImageSource(MarkdownImageSource *images) { m_images = images; }
    void setEnableHorizontalScrolling(bool on);
    // The cache's limit in laid-out messages.
    void setCacheLimit(int messages) { m_cache.setMaxCost(messages); }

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
    // Makes the next slice of a row's layout now when a piece not made yet
    // lies in `area` (from the row's top left); true when it did.
    bool makePendingIn(int row, const QRect &area);
    // Lays out a changed row now; true when its height differs from what
    // the view was told, so the view can measure again before it paints.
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
    int layoutCount() const { return m_layoutCount; }
    // Whether the row as it is now has its layout, without making one (for checks).
    bool isLaidOut(int row) const;

Q_SIGNALS:
    void actionTriggered(const QString &action, const ChatMessage &message);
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
    // Which pieces of a long text a layout makes first: those within
    // `fromTop` of the row's top and within `fromEnd` of its end (the parts
    // of the row the viewport shows or will show).
    struct Wanted {
        int fromTop = 0;
        int fromEnd = 0;
        // The part in view, from the row's top, as the row is placed now
        // (the pieces not made yet at their estimates); empty when none.
        int viewTop = 0;
        int viewHeight = 0;
    };
    Wanted wantedPart(int row) const;
    MessageLayout makeLayout(const ChatMessage &message, int row, int width, const Wanted &wanted) const;
    // The steps of makeLayout, in their order (message_layout.cpp).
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
    void continueSlices();
    int estimatePieceHeight(QStringView text, int width) const;
    // Drops a message's layouts (and the pieces of its text when asked).
    void dropLayouts(const QString &messageId, bool pieces);
    int estimateHeight(const ChatMessage &message, int width) const;
    QString cacheKey(const ChatMessage &message, quint64 revision, int width) const;
    CardContext cardContext(const ChatMessage &message) const;
    int viewportWidth() const;
    void scheduleSizeCheck(int row) const;
    void flushSizeChecks();
    // The previous layout of a heavy message changed too recently to be laid
    // out again; schedules the new one.
    const MessageLayout *recentHeavyLayout(const ChatMessage &message, int width) const;
    void refreshDeferred();

public:
    // Lays out again the messages whose formulas were still typesetting.
    void onFormulaReady();
    // Lays out again only the messages showing one of these pictures.
    void onImagesReady(const QList<QUrl> &urls);

private:
    const MessageLayoutBlock *blockAt(const MessageLayout &layout, const QPoint &pos, int *indexOut) const;

    ChatMessageModel *m_model;
    QPointer<QAbstractItemView> m_view;
    ChatColors m_colors;
    MessageCardRegistry m_cards;
    MessageViewState m_viewState;
    MathImageSource *m_math = nullptr;
    MarkdownImageSource *m_images = nullptr;
    bool m_enableHorizontalScrolling = false;
    quint64 m_colorGeneration = 0;

    mutable QCache<QString, MessageLayout> m_cache;
    mutable QHash<QString, int> m_reportedHeights; // by message id: what sizeHint said last
    // By message id: what the last layout was made for, its height and how
    // long it took, so measuring every row (the view does on any height
    // change) builds no keys, and heavy messages are not laid out too often.
    struct LastLayout {
        quint64 revision = 0;
        quint64 viewGeneration = 0;
        quint64 colorGeneration = 0;
        int width = -1;
        int height = 0;
        bool current = true; // false once invalidated: the height stays as the last one known
        qint64 tookMs = 0;
        qint64 doneAtMs = 0;
        std::optional<QRegion> changed; // drawn differently from the layout before
        bool inPieces = false; // a long text laid out in pieces
    };
    mutable QHash<QString, LastLayout> m_lastLayouts;
    // Whether a last layout was made at this width, view state and colours.
    bool madeForNow(const LastLayout &last, const QString &id, int width) const;
    struct FontMeasures {
        QFont font;
        int averageCharWidth = 1;
        int lineSpacing = 0;
        int height = 0;
    };
    mutable std::optional<FontMeasures> m_metrics; // for the estimates of rows not laid out yet
    // By row: what sizeHint answered, while the row's revision (unique to one
    // version of one message), the width, the view state and the epoch hold.
    // The view asks every row on each relayout; this answers without hashing.
    struct RowHeight {
        quint64 revision = 0;
        quint64 viewGeneration = 0;
        quint64 epoch = 0;
        int width = -1;
        int height = 0;
    };
    mutable std::vector<RowHeight> m_rowHeights;
    quint64 m_heightEpoch = 1; // grows when any row's answer may have changed
    void forgetRowHeight(int row) const;
    mutable QSet<QString> m_pendingMath; // ids whose layout waits for formulas
    mutable QHash<QString, QSet<QString>> m_pendingImages; // picture address -> ids waiting for it
    mutable QSet<QString> m_sizeChecks;
    QTimer *m_sizeCheckTimer = nullptr;
    // Pieces of long texts, by message id, start, width and look; the text
    // is kept to make sure the piece is still the same. A piece made while
    // formulas or pictures in it were not ready is made again once some
    // arrived (the resource generation moved on).
    struct Piece {
        QString text;
        MessageLayoutBlock block;
        int pendingFormulas = 0;
        QStringList pendingImages;
        quint64 resources = 0;
        bool waiting() const { return pendingFormulas > 0 || !pendingImages.isEmpty(); }
    };
    mutable QCache<QString, Piece> m_pieces;
    quint64 m_resourceGeneration = 0; // grows when formulas or pictures arrive
    mutable bool m_madeInPieces = false; // the layout being made has a text in pieces
    mutable qint64 m_sliceEnd = 0; // the layout being made makes no piece it does not need after this
    mutable QSet<QString> m_slices; // ids whose layout has pieces still to make
    QSet<QString> m_sliceDue; // ids being laid out again for their next slice
    QTimer *m_sliceTimer = nullptr;
    QRect m_paintArea;
    mutable QSet<QString> m_deferred; // heavy messages shown with their previous layout
    QTimer *m_deferTimer = nullptr;
    QElapsedTimer m_clock;
    mutable int m_layoutCount = 0;

    TextSelection m_selection;
    QString m_pressedMessageId;
    int m_pressedBlock = -1;
    QString m_pressedLink;
    QElapsedTimer m_pressTimer;
};

// A changed download record lays out only its own message again.
void connectDownloadProgress(ChatService *chat, MessageDelegate *delegate);
