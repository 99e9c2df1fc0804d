#include "ui/chat/transcript/message_layout_cache.h"

#include "content/message_text.h"
#include "richtext/markdown_document.h"

#include "ui/chat/cards/message_cards.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate_internal.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace message_delegate_internal;

MessageLayoutCache::MessageLayoutCache(ChatMessageModel *model, QAbstractItemView *view,
    const MessageViewState &viewState, std::function<bool()> followsEnd, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_view(view)
    , m_followsEnd(std::move(followsEnd))
    , m_viewState(viewState)
    , m_cache(LayoutBudget)
    , m_pieces(PieceBudget)
{
    m_sizeCheckTimer = new QTimer(this);
    m_sizeCheckTimer->setSingleShot(true);
    m_sizeCheckTimer->setInterval(0);
    connect(m_sizeCheckTimer, &QTimer::timeout, this, &MessageLayoutCache::flushSizeChecks);
    m_deferTimer = new QTimer(this);
    m_deferTimer->setSingleShot(true);
    m_deferTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deferTimer, &QTimer::timeout, this, &MessageLayoutCache::refreshDeferred);
    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &MessageLayoutCache::continueSlices);
    m_clock.start();
    setClock({});
}

void MessageLayoutCache::setClock(Clock now)
{
    m_now = now ? std::move(now) : Clock([this] { return m_clock.elapsed(); });
}

MessageLayoutCache::~MessageLayoutCache() = default;

void MessageLayoutCache::setMaker(Maker make, CardState cardState)
{
    m_make = std::move(make);
    m_cardState = std::move(cardState);
}

int MessageLayoutCache::viewportWidth() const { return m_view ? m_view->viewport()->width() : 800; }

QString MessageLayoutCache::cacheKey(const ChatMessage &message, quint64 revision, int width) const
{
    return message.id + QLatin1Char('|') + QString::number(revision) + QLatin1Char('|')
        + QString::number(width) + QLatin1Char('|') + QString::number(m_viewState.generation(message.id))
        + QLatin1Char('|') + QString::number(m_colorGeneration);
}

const MessageLayoutCache::FontMeasures &MessageLayoutCache::fontMeasures()
{
    // Taken once per font: every row not yet laid out is estimated on each
    // new width.
    const QFont font = m_view ? m_view->font() : QFont();
    if (!m_metrics || m_metrics->font != font) {
        const QFontMetrics fm(font);
        m_metrics = FontMeasures { font, std::max(1, fm.averageCharWidth()), fm.lineSpacing(), fm.height() };
    }
    return *m_metrics;
}

namespace {

// What a laid-out and painted document holds, as malloc's counters gave it
// for answers' paragraphs in pieces of 200 characters and in one document
// of 20,000: about 9 KB for an empty document, 4 KB more once it has a
// layout, and per paragraph and character what its lines and text keep.
qsizetype documentBytes(const QTextDocument &document)
{
    constexpr qsizetype PerDocument = 13 * 1024;
    constexpr qsizetype PerBlock = 450;
    constexpr qsizetype PerCharacter = 8;
    return PerDocument + document.blockCount() * PerBlock + document.characterCount() * PerCharacter;
}

qsizetype textBytes(const QString &text) { return text.size() * qsizetype(sizeof(QChar)); }

} // namespace

qsizetype MessageLayoutCache::bytesOf(const MessageLayout &layout)
{
    qsizetype bytes = qsizetype(sizeof(MessageLayout)) + textBytes(layout.stateKey);
    for (const MessageLayoutBlock &block : layout.blocks) {
        bytes += qsizetype(sizeof(MessageLayoutBlock)) + textBytes(block.text) + textBytes(block.toolTip);
        if (block.document)
            bytes += documentBytes(*block.document);
    }
    return bytes;
}

void MessageLayoutCache::setBudget(qsizetype layoutBytes, qsizetype pieceBytes)
{
    m_cache.setMaxCost(layoutBytes);
    m_pieces.setMaxCost(pieceBytes);
}

