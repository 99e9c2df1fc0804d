#pragma once

// MessageLayoutCache keeps the transcript's laid-out messages, by message,
// revision, width, view state and colours, and paces their making: a heavy
// message that keeps changing is laid out again at most once per twice the
// time its layout took, and a long text is made in pieces, those the
// viewport shows first and the others in short slices between events. It
// answers the rows' heights (an estimate for a row not laid out yet) and
// tells the view when a row's layout or height changed. What a layout holds
// is made by the delegate (the maker given to setMaker()).

#include "records/chat_message.h"
#include "richtext/markdown_document.h"
#include "ui/chat/transcript/message_layout.h"

#include <QCache>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class ChatMessageModel;
class MessageViewState;
class QAbstractItemView;
class QTimer;

// Which pieces of a long text a layout makes first: those within `fromTop`
// of the row's top and within `fromEnd` of its end (the parts of the row the
// viewport shows or will show).
struct LayoutWanted {
    int fromTop = 0;
    int fromEnd = 0;
    // The part in view, from the row's top, as the row is placed now (the
    // pieces not made yet at their estimates); empty when none.
    int viewTop = 0;
    int viewHeight = 0;
};

// A piece of a long text as it was made; the text is kept to make sure the
// piece is still the same. A piece made while formulas or pictures in it
// were not ready is made again once some arrived (the resource generation
// moved on).
struct LayoutPiece {
    QString text;
    MessageLayoutBlock block;
    int pendingFormulas = 0;
    QStringList pendingImages;
    quint64 resources = 0;
    bool waiting() const { return pendingFormulas > 0 || !pendingImages.isEmpty(); }
};

class MessageLayoutCache : public QObject
{
    Q_OBJECT
public:
    // A message whose layout took this long is laid out again at most once
    // per twice that time while it keeps changing (a long answer streaming
    // in); in between its frames show the previous layout.
    static constexpr int HeavyLayoutMs = 8;
    // A markdown text of PiecedFrom characters or more is laid out in pieces
    // of about PieceChars: a piece keeps its document while its text stays,
    // so a streamed chunk parses and lays out only the open end. Shorter
    // texts are one document.
    static constexpr int PieceChars = 200;
    static constexpr int PiecedFrom = 1600;
    // One layout makes the pieces the viewport shows and then stops after
    // this long; the others stand as estimates and are made in slices of
    // this length between events, so a long answer arriving whole does not
    // hold the window.
    static constexpr int SliceMs = 8;

    // Makes the layout of a message at a width; the pieces of its long
    // texts go through keptPiece()/keepPiece().
    using Maker = std::function<MessageLayout(const ChatMessage &, int row, int width, const LayoutWanted &)>;
    // The look of a layout's cards now, compared with MessageLayout::stateKey:
    // cards may change their look without a new revision.
    using CardState = std::function<QString(const MessageLayout &, const ChatMessage &)>;

    // followsEnd tells whether the view follows its end (or glides there);
    // without it, whether the view is scrolled to its end.
    MessageLayoutCache(ChatMessageModel *model, QAbstractItemView *view, const MessageViewState &viewState,
        std::function<bool()> followsEnd = {}, QObject *parent = nullptr);
    ~MessageLayoutCache() override;

    void setMaker(Maker make, CardState cardState);
    // What the time limits above are read on, in ms; a steady clock by
    // default, or when now is empty. The tests give a clock that loaded
    // machines do not stretch, so what a layout makes does not depend on how
    // busy the machine is.
    using Clock = std::function<qint64()>;
    void setClock(Clock now);
    // What the laid-out messages and the pieces of long texts may hold, in
    // bytes as estimated from their texts and documents (about 16 MiB for
    // an answer of 200 KB). A layout counts the pieces it shows too, as it
    // keeps them alive after the pieces' own cache let them go: the two
    // budgets bound what is held together, most of it counted in both. The
    // pieces hold about 3,000 pieces' worth, so an answer of half a million
    // characters keeps its pieces while it is laid out slice by slice.
    static constexpr qsizetype LayoutBudget = qsizetype(32) << 20;
    static constexpr qsizetype PieceBudget = qsizetype(48) << 20;
    void setBudget(qsizetype layoutBytes, qsizetype pieceBytes);
    // The estimated bytes of the layouts kept now.
    qsizetype layoutBytes() const { return m_cache.totalCost(); }
    // The estimate for one layout (its documents, texts and blocks).
    static qsizetype bytesOf(const MessageLayout &layout);
    int viewportWidth() const;

    // The one layout of a row at a width, made on first need.
    const MessageLayout &layoutFor(int row, int width);
    // The height the view is told for a row at a width.
    int heightOf(int row, int width);
    // A row was drawn with this layout: when its height differs from what
    // the view was told, the view measures the row again.
    void drawn(int row, const MessageLayout &layout);
    // Whether the row as it is now has its layout, without making one.
    bool isLaidOut(int row) const;
    // Layouts made since construction.
    int layoutCount() const { return m_layoutCount; }
    // Makes the pieces of a row's layout that the view shows now when one of
    // them is not made yet and lies in `area` (from the row's top left); the
    // others wait for the slices. True when it made them.
    bool makePendingIn(int row, const QRect &area);
    // The row's layout with every piece made now, for what must read all
    // of its text (a copy of a selection over pieces not made yet).
    const MessageLayout &layoutWhole(int row, int width);
    // Where in the row (from its top left) the newest layout draws
    // differently from the layout made before it; nothing when not known.
    std::optional<QRegion> changedArea(int row) const;

    // Drops the cached layouts of a message and lets the view measure it again.
    void invalidate(const QString &messageId);
    void invalidateAll();
    // The colours changed: every layout is made again with the new ones.
    void colorsChanged();
    quint64 colorGeneration() const { return m_colorGeneration; }
    // Lays out again the messages whose formulas were still typesetting.
    void onFormulaReady();
    // Lays out again only the messages showing one of these pictures.
    void onImagesReady(const QList<QUrl> &urls);

    // For the maker, while a layout is being made.
    const LayoutPiece *keptPiece(const QString &key) const { return m_pieces.object(key); }
    void keepPiece(const QString &key, LayoutPiece piece);
    quint64 resourceGeneration() const { return m_resourceGeneration; }
    // The layout being made has a text in pieces.
    void notePieced() { m_madeInPieces = true; }
    // What a long text gives that only its characters decide (where it is
    // cut into pieces, whether it wants the full-screen button), kept while
    // the text stays: a long answer is laid out again slice by slice, and
    // reading half a million characters again for each slice costs more
    // than the slice.
    QList<qsizetype> pieceEnds(const QString &text);
    // The tables those ends cut between their rows.
    QList<MarkdownCutTable> pieceTables(const QString &text);
    bool needsFullScreenButton(const QString &text);
    // The slice is over: no piece that is not needed now is made.
    bool sliceOver() const;
    int estimatePieceHeight(QStringView text, int width);

Q_SIGNALS:
    // Every row may have another height now (all layouts were dropped).
    void allSizesChanged();
    // A row looks different (row < 0: every row); the view draws it again
    // and measures it before its next frame.
    void repaintNeeded(int row);
    // A row is due to be laid out again (its newest version was put off).
    void rowChanged(int row);
    // A row's height may differ from what the view was told.
    void sizeChanged(int row);

private:
    struct FontMeasures {
        QFont font;
        int averageCharWidth = 1;
        int lineSpacing = 0;
        int height = 0;
    };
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
    // By row: what heightOf answered, while the row's revision (unique to one
    // version of one message), the width, the view state and the epoch hold.
    // The view asks every row on each relayout; this answers without hashing.
    struct RowHeight {
        quint64 revision = 0;
        quint64 viewGeneration = 0;
        quint64 epoch = 0;
        int width = -1;
        int height = 0;
    };

    LayoutWanted wantedPart(int row) const;
    QString cacheKey(const ChatMessage &message, quint64 revision, int width) const;
    // Whether a last layout was made at this width, view state and colours.
    bool madeForNow(const LastLayout &last, const QString &id, int width) const;
    // The previous layout of a heavy message changed too recently to be laid
    // out again; schedules the new one.
    const MessageLayout *recentHeavyLayout(const ChatMessage &message, int width);
    const FontMeasures &fontMeasures();
    int estimateHeight(const ChatMessage &message, int width);
    void forgetRowHeight(int row);
    void scheduleSizeCheck(const QString &id);
    // Drops a message's layouts (and the pieces of its text when asked).
    void dropLayouts(const QString &messageId, bool pieces);
    // Keeps a layout under its key; a layout of the same message at the same
    // width for another version is dropped.
    void keep(const QString &key, MessageLayout *layout, const ChatMessage &message, int width);
    void flushSizeChecks();
    void continueSlices();
    void refreshDeferred();

    ChatMessageModel *m_model;
    QPointer<QAbstractItemView> m_view;
    std::function<bool()> m_followsEnd;
    const MessageViewState &m_viewState;
    Maker m_make;
    CardState m_cardState;
    quint64 m_colorGeneration = 0;

    QCache<QString, MessageLayout> m_cache;
    QHash<QString, int> m_reportedHeights; // by message id: what heightOf said last
    QHash<QString, LastLayout> m_lastLayouts;
    std::optional<FontMeasures> m_metrics; // for the estimates of rows not laid out yet
    std::vector<RowHeight> m_rowHeights;
    quint64 m_heightEpoch = 1; // grows when any row's answer may have changed
    QSet<QString> m_pendingMath; // ids whose layout waits for formulas
    QHash<QString, QSet<QString>> m_pendingImages; // picture address -> ids waiting for it
    QSet<QString> m_sizeChecks;
    QTimer *m_sizeCheckTimer = nullptr;
    // Pieces of long texts, by message id, start, width and look.
    QCache<QString, LayoutPiece> m_pieces;
    // The last few long texts read, with what they gave.
    struct TextFacts {
        QString text;
        std::optional<QList<qsizetype>> pieceEnds;
        QList<MarkdownCutTable> pieceTables;
        std::optional<bool> fullScreen;
    };
    TextFacts &factsOf(const QString &text);
    std::vector<TextFacts> m_textFacts;
    quint64 m_resourceGeneration = 0; // grows when formulas or pictures arrive
    bool m_madeInPieces = false; // the layout being made has a text in pieces
    qint64 m_sliceEnd = 0; // the layout being made makes no piece it does not need after this
    bool m_wantedOnly = false; // the layout being made is for the part in view only
    bool m_whole = false; // the layout being made makes all its pieces
    QSet<QString> m_slices; // ids whose layout has pieces still to make
    QSet<QString> m_sliceDue; // ids being laid out again for their next slice
    QTimer *m_sliceTimer = nullptr;
    QSet<QString> m_deferred; // heavy messages shown with their previous layout
    QTimer *m_deferTimer = nullptr;
    QElapsedTimer m_clock;
    Clock m_now;
    int m_layoutCount = 0;
};