void MessageLayoutCache::keepPiece(const QString &key, LayoutPiece piece)
{
    qsizetype bytes = qsizetype(sizeof(LayoutPiece)) + textBytes(piece.text);
    if (piece.block.document)
        bytes += documentBytes(*piece.block.document);
    // Over the whole budget it is not kept (QCache would drop it at once).
    if (bytes > m_pieces.maxCost()) {
        m_pieces.remove(key);
        return;
    }
    m_pieces.insert(key, new LayoutPiece(std::move(piece)), bytes);
}

void MessageLayoutCache::keep(
    const QString &key, MessageLayout *layout, const ChatMessage &message, int width)
{
    // Only the newest version of a message is drawn: a long answer that grew
    // in parts keeps no layout of each part.
    const auto last = m_lastLayouts.constFind(message.id);
    if (last != m_lastLayouts.cend() && last->width == width) {
        const QString older = cacheKey(message, last->revision, width);
        if (older != key)
            m_cache.remove(older);
    }
    // A layout over half the budget counts as half (QCache would drop one
    // over the whole at once, and it is about to be drawn), so the rows
    // around it keep theirs while it is made in slices.
    m_cache.insert(key, layout, std::min(bytesOf(*layout), m_cache.maxCost() / 2));
}

bool MessageLayoutCache::sliceOver() const { return m_now() >= m_sliceEnd; }

namespace {

// Where, from its top, a document first draws differently from another laid
// out at the same width: the top of the first paragraph whose text, place
// or formats differ (the end of the shorter one when none does).
int firstChangedY(const QTextDocument &a, const QTextDocument &b)
{
    QAbstractTextDocumentLayout *la = a.documentLayout();
    QAbstractTextDocumentLayout *lb = b.documentLayout();
    QTextBlock x = a.begin();
    QTextBlock y = b.begin();
    for (; x.isValid() && y.isValid(); x = x.next(), y = y.next()) {
        const QRectF rect = lb->blockBoundingRect(y);
        if (x.length() != y.length() || la->blockBoundingRect(x) != rect || x.text() != y.text()
            || x.blockFormat() != y.blockFormat())
            return int(std::floor(std::min(rect.top(), la->blockBoundingRect(x).top())));
        for (auto i = x.begin(), j = y.begin();; ++i, ++j) {
            if (i.atEnd() || j.atEnd()) {
                if (i.atEnd() != j.atEnd())
                    return int(std::floor(rect.top()));
                break;
            }
            const QTextFragment f = i.fragment();
            const QTextFragment g = j.fragment();
            if (f.position() - x.position() != g.position() - y.position() || f.length() != g.length()
                || f.charFormat() != g.charFormat())
                return int(std::floor(rect.top()));
        }
    }
    if (x.isValid())
        return int(std::floor(la->blockBoundingRect(x).top()));
    if (y.isValid())
        return int(std::floor(lb->blockBoundingRect(y).top()));
    return int(std::ceil(std::max(la->documentSize().height(), lb->documentSize().height())));
}

} // namespace

LayoutWanted MessageLayoutCache::wantedPart(int row) const
{
    if (!m_view || !m_view->isVisible())
        return { std::numeric_limits<int>::max(), 0 }; // all of it: nothing to go by
    const int viewHeight = m_view->viewport()->height();
    const int reach = viewHeight + viewHeight / 4;
    const QScrollBar *bar = m_view->verticalScrollBar();
    // The last row while the view follows the end (or glides there).
    const bool followed = row == m_model->rowCount() - 1
        && (m_followsEnd ? m_followsEnd() : bar->value() >= bar->maximum() - 4);
    const QRect rect = m_view->visualRect(m_model->index(row));
    if (!rect.isValid())
        return { 0, reach };
    if (!followed && (rect.bottom() < 0 || rect.top() >= viewHeight))
        return {}; // out of view
    LayoutWanted wanted;
    // A row whose top is above the view grows upwards (the rows in view stay
    // put), as does the last one while the view follows the end.
    if (followed || rect.top() < 0)
        wanted.fromEnd = reach;
    // Down to the bottom of the view, when that is not far into the row.
    if (rect.top() < viewHeight && rect.top() > -2 * viewHeight)
        wanted.fromTop = viewHeight - rect.top() + viewHeight / 4;
    // What is in view now (a glide to the end passes through the row).
    if (rect.bottom() >= 0 && rect.top() < viewHeight) {
        wanted.viewTop = std::max(0, -rect.top());
        wanted.viewHeight = viewHeight;
    }
    return wanted;
}

const MessageLayout &MessageLayoutCache::layoutFor(int row, int width)
{
    const ChatMessage &message = m_model->messageAt(row);
    QString key = cacheKey(message, m_model->revisionAt(row), width);
    MessageLayout *cached = m_cache.object(key);
    if (cached && cached->pendingPieces > 0 && m_sliceDue.contains(message.id))
        cached = nullptr; // its next slice
    if (cached) {
        // Cards may have changed their look without a new revision.
        if (m_cardState(*cached, message) == cached->stateKey)
            return *cached;
    }
    if (const MessageLayout *previous = recentHeavyLayout(message, width))
        return *previous;
    const qint64 start = m_now();
    const auto last = m_lastLayouts.constFind(message.id);
    m_madeInPieces = false;
    // A layout for the part in view makes only the pieces it shows: pieces
    // made above the view move what it shows and the view would have to be
    // laid out again, pass after pass.
    m_sliceEnd = m_wantedOnly ? start : m_whole ? std::numeric_limits<qint64>::max() : start + SliceMs;
    auto *layout = new MessageLayout(m_make(message, row, width, wantedPart(row)));
    const qint64 done = m_now();
    ++m_layoutCount;
    if (layout->pendingPieces > 0) {
        m_slices.insert(message.id);
        m_sliceTimer->start();
    }
    // The layout it replaces at this revision (its slice before, or cards
    // that changed their look).
    const std::unique_ptr<MessageLayout> replaced(m_cache.take(key));
    // Where it draws differently from the layout it follows: kept pieces of
    // a streamed answer are the same documents at the same places.
    std::optional<QRegion> changed;
    if (last != m_lastLayouts.cend() && madeForNow(*last, message.id, width)) {
        if (const MessageLayout *previous
            = replaced ? replaced.get() : m_cache.object(cacheKey(message, last->revision, width))) {
            QRegion area;
            const qsizetype common = std::min(previous->blocks.size(), layout->blocks.size());
            for (qsizetype i = 0; i < common; ++i) {
                const MessageLayoutBlock &a = previous->blocks[i];
                const MessageLayoutBlock &b = layout->blocks[i];
                const bool alike = a.type == b.type && a.document == b.document && a.text == b.text
                    && a.type != MessageLayoutBlock::Type::Card;
                if (alike && a.rect == b.rect)
                    continue;
                // A bubble or box that only grew or shrank at its foot draws
                // the same down to its bottom corners (a chunk that wraps a
                // new line makes the bubble taller).
                const bool frame
                    = b.type == MessageLayoutBlock::Type::Bubble || b.type == MessageLayoutBlock::Type::Box;
                if (alike && frame && a.rect.topLeft() == b.rect.topLeft() && a.rect.width() == b.rect.width()
                    && a.background == b.background && a.border == b.border && a.radius == b.radius) {
                    const int from = std::min(a.rect.bottom(), b.rect.bottom()) - b.radius;
                    const int to = std::max(a.rect.bottom(), b.rect.bottom());
                    area += QRect(b.rect.left(), from, b.rect.width(), to - from + 1);
                    continue;
                }
                // The open end of a streamed text, made again at the same
                // place: it draws the same down to its first paragraph that
                // changed (a table's rule a few pixels above it included).
                if (a.type == MessageLayoutBlock::Type::Document && b.type == a.type && a.document
                    && b.document && a.rect.topLeft() == b.rect.topLeft()
                    && a.rect.width() == b.rect.width()) {
                    const int from = b.rect.top() + std::max(0, firstChangedY(*a.document, *b.document) - 6);
                    const int to = std::max(a.rect.bottom(), b.rect.bottom());
                    if (to >= from)
                        area += QRect(b.rect.left(), from, b.rect.width(), to - from + 1);
                    continue;
                }
                area += a.rect;
                area += b.rect;
            }
            for (qsizetype i = common; i < layout->blocks.size(); ++i)
                area += layout->blocks[i].rect;
            for (qsizetype i = common; i < previous->blocks.size(); ++i)
                area += previous->blocks[i].rect;
            changed = area;
        }
    }
    keep(key, layout, message, width);
    m_lastLayouts.insert(message.id,
        LastLayout { m_model->revisionAt(row), m_viewState.generation(message.id), m_colorGeneration, width,
            layout->size.height(), true, done - start, done, changed, m_madeInPieces });
    forgetRowHeight(row);
    if (layout->pendingFormulas > 0)
        m_pendingMath.insert(message.id);
    else
        m_pendingMath.remove(message.id);
    for (const QString &url : std::as_const(layout->pendingImages))
        m_pendingImages[url].insert(message.id);
    return *layout;
}

bool MessageLayoutCache::madeForNow(const LastLayout &last, const QString &id, int width) const
{
    return last.width == width && last.colorGeneration == m_colorGeneration
        && last.viewGeneration == m_viewState.generation(id);
}

const MessageLayout *MessageLayoutCache::recentHeavyLayout(const ChatMessage &message, int width)
{
    const QString &id = message.id;
    const auto last = m_lastLayouts.constFind(id);
    // A text laid out in pieces lays out only its open end next time,
    // however long its first layout in pieces took.
    if (last == m_lastLayouts.cend() || last->tookMs < HeavyLayoutMs || !madeForNow(*last, id, width)
        || last->inPieces)
        return nullptr;
    const qint64 due = last->doneAtMs + 2 * last->tookMs;
    const qint64 now = m_now();
    if (now >= due)
        return nullptr;
    const MessageLayout *previous = m_cache.object(cacheKey(message, last->revision, width));
    if (!previous)
        return nullptr;
    for (const MessageLayoutBlock &b : previous->blocks) {
        if (b.type == MessageLayoutBlock::Type::Card)
            return nullptr; // cards change their look on their own: never shown stale
    }
    m_deferred.insert(id);
    if (!m_deferTimer->isActive() || m_deferTimer->remainingTime() > due - now)
        m_deferTimer->start(int(due - now));
    return previous;
}

void MessageLayoutCache::continueSlices()
{
    const QSet<QString> ids = std::exchange(m_slices, {});
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row < 0 || !isLaidOut(row))
            continue; // changed meanwhile: its next layout goes on from there
        m_sliceDue.insert(id);
        layoutFor(row, viewportWidth());
        m_sliceDue.remove(id);
        // Measured and drawn where it changed before the next frame.
        Q_EMIT rowChanged(row);
    }
}

bool MessageLayoutCache::makePendingIn(int row, const QRect &area)
{
    if (!isLaidOut(row))
        return false;
    const int width = viewportWidth();
    const MessageLayout &layout = layoutFor(row, width);
    if (layout.pendingPieces == 0)
        return false;
    const bool shown
        = std::any_of(layout.blocks.cbegin(), layout.blocks.cend(), [&](const MessageLayoutBlock &b) {
              return b.type == MessageLayoutBlock::Type::Pending && b.rect.intersects(area);
          });
    if (!shown)
        return false;
    const QString id = m_model->messageAt(row).id;
    m_sliceDue.insert(id);
    m_wantedOnly = true;
    layoutFor(row, width);
    m_wantedOnly = false;
    m_sliceDue.remove(id);
    return true;
}

const MessageLayout &MessageLayoutCache::layoutWhole(int row, int width)
{
    if (layoutFor(row, width).pendingPieces == 0)
        return layoutFor(row, width);
    const QString id = m_model->messageAt(row).id;
    m_sliceDue.insert(id);
    m_whole = true;
    layoutFor(row, width);
    m_whole = false;
    m_sliceDue.remove(id);
    // Its pieces took their heights: measured and drawn again.
    Q_EMIT rowChanged(row);
    return layoutFor(row, width);
}

int MessageLayoutCache::estimatePieceHeight(QStringView text, int width)
{
    const FontMeasures &measures = fontMeasures();
    const qsizetype perLine = std::max(10, width / measures.averageCharWidth);
    qsizetype lines = 0;
    qsizetype blanks = 0;
    for (qsizetype pos = 0; pos < text.size();) {
        qsizetype end = text.indexOf(u'\n', pos);
        if (end < 0)
            end = text.size();
        const qsizetype length = end - pos;
        if (length == 0)
            ++blanks;
        else
            lines += (length + perLine - 1) / perLine;
        pos = end + 1;
    }
    return int(lines * measures.lineSpacing + blanks * measures.lineSpacing / 2);
}

void MessageLayoutCache::refreshDeferred()
{
    const QSet<QString> ids = std::exchange(m_deferred, {});
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row < 0)
            continue;
        // Laid out and measured before the frame, so the rows below move in
        // the same paint; only what changed is drawn again.
        Q_EMIT rowChanged(row);
    }
}

int MessageLayoutCache::estimateHeight(const ChatMessage &message, int width)
{
    const int body = std::max(120, int(width * (width < NarrowBelow ? 0.95 : 0.75)) - 2 * Padding);
    const FontMeasures &measures = fontMeasures();
    const int charsPerLine = std::max(10, body / measures.averageCharWidth);
    const qsizetype length = std::min<qsizetype>(message.content.size(), 20000);
    const int lines = int(length / charsPerLine)
        + int(QStringView(message.content).left(20000).count(QLatin1Char('\n'))) + 1;
    int height = lines * measures.lineSpacing + 2 * Padding + measures.height + 3 * ItemMarginY;
    if (width < NarrowBelow)
        height += AvatarSize + 4;
    if (message.toolResult)
        height += 60;
    return height;
}

void MessageLayoutCache::forgetRowHeight(int row)
{
    if (row >= 0 && row < int(m_rowHeights.size()))
        m_rowHeights[row].epoch = 0;
}

int MessageLayoutCache::heightOf(int row, int width)
{
    const quint64 revision = m_model->revisionAt(row);
    const quint64 viewGeneration = m_viewState.totalGeneration();
    if (row < int(m_rowHeights.size())) {
        const RowHeight &known = m_rowHeights[row];
        if (known.epoch == m_heightEpoch && known.revision == revision && known.width == width
            && known.viewGeneration == viewGeneration)
            return known.height;
    }
    const ChatMessage &message = m_model->messageAt(row);
    int height;
    bool settled = true; // the answer holds until the row, width, state or epoch change
    const auto laidOut = m_lastLayouts.constFind(message.id);
    if (laidOut != m_lastLayouts.cend()) {
        if (laidOut->current && laidOut->revision == revision && madeForNow(*laidOut, message.id, width)) {
            height = laidOut->height;
        } else if (const MessageLayout *cached = m_cache.object(cacheKey(message, revision, width))) {
            height = cached->size.height();
            settled = false;
        } else {
            height = laidOut->height; // the last real height until it is laid out again
            settled = false;
        }
    } else {
        // Not laid out yet: long histories are measured as they come into
        // view. (An estimate is not recorded as reported: the row is
        // measured again once laid out.)
        height = estimateHeight(message, width);
    }
    if (laidOut != m_lastLayouts.cend())
        m_reportedHeights.insert(message.id, height);
    if (settled) {
        const int rows = m_model->rowCount();
        if (int(m_rowHeights.size()) != rows)
            m_rowHeights.resize(std::max(rows, row + 1));
        m_rowHeights[row] = RowHeight { revision, viewGeneration, m_heightEpoch, width, height };
    } else {
        forgetRowHeight(row);
    }
    return height;
}

bool MessageLayoutCache::isLaidOut(int row) const
{
    const ChatMessage &message = m_model->messageAt(row);
    return m_cache.contains(cacheKey(message, m_model->revisionAt(row), viewportWidth()));
}

std::optional<QRegion> MessageLayoutCache::changedArea(int row) const
{
    const QString &id = m_model->messageAt(row).id;
    const auto last = m_lastLayouts.constFind(id);
    if (last == m_lastLayouts.cend() || !last->current)
        return std::nullopt;
    if (last->revision != m_model->revisionAt(row))
        return m_deferred.contains(id) ? std::optional<QRegion>(QRegion())
                                       : std::nullopt; // still shows the last one
    return last->changed;
}

void MessageLayoutCache::drawn(int row, const MessageLayout &layout)
{
    const QString &id = m_model->messageAt(row).id;
    if (m_reportedHeights.value(id, -1) != layout.size.height())
        scheduleSizeCheck(id);
}

void MessageLayoutCache::scheduleSizeCheck(const QString &id)
{
    m_sizeChecks.insert(id);
    m_sizeCheckTimer->start();
}

void MessageLayoutCache::flushSizeChecks()
{
    const QSet<QString> ids = std::exchange(m_sizeChecks, {});
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row >= 0)
            Q_EMIT sizeChanged(row);
    }
}

void MessageLayoutCache::invalidate(const QString &messageId) { dropLayouts(messageId, true); }

void MessageLayoutCache::colorsChanged()
{
    ++m_colorGeneration;
    invalidateAll();
}

void MessageLayoutCache::dropLayouts(const QString &messageId, bool pieces)
{
    if (auto it = m_lastLayouts.find(messageId); it != m_lastLayouts.end())
        it->current = false;
    // Keys start with the id; drop every width and revision of it.
    const QString prefix = messageId + QLatin1Char('|');
    const QList<QString> keys = m_cache.keys();
    for (const QString &key : keys) {
        if (key.startsWith(prefix))
            m_cache.remove(key);
    }
    const QList<QString> pieceKeys = pieces ? m_pieces.keys() : QList<QString>();
    for (const QString &key : pieceKeys) {
        if (key.startsWith(prefix))
            m_pieces.remove(key);
    }
    const int row = m_model->rowOfId(messageId);
    forgetRowHeight(row);
    if (row >= 0) {
        scheduleSizeCheck(messageId);
        Q_EMIT repaintNeeded(row); // drawn again and measured before its frame
    }
}

void MessageLayoutCache::invalidateAll()
{
    m_cache.clear();
    m_pieces.clear();
    ++m_heightEpoch;
    for (LastLayout &h : m_lastLayouts)
        h.current = false;
    // The view measures every row again (once, before its next frame).
    Q_EMIT allSizesChanged();
    Q_EMIT repaintNeeded(-1);
}

void MessageLayoutCache::onFormulaReady()
{
    // Pieces that were waiting are made again, the others stay.
    ++m_resourceGeneration;
    const QSet<QString> waiting = m_pendingMath;
    for (const QString &id : waiting)
        dropLayouts(id, false);
}

void MessageLayoutCache::onImagesReady(const QList<QUrl> &urls)
{
    ++m_resourceGeneration;
    QSet<QString> ids;
    for (const QUrl &url : urls)
        ids.unite(m_pendingImages.take(url.toString()));
    for (const QString &id : std::as_const(ids))
        dropLayouts(id, false);
}

MessageLayoutCache::TextFacts &MessageLayoutCache::factsOf(const QString &text)
{
    // Most recently used first; comparing a text of the same length is one
    // memory compare, and most often the same shared data.
    for (auto it = m_textFacts.begin(); it != m_textFacts.end(); ++it) {
        if (it->text.size() == text.size()
            && (it->text.constData() == text.constData() || it->text == text)) {
            std::rotate(m_textFacts.begin(), it, it + 1);
            return m_textFacts.front();
        }
    }
    constexpr std::size_t kept = 8;
    if (m_textFacts.size() >= kept)
        m_textFacts.pop_back();
    m_textFacts.insert(m_textFacts.begin(), TextFacts { text, std::nullopt, {}, std::nullopt });
    return m_textFacts.front();
}

QList<qsizetype> MessageLayoutCache::pieceEnds(const QString &text)
{
    TextFacts &facts = factsOf(text);
    if (!facts.pieceEnds) {
        facts.pieceTables.clear();
        facts.pieceEnds = markdownPieceEnds(text, PieceChars, kLongestLinePiece, &facts.pieceTables);
    }
    return *facts.pieceEnds;
}

QList<MarkdownCutTable> MessageLayoutCache::pieceTables(const QString &text)
{
    pieceEnds(text);
    return factsOf(text).pieceTables;
}

bool MessageLayoutCache::needsFullScreenButton(const QString &text)
{
    TextFacts &facts = factsOf(text);
    if (!facts.fullScreen)
        facts.fullScreen = ChatContent::needsFullScreenButton(text);
    return *facts.fullScreen;
}
