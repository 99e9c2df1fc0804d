/*
 * Lays out, paints and handles the mouse for the rows of the chat transcript. layoutFor() has
 * makeLayout() turn a message into a list of positioned blocks and caches it; painting, hit
 * testing, selection and tooltips read that same list. Heights take a second path: sizeHint()
 * answers from records or an estimate, and when paint() finds that the laid-out height differs
 * from the reported one, a timer asks the view to measure the row again. Long texts that are still
 * growing are laid out in pieces, and slow layouts are put off for a moment.
 */
#include "ui/chat/message_delegate.h"

#include "content/links.h"
#include "content/message_text.h"
#include "richtext/markdown_document.h"
#include "ui/chat/chat_message_model.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

namespace {

constexpr int ItemMarginX = 8;
constexpr int ItemMarginY = 6;
constexpr int Gap = 8;
constexpr int BubbleRadius = 12;

const QString kCalledTool = QStringLiteral("Called tool:");
const QString kDownloadMarker = QStringLiteral("download_progress:");
const QString kFileListMarker = QStringLiteral("filelist://");
// Names under which a message's expanded states are kept in m_viewState; the defaults used below
// are collapsed.
const QString kToolCallExpanded = QStringLiteral("toolCallExpanded");
const QString kToolPanelExpanded = QStringLiteral("toolPanelExpanded");

// Scales a font given in points or in pixels.
void scaleFont(QFont &f, const QFont &base, qreal scale)
{
    // pointSizeF() is -1 for a font that was set in pixels, and such a font must be scaled in
    // pixels too. The floor of 1 keeps a tiny font valid, since a pixel size of 0 is refused.
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * scale);
    else
        f.setPixelSize(std::max(1, qRound(base.pixelSize() * scale)));
}

QFont smallFont(const QFont &base, qreal scale = 0.85)
{
    QFont f = base;
    scaleFont(f, base, scale);
    return f;
}

// The system's fixed font brings its own size, so it is sized from the text around it instead, at
// 0.95 of that.
QFont monoFont(const QFont &base)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    scaleFont(f, base, 0.95);
    return f;
}

// A document keeps the colours it was built with. That is why the colour generation is part of the
// layout keys and the piece keys: after a theme change no old document may be found again.
RichTextStyle styleFor(const ChatColors &c, const QFont &font, const QColor &text, int maxImageWidth = 0)
{
    RichTextStyle s;
    s.maxImageWidth = maxImageWidth;
    s.font = font;
    s.monoFont = monoFont(font);
    s.text = text;
    s.link = c.link;
    s.codeBackground = c.codeBackground;
    s.muted = c.muted;
    s.dark = c.dark;
    return s;
}

// A rounded rectangle with its straight parts filled as plain rectangles and
// only the corners antialiased: filling whole bubbles as antialiased paths
// took most of a frame. The outline, when there is one, is stroked on top.
void drawRounded(QPainter *painter, const QRect &rect, int radius, const QColor &fill, const QColor &border)
{
    // The radius may not exceed half of either side: 12 on a rectangle of 40 by 16 becomes 8.
    const int r = std::max(0, std::min({ radius, rect.width() / 2, rect.height() / 2 }));
    if (fill.isValid() && fill.alpha() > 0 && !rect.isEmpty()) {
        const int l = rect.left(), t = rect.top(), w = rect.width(), h = rect.height();
        // Three bands that do not overlap. For 100 by 40 with r = 12 they are a middle of 100 by
        // 16 and strips of 76 by 12 above and below, which leaves four corners of 12 by 12.
        // Overlapping parts would show as darker stripes in translucent fills.
        painter->fillRect(QRect(l, t + r, w, h - 2 * r), fill);
        if (r > 0) {
            painter->fillRect(QRect(l + r, t, w - 2 * r, r), fill);
            painter->fillRect(QRect(l + r, t + h - r, w - 2 * r, r), fill);
            QPainterPath corners;
            // A quarter pie around the corner's centre. Angles run counterclockwise from three
            // o'clock, so 90 starts the top left quarter, 0 the top right, 180 the bottom left and
            // 270 the bottom right.
            const auto corner = [&](qreal cx, qreal cy, qreal startAngle) {
                corners.moveTo(cx, cy);
                corners.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), startAngle, 90);
                corners.closeSubpath();
            };
            corner(l + r, t + r, 90);
            corner(l + w - r, t + r, 0);
            corner(l + r, t + h - r, 180);
            corner(l + w - r, t + h - r, 270);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawPath(corners);
        }
    }
    if (border.isValid()) {
        painter->setPen(QPen(border, 1));
        painter->setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the one-pixel pen on the pixels' centres, so the line is sharp
        // and stays inside rect.
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

// Keeps each paragraph's shaped glyphs: by default the document's layout
// drops them after laying out, and every paint shaped all visible text again.
void keepGlyphs(QTextDocument &doc)
{
    // Reaches the blocks that exist now, so it has to be called after the document is filled; the
    // callers do so before setting the text width.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (QTextLayout *layout = block.layout())
            layout->setCacheEnabled(true);
    }
}

std::shared_ptr<QTextDocument> plainDoc(const QString &text, const QFont &font, int width, bool mono,
                                        bool wrap = true)
{
    // The fonts are the only part of the style set here. The text colour comes at paint time, from
    // the block's foreground or else the bubble's.
    RichTextStyle s;
    s.font = font;
    s.monoFont = monoFont(font);
    // Shared ownership lets a cached layout, a kept piece and a layout made from that piece hold
    // the same document.
    std::shared_ptr<QTextDocument> doc(buildPlainDocument(text, s, mono).release());
    if (!wrap) {
        QTextOption option = doc->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        doc->setDefaultTextOption(option);
    }
    keepGlyphs(*doc);
    // A width of -1 means no limit: each paragraph stays on one line.
    doc->setTextWidth(wrap ? width : -1);
    return doc;
}

// The single-line form cut with an ellipsis to at most maxLines lines.
std::shared_ptr<QTextDocument> clampedDoc(const QString &text, const QFont &font, int width, int maxLines)
{
    // The whole text is tried first, so a text that fits gets no ellipsis. The 2 extra pixels
    // allow for rounding between the document's height and the font's line spacing.
    auto doc = plainDoc(text, font, width, false);
    if (doc->documentLayout()->documentSize().height() <= QFontMetrics(font).lineSpacing() * maxLines + 2)
        return doc;
    const QFontMetrics fm(font);
    // First guess from the average character: 300 pixels at 7 per character and 3 lines give 42 *
    // 3 = 126 characters. If that is too tall, each pass keeps nine tenths, 126, 113, 101 and so
    // on, until it fits or one character is left.
    qsizetype keep = std::max<qsizetype>(1, qsizetype(width / std::max(1, fm.averageCharWidth())) * maxLines);
    while (keep > 1) {
        doc = plainDoc(text.left(keep) + QStringLiteral("\u2026"), font, width, false);
        if (doc->documentLayout()->documentSize().height() <= fm.lineSpacing() * maxLines + 2)
            break;
        keep = keep * 9 / 10;
    }
    return doc;
}

int docHeight(const QTextDocument &doc)
{
    // Rounded up, so a fractional last line is not cut off.
    return int(std::ceil(doc.documentLayout()->documentSize().height()));
}

bool hasCentredLines(const QTextDocument &doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().alignment() & Qt::AlignHCenter)
            return true;
    }
    return false;
}

int docIdealWidth(const QTextDocument &doc)
{
    // The width the text really uses after it was laid out, which may be well below the width it
    // was given to wrap in.
    return int(std::ceil(doc.idealWidth()));
}

QColor tint(const QColor &c, qreal alpha)
{
    QColor t = c;
    t.setAlphaF(alpha);
    return t;
}

// A pill button with an optional glyph.
MessageLayoutBlock makeButton(const QString &action, const QString &text, std::optional<AppIcons::Glyph> glyph,
                              const QFont &font, const QColor &bg, const QColor &fg, const QString &toolTip = {})
{
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Button;
    b.action = action;
    b.text = text;
    b.glyph = glyph;
    b.font = font;
    b.background = bg;
    b.foreground = fg;
    b.toolTip = toolTip;
    // Size from the font, at (0, 0) for the caller to move. With a font height of 16, a lone glyph
    // gives 16 + 8 = 24 by 24, a circle. A glyph with a text 50 wide gives 22 + 50 + 20 = 92 by
    // 30. paint() insets by half of these paddings, 4 or 10, so the two must change together.
    const QFontMetrics fm(font);
    const int iconW = glyph ? fm.height() + (text.isEmpty() ? 0 : 6) : 0;
    const int w = iconW + (text.isEmpty() ? 0 : fm.horizontalAdvance(text)) + (text.isEmpty() ? 8 : 20);
    b.rect = QRect(0, 0, w, fm.height() + (text.isEmpty() ? 8 : 14));
    b.radius = b.rect.height() / 2;
    return b;
}

MessageLayoutBlock makeLabel(const QString &text, const QFont &font, const QColor &fg,
                             std::optional<AppIcons::Glyph> glyph = std::nullopt)
{
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Label;
    b.text = text;
    b.font = font;
    b.foreground = fg;
    b.glyph = glyph;
    const QFontMetrics fm(font);
    // The glyph's share, font height plus 4, is the same step that paint() advances before it
    // draws the text.
    b.rect = QRect(0, 0, (glyph ? fm.height() + 4 : 0) + fm.horizontalAdvance(text) + 2, fm.height());
    return b;
}

// Moves the blocks from index from to the end; those before it keep their places.
void offset(QList<MessageLayoutBlock> &blocks, int from, const QPoint &delta)
{
    for (int i = from; i < blocks.size(); ++i)
        blocks[i].rect.translate(delta);
}

} // namespace

// Both caches count entries, since each insert costs 1: up to 150 layouts and 400 pieces, the
// least recently used going first. An insert can therefore delete another entry, so references and
// pointers into them must not be held across one.
MessageDelegate::MessageDelegate(ChatMessageModel *model, QAbstractItemView *view, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_view(view)
    , m_colors(ChatColors::forTheme(false))
    , m_cache(150)
    , m_pieces(400)
{
    m_sizeCheckTimer = new QTimer(this);
    m_sizeCheckTimer->setSingleShot(true);
    // Fires on the next turn of the event loop, after the paint that asked for it, and gathers the
    // rows of one paint into one pass.
    m_sizeCheckTimer->setInterval(0);
    connect(m_sizeCheckTimer, &QTimer::timeout, this, &MessageDelegate::flushSizeChecks);
    m_deferTimer = new QTimer(this);
    m_deferTimer->setSingleShot(true);
    m_deferTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deferTimer, &QTimer::timeout, this, &MessageDelegate::refreshDeferred);
    m_settleTimer = new QTimer(this);
    m_settleTimer->setSingleShot(true);
    // Started again by each layout of a growing text, so it fires once no such layout has been
    // made for LiveMs.
    m_settleTimer->setInterval(LiveMs);
    connect(m_settleTimer, &QTimer::timeout, this, &MessageDelegate::settleLive);
    m_clock.start();
}

MessageDelegate::~MessageDelegate() = default;

void MessageDelegate::setColors(const ChatColors &colors)
{
    m_colors = colors;
    // Makes old cache keys unfindable, and madeForNow() refuses the last layouts made with the
    // former colours.
    ++m_colorGeneration;
    invalidateAll();
}

void MessageDelegate::setEnableHorizontalScrolling(bool on)
{
    if (on == m_enableHorizontalScrolling)
        return;
    // This setting is not part of the cache key, so the layouts made with the old value have to be
    // dropped here.
    m_enableHorizontalScrolling = on;
    invalidateAll();
}

int MessageDelegate::viewportWidth() const
{
    // Without a view there is no width to ask for, and 800 stands in.
    return m_view ? m_view->viewport()->width() : 800;
}

// Example: "m7|3|640|0|2" is message m7 at revision 3, 640 pixels wide, view state 0 and colours
// 2. The id must stay first and be followed by the bar, because dropLayouts() finds a message's
// entries by that prefix.
QString MessageDelegate::cacheKey(const ChatMessage &message, quint64 revision, int width) const
{
    return message.id + QLatin1Char('|') + QString::number(revision) + QLatin1Char('|') + QString::number(width)
        + QLatin1Char('|') + QString::number(m_viewState.generation(message.id)) + QLatin1Char('|')
        + QString::number(m_colorGeneration);
}

// The context points at the message and the colours without copying them, so it is good for the
// call it was made for. The const_cast is there because layout and paint are const while cards get
// a view state they can change.
CardContext MessageDelegate::cardContext(const ChatMessage &message) const
{
    CardContext context;
    context.message = &message;
    context.colors = &m_colors;
    context.viewState = const_cast<MessageViewState *>(&m_viewState);
    context.enableHorizontalScrolling = m_enableHorizontalScrolling;
    context.view = m_view ? m_view->viewport() : nullptr;
    const QString id = message.id;
    // A card may call relayout later, so the callback holds the id by value and a guarded pointer,
    // not the message or a bare this.
    QPointer<MessageDelegate> self(const_cast<MessageDelegate *>(this));
    context.relayout = [self, id] {
        if (self)
            self->invalidate(id);
    };
    return context;
}

// Gives the cached layout, or an older one for a moment, or else makes a new one and records how
// it went. The reference points into m_cache: it is valid until the next insert or drop, so a
// caller must not keep it across another layoutFor() or an invalidate().
const MessageLayout &MessageDelegate::layoutFor(int row, int width) const
{
    const ChatMessage &message = m_model->messageAt(row);
    QString key = cacheKey(message, m_model->revisionAt(row), width);
    if (MessageLayout *cached = m_cache.object(key)) {
        // Cards may have changed their look without a new revision.
        QString state;
        const CardContext context = cardContext(message);
        // Joins the cards' state keys in block order, the order in which makeLayout() joined them.
        // If one differs, the code goes on and the new layout replaces this one under the same
        // key.
        for (const MessageLayoutBlock &b : cached->blocks) {
            if (b.type == MessageLayoutBlock::Type::Card) {
                if (MessageCardProvider *p = m_cards.provider(b.card.kind))
                    state += p->stateKey(b.card, context);
            }
        }
        if (state == cached->stateKey)
            return *cached;
    }
    if (const MessageLayout *previous = recentHeavyLayout(message, width))
        return *previous;
    // Taken before the work, so the cost of this layout is known and a slow one can be put off
    // next time.
    const qint64 start = m_clock.elapsed();
    // Still changing: laid out at another revision a moment ago. The newest
    // message laid out for the first time when it is long already is most
    // likely still streaming in too (a chat shown while its answer streams):
    // in pieces from the start, its next chunk does not parse it all again.
    const auto last = m_lastLayouts.constFind(message.id);
    const bool changing = last != m_lastLayouts.cend() && last->revision != m_model->revisionAt(row)
        && start - last->doneAtMs < LiveMs;
    const bool newest = last == m_lastLayouts.cend() && row == m_model->rowCount() - 1;
    // It stays in pieces until it rests (at another width too).
    const bool live = (changing || newest || m_live.contains(message.id)) && message.content.size() >= 2 * PieceChars;
    // Being in m_live keeps the message in pieces at its next layouts; the restarted timer takes
    // it out again once the text rests.
    if (live) {
        m_live.insert(message.id);
        m_settleTimer->start();
    }
    // makeLayout() sets it when it really splits a text; a live message can still come out whole
    // if no place to split was found.
    m_madeInPieces = false;
    auto *layout = new MessageLayout(makeLayout(message, row, width, live));
    const qint64 done = m_clock.elapsed();
    ++m_layoutCount;
    // Where it draws differently from the layout it follows: kept pieces of
    // a streamed answer are the same documents at the same places.
    std::optional<QRegion> changed;
    // A comparison makes sense just between layouts of the same width, colours and view state.
    // Otherwise changed stays unset, which changedArea() passes on as not known.
    if (last != m_lastLayouts.cend() && madeForNow(*last, message.id, width)) {
        if (const MessageLayout *previous = m_cache.object(cacheKey(message, last->revision, width))) {
            QRegion area;
            const qsizetype common = std::min(previous->blocks.size(), layout->blocks.size());
            for (qsizetype i = 0; i < common; ++i) {
                const MessageLayoutBlock &a = previous->blocks[i];
                const MessageLayoutBlock &b = layout->blocks[i];
                // Documents are compared by address. A kept piece brings the same document and is
                // alike; one built again counts as changed even with equal text. Cards draw
                // themselves and are never taken as alike.
                const bool alike = a.type == b.type && a.document == b.document && a.text == b.text
                    && a.type != MessageLayoutBlock::Type::Card;
                if (alike && a.rect == b.rect)
                    continue;
                // A bubble or box that only grew or shrank at its foot draws
                // the same down to its bottom corners (a chunk that wraps a
                // new line makes the bubble taller).
                const bool frame = b.type == MessageLayoutBlock::Type::Bubble || b.type == MessageLayoutBlock::Type::Box;
                if (alike && frame && a.rect.topLeft() == b.rect.topLeft() && a.rect.width() == b.rect.width()
                    && a.background == b.background && a.border == b.border && a.radius == b.radius) {
                    // Starts one radius above the higher foot to take in the old corners. A bubble
                    // with radius 12 whose bottom goes from 200 to 220 is drawn again from 188 to
                    // 220, which is 33 rows.
                    const int from = std::min(a.rect.bottom(), b.rect.bottom()) - b.radius;
                    const int to = std::max(a.rect.bottom(), b.rect.bottom());
                    area += QRect(b.rect.left(), from, b.rect.width(), to - from + 1);
                    continue;
                }
                // Both places count: the old one has to be cleared and the new one drawn.
                area += a.rect;
                area += b.rect;
            }
            // Blocks beyond the common count exist in one of the two layouts, so their whole area
            // appears or disappears.
            for (qsizetype i = common; i < layout->blocks.size(); ++i)
                area += layout->blocks[i].rect;
            for (qsizetype i = common; i < previous->blocks.size(); ++i)
                area += previous->blocks[i].rect;
            changed = area;
        }
    }
    // This record outlives the cache entry, so sizeHint() still knows the last real height after
    // the layout was evicted. The insert may move the table, so the iterator last is not used
    // after this.
    m_lastLayouts.insert(message.id, LastLayout { m_model->revisionAt(row), m_viewState.generation(message.id),
                                                  m_colorGeneration, width, layout->size.height(), true,
                                                  done - start, done, changed, m_madeInPieces });
    // An estimate or an older height may be recorded for the row; the next sizeHint() has to see
    // the new one.
    forgetRowHeight(row);
    // Ids waiting for formulas; onFormulaReady() lays these out again, and a layout with nothing
    // pending takes its message off the list.
    if (layout->pendingFormulas > 0)
        m_pendingMath.insert(message.id);
    else
        m_pendingMath.remove(message.id);
    // From address to waiting messages, so a loaded picture touches just the messages that show
    // it.
    for (const QString &url : std::as_const(layout->pendingImages))
        m_pendingImages[url].insert(message.id);
    // The cache takes ownership and deletes an entry already stored under this key, so pointers
    // looked up above end here.
    m_cache.insert(key, layout, 1);
    return *layout;
}

// Leaves the revision out on purpose: callers also use it to find the layout of an earlier
// revision that is otherwise still right. Where the revision matters, they compare it themselves.
bool MessageDelegate::madeForNow(const LastLayout &last, const QString &id, int width) const
{
    return last.width == width && last.colorGeneration == m_colorGeneration
        && last.viewGeneration == m_viewState.generation(id);
}

// Keeps slow layouts from filling all the time while a text changes quickly: it returns the
// previous layout for a while and notes the message for refreshDeferred(). Null means lay out now.
const MessageLayout *MessageDelegate::recentHeavyLayout(const ChatMessage &message, int width) const
{
    const QString &id = message.id;
    const auto last = m_lastLayouts.constFind(id);
    // A text laid out in pieces lays out only its open end next time,
    // however long its first layout in pieces took.
    if (last == m_lastLayouts.cend() || last->tookMs < HeavyLayoutMs || !madeForNow(*last, id, width)
        || last->inPieces)
        return nullptr;
    // A pause of twice the cost: a layout that took 40 ms and ended at 1000 is not repeated before
    // 1080, so layout takes about a third of the time at most.
    const qint64 due = last->doneAtMs + 2 * last->tookMs;
    const qint64 now = m_clock.elapsed();
    if (now >= due)
        return nullptr;
    // It may have been evicted meanwhile; then there is nothing to show and the layout is made at
    // once.
    const MessageLayout *previous = m_cache.object(cacheKey(message, last->revision, width));
    if (!previous)
        return nullptr;
    for (const MessageLayoutBlock &b : previous->blocks) {
        if (b.type == MessageLayoutBlock::Type::Card)
            return nullptr; // cards change their look on their own: never shown stale
    }
    m_deferred.insert(id);
    // One timer serves all deferred messages and is moved forward when a new one is due sooner. A
    // message whose turn has not come when it fires is put off again by the test above.
    if (!m_deferTimer->isActive() || m_deferTimer->remainingTime() > due - now)
        m_deferTimer->start(int(due - now));
    return previous;
}

void MessageDelegate::settleLive()
{
    // Laid out whole again; the pieces stay, for when the answer goes on.
    const QSet<QString> ids = std::exchange(m_live, {});
    // m_live is already empty here, so the layouts asked for as a result are not held in pieces by
    // it.
    for (const QString &id : ids)
        dropLayouts(id, false);
}

void MessageDelegate::refreshDeferred()
{
    // Emptied before the signals go out, because handling one can defer a message again and that
    // entry must survive this pass.
    const QSet<QString> ids = std::exchange(m_deferred, {});
    for (const QString &id : ids) {
        // Ids are kept instead of rows, as rows can shift; a negative row means the message is
        // gone.
        const int row = m_model->rowOfId(id);
        if (row < 0)
            continue;
        // Laid out and measured before the frame, so the rows below move in
        // the same paint; only what changed is drawn again.
        Q_EMIT rowChanged(row);
    }
}

// A cheap guess from the character count and line breaks, without building a document. It is
// replaced by the real height once the row is laid out.
int MessageDelegate::estimateHeight(const ChatMessage &message, int width) const
{
    // The same share of the width that makeLayout() gives a bubble: 0.95 on narrow views, 0.75
    // otherwise, less the padding on both sides.
    const int body = std::max(120, int(width * (width < NarrowBelow ? 0.95 : 0.75)) - 2 * Padding);
    // The font's measures, taken once per font: every row not yet laid out
    // is estimated on each new width.
    const QFont font = m_view ? m_view->font() : QFont();
    if (!m_metrics || m_metrics->font != font) {
        const QFontMetrics fm(font);
        m_metrics = FontMeasures { font, std::max(1, fm.averageCharWidth()), fm.lineSpacing(), fm.height() };
    }
    const int charsPerLine = std::max(10, body / m_metrics->averageCharWidth);
    // Capped, so a huge message costs no more than its first 20000 characters; its guess is then
    // too low until it is laid out.
    const qsizetype length = std::min<qsizetype>(message.content.size(), 20000);
    // Example: 1000 characters at 80 per line with 3 line breaks give 12 + 3 + 1 = 16 lines.
    const int lines = int(length / charsPerLine)
        + int(QStringView(message.content).left(20000).count(QLatin1Char('\n'))) + 1;
    int height = lines * m_metrics->lineSpacing + 2 * Padding + m_metrics->height + 3 * ItemMarginY;
    // On narrow views the avatar stands above the bubble and adds its height and a gap of 4.
    if (width < NarrowBelow)
        height += AvatarSize + 4;
    if (message.toolResult)
        height += 60;
    return height;
}

void MessageDelegate::forgetRowHeight(int row) const
{
    // Epoch 0 marks a row without a record, which relies on m_heightEpoch not being 0. A row out
    // of range, such as -1 for an unknown id, is ignored.
    if (row >= 0 && row < int(m_rowHeights.size()))
        m_rowHeights[row].epoch = 0;
}

// The view may ask this for all rows, so it does not lay anything out. It tries the record for the
// row, then the last layout, then a cached one, then the last known height, and for a row never
// laid out the estimate.
QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option)
    const int row = index.row();
    const int width = viewportWidth();
    const quint64 revision = m_model->revisionAt(row);
    // The total over all messages, so a change of one message's state makes all recorded heights
    // be worked out again; that is cheap, as their layouts are still known.
    const quint64 viewGeneration = m_viewState.totalGeneration();
    if (row < int(m_rowHeights.size())) {
        const RowHeight &known = m_rowHeights[row];
        if (known.epoch == m_heightEpoch && known.revision == revision && known.width == width
            && known.viewGeneration == viewGeneration)
            return QSize(width, known.height);
    }
    const ChatMessage &message = m_model->messageAt(row);
    int height;
    bool settled = true; // the answer holds until the row, width, state or epoch change
    const auto laidOut = m_lastLayouts.constFind(message.id);
    if (laidOut != m_lastLayouts.cend()) {
        // The last layout fits this revision, width, colours and state, so its height is exact and
        // may be recorded.
        if (laidOut->current && laidOut->revision == revision && madeForNow(*laidOut, message.id, width)) {
            height = laidOut->height;
        } else if (const MessageLayout *cached = m_cache.object(cacheKey(message, revision, width))) {
            // A layout for this key exists but is not the last one made, as after going back to an
            // earlier width. Its height is right, yet it is not recorded for the row.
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
    // What the view was last told. paint() compares it with the real height, and a row known just
    // by estimate has no entry, which counts as different.
    if (laidOut != m_lastLayouts.cend())
        m_reportedHeights.insert(message.id, height);
    if (settled) {
        const int rows = m_model->rowCount();
        // Grows or shrinks with the model. The row asked for always gets a slot, even if it lies
        // past the count.
        if (int(m_rowHeights.size()) != rows)
            m_rowHeights.resize(std::max(rows, row + 1));
        m_rowHeights[row] = RowHeight { revision, viewGeneration, m_heightEpoch, width, height };
    } else {
        forgetRowHeight(row);
    }
    return QSize(width, height);
}

// Looks without making a layout. A row that shows an older revision while deferred counts as not
// laid out.
bool MessageDelegate::isLaidOut(int row) const
{
    const ChatMessage &message = m_model->messageAt(row);
    return m_cache.contains(cacheKey(message, m_model->revisionAt(row), viewportWidth()));
}

bool MessageDelegate::heightChanged(int row) const
{
    // Lays the row out if needed, so this can be slow. A height never reported reads as -1 and
    // counts as changed.
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    return m_reportedHeights.value(m_model->messageAt(row).id, -1) != layout.size.height();
}

// No value means the area is not known, and an empty region means nothing needs drawing. A region
// in the row's own coordinates holds what differs from the layout before.
std::optional<QRegion> MessageDelegate::changedArea(int row) const
{
    const QString &id = m_model->messageAt(row).id;
    const auto last = m_lastLayouts.constFind(id);
    if (last == m_lastLayouts.cend() || !last->current)
        return std::nullopt;
    if (last->revision != m_model->revisionAt(row))
        return m_deferred.contains(id) ? std::optional<QRegion>(QRegion()) : std::nullopt; // still shows the last one
    return last->changed;
}

void MessageDelegate::scheduleSizeCheck(int row) const
{
    // Stored by id, because rows may be added or removed before the timer fires.
    m_sizeChecks.insert(m_model->messageAt(row).id);
    m_sizeCheckTimer->start();
}

void MessageDelegate::flushSizeChecks()
{
    const QSet<QString> ids = std::exchange(m_sizeChecks, {});
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row >= 0)
            Q_EMIT sizeHintChanged(m_model->index(row));
    }
}

void MessageDelegate::invalidate(const QString &messageId)
{
    // Drops the kept pieces too, so the next layout builds the whole message anew.
    dropLayouts(messageId, true);
}

void MessageDelegate::dropLayouts(const QString &messageId, bool pieces)
{
    // The record itself stays: its height is still the best answer for sizeHint() until the row is
    // laid out again.
    if (auto it = m_lastLayouts.find(messageId); it != m_lastLayouts.end())
        it->current = false;
    // Keys start with the id; drop every width and revision of it.
    const QString prefix = messageId + QLatin1Char('|');
    // keys() returns a copy, so entries can be removed while going through it. The bar in the
    // prefix keeps "a1" from matching the entries of "a12".
    const QList<QString> keys = m_cache.keys();
    for (const QString &key : keys) {
        if (key.startsWith(prefix))
            m_cache.remove(key);
    }
    // With pieces false the finished pieces stay, and a text that goes on growing builds just its
    // open end.
    const QList<QString> pieceKeys = pieces ? m_pieces.keys() : QList<QString>();
    for (const QString &key : pieceKeys) {
        if (key.startsWith(prefix))
            m_pieces.remove(key);
    }
    const int row = m_model->rowOfId(messageId);
    forgetRowHeight(row);
    // An id the model does not know has its entries removed above, but there is no row to measure
    // or draw.
    if (row >= 0) {
        m_sizeChecks.insert(messageId);
        m_sizeCheckTimer->start();
        Q_EMIT repaintNeeded(row); // drawn again and measured before its frame
    }
}

void MessageDelegate::invalidateAll()
{
    m_cache.clear();
    m_pieces.clear();
    // Makes all row records stale in one step without going through them.
    ++m_heightEpoch;
    // The old heights are kept as a fallback; clearing them would send the rows back to estimates
    // and make the scroll position jump.
    for (LastLayout &h : m_lastLayouts)
        h.current = false;
    // The view measures every row again (once, before its next frame).
    Q_EMIT allSizesChanged();
    // A row of -1 stands for all rows.
    Q_EMIT repaintNeeded(-1);
}

void MessageDelegate::onFormulaReady()
{
    // Pieces are kept only once their formulas and pictures are drawn: the
    // finished pieces of a streaming answer stay.
    const QSet<QString> waiting = m_pendingMath;
    // Goes through a copy, since a signal sent by dropLayouts() can lead to a layout that changes
    // m_pendingMath.
    for (const QString &id : waiting)
        dropLayouts(id, false);
}

void MessageDelegate::onImagesReady(const QList<QUrl> &urls)
{
    QSet<QString> ids;
    // take() removes the address from the waiting list. Collecting the ids first drops a message
    // with several of these pictures just once.
    for (const QUrl &url : urls)
        ids.unite(m_pendingImages.take(url.toString()));
    for (const QString &id : std::as_const(ids))
        dropLayouts(id, false);
}

// Splits a message into markdown and cards for makeLayout(). An empty plan means that makeLayout()
// draws the body another way or that there is none: user prompts, tool texts with the call marker,
// and empty texts.
QList<BodyPart> MessageDelegate::planBody(const ChatMessage &message) const
{
    QList<BodyPart> parts;
    const QString &text = message.content;
    switch (message.type) {
    case MessageType::image:
    case MessageType::file:
    case MessageType::audio:
    case MessageType::video:
        parts.append(BodyPart::cardOf(MessageCardKind::AttachmentMessage));
        return parts;
    case MessageType::text:
    case MessageType::download:
        break;
    }
    if (text.isEmpty() || (message.role == ChatRole::tool && text.contains(kCalledTool)))
        return parts;
    if (message.role == ChatRole::user)
        return parts; // the prompt body is drawn as plain text, not planned

    // Example: "Found 2", then the marker, then the lines a.txt, b.txt and a closing code fence
    // give the markdown "Found 2" and a card with a.txt and b.txt. Blank lines and fences are left
    // out.
    const qsizetype marker = text.indexOf(kFileListMarker);
    if (marker >= 0) {
        const QString lead = text.left(marker).trimmed();
        QStringList files;
        for (const QString &line : text.mid(marker + kFileListMarker.size()).trimmed().split(QLatin1Char('\n'))) {
            const QString path = line.trimmed();
            if (!path.isEmpty() && !path.startsWith(QLatin1String("```")))
                files.append(path);
        }
        if (!lead.isEmpty())
            parts.append(BodyPart::markdown(lead));
        parts.append(BodyPart::cardOf(MessageCardKind::FileList, files));
        return parts;
    }
    // The first splitter that returns a value wins, so their order matters; no value means the
    // text is not for it.
    for (const TextSplitter &split : m_cards.textSplitters()) {
        if (std::optional<QList<BodyPart>> split_parts = split(message))
            return *split_parts;
    }
    parts.append(BodyPart::markdown(text));
    return parts;
}

// Places the inner blocks from (0, 0) first, sizes the bubble to the widest of them, then moves
// them into it and adds the line with the time below. The order of the blocks is the order of
// painting, and blockAt() searches it backwards, so a background must be added before what lies on
// it.
MessageLayout MessageDelegate::makeLayout(const ChatMessage &message, int row, int width, bool live) const
{
    MessageLayout layout;
    QList<MessageLayoutBlock> &blocks = layout.blocks;
    const ChatColors &c = m_colors;
    const QFont baseFont = m_view ? m_view->font() : QFont();
    const QFont small = smallFont(baseFont);
    const bool narrow = width < NarrowBelow;
    const bool isUser = message.role == ChatRole::user;
    // The widest a bubble may be. On a view of 1000 pixels that is not narrow it is 750, and
    // contentWidth is that less the padding on both sides.
    const int maxBody = std::max(80, int(width * (narrow ? 0.95 : 0.75)));
    const int contentWidth = std::max(40, maxBody - 2 * Padding);
    const CardContext context = cardContext(message);
    const QString &text = message.content;

    auto avatarBlock = [&](AppIcons::Glyph glyph, const QColor &bg, const QColor &fg) {
        MessageLayoutBlock a;
        a.type = MessageLayoutBlock::Type::Avatar;
        a.glyph = glyph;
        a.background = bg;
        a.foreground = fg;
        a.rect = QRect(0, 0, AvatarSize, AvatarSize);
        return a;
    };
    auto cardBlock = [&](const MessageCard &card, int w) {
        MessageLayoutBlock b;
        b.type = MessageLayoutBlock::Type::Card;
        b.card = card;
        // The height of a card without a provider, which paint() draws as a dashed box with its
        // kind.
        int h = 48;
        if (MessageCardProvider *p = m_cards.provider(card.kind)) {
            h = p->heightForWidth(card, w, context);
            // layoutFor() compares this joined key with the cards' present state to see whether a
            // cached layout still holds.
            layout.stateKey += p->stateKey(card, context);
        }
        b.rect = QRect(0, 0, w, h);
        return b;
    };
    auto documentBlock = [&](std::shared_ptr<QTextDocument> doc, bool linksActive) {
        MessageLayoutBlock b;
        b.type = MessageLayoutBlock::Type::Document;
        b.document = std::move(doc);
        b.linksActive = linksActive;
        // One pixel more than the text uses, for rounding. At a content width of 600, a text 120
        // wide gives a block of 121, and the bubble can shrink to it.
        const int shown = std::min(contentWidth, docIdealWidth(*b.document) + 1);
        // The bubble shrinks to the text; centred lines (display formulas)
        // must centre in what is shown, not in the wider wrap width, where
        // they fell outside the bubble and were cut away.
        if (shown < contentWidth && hasCentredLines(*b.document))
            b.document->setTextWidth(shown);
        b.rect = QRect(0, 0, shown, docHeight(*b.document));
        return b;
    };
    auto markdownBlock = [&](const BodyPart &part, const QColor &color) {
        const QString source = part.linkify ? ChatContent::_autoLinkifyUrls(part.text) : part.text;
        BuiltDocument built
            = buildMarkdownDocument(source, styleFor(c, baseFont, color, contentWidth), m_math, m_images);
        // Counted per layout: with anything still pending, the message is laid out again when it
        // arrives.
        layout.pendingFormulas += built.pendingFormulas;
        layout.pendingImages += built.pendingImages;
        std::shared_ptr<QTextDocument> doc(built.document.release());
        keepGlyphs(*doc);
        doc->setTextWidth(contentWidth);
        return documentBlock(std::move(doc), part.linksActive);
    };
    // A long text still changing, in pieces: the finished ones are kept.
    auto markdownBlocks = [&](const BodyPart &part, const QColor &color) {
        QList<MessageLayoutBlock> out;
        // A text below two pieces, or one without a place to split, gives no ends and is built
        // whole.
        const QList<qsizetype> ends
            = live && part.text.size() >= 2 * PieceChars ? markdownPieceEnds(part.text, PieceChars) : QList<qsizetype>();
        if (ends.isEmpty()) {
            out.append(markdownBlock(part, color));
            return out;
        }
        m_madeInPieces = true;
        // All that changes a piece's look besides its text: width, colours, text colour and the
        // two link settings. The letters L or l and A or a stand for a setting being on or off.
        const QString look = QLatin1Char('|') + QString::number(contentWidth) + QLatin1Char('|')
            + QString::number(m_colorGeneration) + QLatin1Char('|') + QString::number(color.rgba(), 16)
            + QLatin1Char(part.linkify ? 'L' : 'l') + QLatin1Char(part.linksActive ? 'A' : 'a');
        qsizetype start = 0;
        for (qsizetype i = 0; i <= ends.size(); ++i) {
            // Ends at 2000 and 4100 in a text of 5000 give the pieces 0 to 2000, 2000 to 4100 and
            // 4100 to 5000. The last pass takes the open end, which still grows and is never kept.
            const qsizetype end = i < ends.size() ? ends[i] : part.text.size();
            const QStringView text = QStringView(part.text).mid(start, end - start);
            const bool finished = i < ends.size();
            const QString key = message.id + QLatin1Char('|') + QString::number(start) + look;
            const Piece *kept = finished ? m_pieces.object(key) : nullptr;
            // The key holds the start and not the text, so a text edited before its end must be
            // caught by comparing.
            if (kept && kept->text == text) {
                // Shares the kept document, which is what lets layoutFor() see that this part did
                // not change.
                out.append(kept->block);
            } else {
                BodyPart piece = part;
                piece.text = text.toString();
                // Comparing the counts before and after tells whether this piece alone left
                // something pending.
                const int pendingBefore = layout.pendingFormulas;
                const qsizetype imagesBefore = layout.pendingImages.size();
                out.append(markdownBlock(piece, color));
                // Pieces waiting for formulas or pictures are made again until they are drawn.
                if (finished && layout.pendingFormulas == pendingBefore && layout.pendingImages.size() == imagesBefore)
                    m_pieces.insert(key, new Piece { piece.text, out.last() }, 1);
            }
            start = end;
        }
        return out;
    };

    // Download messages: avatar and card in a row, no bubble.
    if (message.type == MessageType::download && text.startsWith(kDownloadMarker)) {
        int y = ItemMarginY;
        MessageLayoutBlock avatar = avatarBlock(AppIcons::Glyph::Download, c.blue, Qt::white);
        avatar.rect.moveTo(ItemMarginX, y);
        blocks.append(avatar);
        // The card takes the rest of the row, from beside the avatar to the right margin.
        const int cardX = ItemMarginX + AvatarSize + Gap;
        MessageLayoutBlock card = cardBlock(
            MessageCard { MessageCardKind::Download, text.mid(kDownloadMarker.size()) }, width - cardX - ItemMarginX);
        card.rect.moveTo(cardX, y);
        blocks.append(card);
        y = std::max(avatar.rect.bottom(), card.rect.bottom()) + 4;
        MessageLayoutBlock stamp = makeLabel(m_model->data(m_model->index(row), ChatMessageModel::TimestampTextRole).toString(),
                                             small, c.muted);
        stamp.rect.moveTo(cardX, y);
        blocks.append(stamp);
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get a height.
        layout.size = QSize(width, stamp.rect.bottom() + 1 + ItemMarginY);
        return layout;
    }

    // The bubble's inner blocks, laid out from (0, 0) within contentWidth.
    QList<MessageLayoutBlock> inner;
    int y = 0;
    int naturalWidth = 0;
    auto place = [&](MessageLayoutBlock block, Qt::Alignment align = Qt::AlignLeft, int gapAbove = 8) {
        // The first block gets no gap. y then moves on by the block's height and so always stands
        // at the foot of what is placed.
        if (!inner.isEmpty())
            y += gapAbove;
        int x = 0;
        if (align & Qt::AlignRight)
            x = contentWidth - block.rect.width();
        block.rect.moveTo(x, y);
        y += block.rect.height();
        // A right-aligned block needs the full width to be aligned to, so it widens the bubble to
        // contentWidth.
        naturalWidth = std::max(naturalWidth, align & Qt::AlignRight ? contentWidth : block.rect.width());
        inner.append(block);
    };
    auto placeFullWidth = [&](MessageLayoutBlock block, int gapAbove = 8) {
        naturalWidth = contentWidth;
        place(std::move(block), Qt::AlignLeft, gapAbove);
    };

    const bool toolWithResult = message.role == ChatRole::tool && message.toolResult.has_value();
    // A prompt sent with a skill gets the lighter container colours and a border, and below its
    // text a label with the skill's name.
    const bool skillChip = isUser && message.skillName && !message.skillName->trimmed().isEmpty();
    QColor bubbleColor = c.surfaceHighest;
    QColor bubbleBorder;
    QColor textColor = c.onSurfaceVariant;
    if (isUser) {
        bubbleColor = skillChip ? c.primaryContainer : c.primary;
        bubbleBorder = skillChip ? c.primary : QColor();
        textColor = skillChip ? c.onPrimaryContainer : c.onPrimary;
    }

    auto toolCallHeader = [&]() {
        // The header strip: icon, text (one line form or full), expand glyph.
        const bool multi = ChatContent::_hasMultipleLines(text);
        const bool expanded = multi && m_viewState.value(message.id, kToolCallExpanded, false).toBool();
        QFont headerFont = baseFont;
        headerFont.setPixelSize(14);
        headerFont.setWeight(QFont::Medium);
        const int iconSize = 20;
        // What is left beside the icons: at a content width of 600 it is 600 - 16 - 20 - 8 = 556,
        // and with the expand glyph 24 less, 532.
        const int textWidth = contentWidth - 2 * 8 - iconSize - 8 - (multi ? iconSize + 4 : 0);
        MessageLayoutBlock box;
        box.type = MessageLayoutBlock::Type::Box;
        box.background = tint(c.tertiary, 0.18);
        box.radius = 8;
        box.action = multi ? ToggleHeaderAction : QString();
        // The box must be painted first but its height is known last. It goes in without a
        // rectangle and is found again by index, as appending may move the list's elements.
        const int boxIndex = int(inner.size());
        if (!inner.isEmpty())
            y += 8;
        const int top = y;
        inner.append(box);
        MessageLayoutBlock icon = makeLabel(QString(), headerFont, c.tertiary.darker(c.dark ? 70 : 130),
                                            AppIcons::Glyph::BuildCircle);
        icon.rect = QRect(8, top + 8, iconSize, iconSize);
        inner.append(icon);
        // Collapsed, the text is put on one line and clamped to 3 lines as wrapped; expanded, it
        // is shown in full in the fixed font.
        std::shared_ptr<QTextDocument> doc = expanded ? plainDoc(text, monoFont(baseFont), textWidth, true)
                                                      : clampedDoc(ChatContent::_singleLineContent(text), headerFont,
                                                                   textWidth, 3);
        MessageLayoutBlock body = documentBlock(doc, false);
        body.action = box.action; // a click on the text is a click on the header
        // Replaces the width shrunk to the text, so the whole strip between the icons takes the
        // click.
        body.rect = QRect(8 + iconSize + 8, top + 8, textWidth, docHeight(*doc));
        inner.append(body);
        int bottom = body.rect.bottom() + 1;
        if (multi) {
            MessageLayoutBlock more = makeLabel(QString(), headerFont, c.onSurfaceVariant,
                                                expanded ? AppIcons::Glyph::ExpandLess : AppIcons::Glyph::ExpandMore);
            more.rect = QRect(contentWidth - 8 - iconSize, top + 8, iconSize, iconSize);
            inner.append(more);
            if (!expanded) {
                QFont hintFont = smallFont(baseFont, 0.8);
                hintFont.setItalic(true);
                MessageLayoutBlock hint = makeLabel(QStringLiteral("Tap to expand \u2022 Long press for dialog"),
                                                    hintFont, c.muted);
                hint.rect.moveTo(body.rect.left(), bottom + 2);
                inner.append(hint);
                bottom = hint.rect.bottom() + 1;
            }
        }
        // Now that the foot of the text or the hint is known, the box gets its height with 8
        // pixels below.
        inner[boxIndex].rect = QRect(0, top, contentWidth, bottom + 8 - top);
        y = bottom + 8;
        naturalWidth = contentWidth;
    };

    if (toolWithResult) {
        bubbleColor = tint(c.tertiary, 0.10);
        bubbleBorder = tint(c.tertiary, 0.6);
        toolCallHeader();
        placeFullWidth(cardBlock(MessageCard { MessageCardKind::ToolResult, {} }, contentWidth));
    } else {
        // Body.
        if (isUser && !text.isEmpty() && message.type == MessageType::text) {
            const ChatContent::PromptPreview preview = ChatContent::userPromptPreview(text);
            QFont promptFont = baseFont;
            if (skillChip)
                promptFont.setWeight(QFont::Medium);
            if (!preview.truncated) {
                place(documentBlock(plainDoc(text, promptFont, contentWidth, false), false));
            } else {
                // The width of a button with a lone glyph, as makeButton() works it out. The text
                // wraps that much earlier, so the button on its right does not cover it.
                const int magnifier = QFontMetrics(promptFont).height() + 8;
                auto doc = plainDoc(preview.text + QStringLiteral("..."), promptFont, contentWidth - magnifier - 4, false);
                MessageLayoutBlock body = documentBlock(doc, false);
                place(body);
                MessageLayoutBlock button = makeButton(ShowPromptAction, QString(), AppIcons::Glyph::Search, promptFont,
                                                       tint(textColor, 0.15), textColor,
                                                       QStringLiteral("View Full Prompt (%1 chars)").arg(text.size()));
                // Put beside the text already placed, so it is added directly and y does not move
                // on.
                button.rect.moveTo(contentWidth - button.rect.width(), inner.last().rect.top());
                inner.append(button);
                naturalWidth = contentWidth;
                QFont chipFont = smallFont(baseFont, 0.8);
                chipFont.setItalic(true);
                MessageLayoutBlock chip = makeButton(
                    ShowPromptAction,
                    QStringLiteral("... remaining %1 chars are hidden (tap magnifier to view full prompt)")
                        .arg(preview.hiddenChars),
                    AppIcons::Glyph::OpenInFull, chipFont, tint(textColor, 0.12), textColor);
                // The label may be wider than the bubble; paint() then shortens it with an
                // ellipsis.
                chip.rect.setWidth(std::min(chip.rect.width(), contentWidth));
                place(chip);
            }
        } else {
            const QList<BodyPart> parts = planBody(message);
            // The full-screen button is offered when the body is the message's text in one piece,
            // not when cards or splitters took part of it.
            const bool plainMarkdown = parts.size() == 1 && parts.first().kind == BodyPart::Kind::Markdown
                && parts.first().text == text;
            if (plainMarkdown && ChatContent::needsFullScreenButton(text)) {
                place(makeButton(FullScreenAction, QString(), AppIcons::Glyph::Search, baseFont,
                                 tint(textColor, 0.12), textColor, QStringLiteral("View full screen")),
                      Qt::AlignRight);
            }
            for (const BodyPart &part : parts) {
                if (part.kind == BodyPart::Kind::Markdown) {
                    // Pieces of one text follow each other as its paragraphs
                    // do in the whole text, so it does not move when laid out
                    // whole again.
                    const QTextDocument *previous = nullptr;
                    for (MessageLayoutBlock &block : markdownBlocks(part, textColor)) {
                        // Taken before the block is moved; the document lives on in inner, so the
                        // pointer stays valid for the next pass.
                        const QTextDocument *document = block.document.get();
                        if (!previous) {
                            place(std::move(block));
                        } else {
                            // The larger of the two margins, not their sum: 12 below one piece and
                            // 8 above the next leave 12.
                            const qreal gap = std::max(previous->lastBlock().blockFormat().bottomMargin(),
                                                       document->begin().blockFormat().topMargin());
                            place(std::move(block), Qt::AlignLeft, qRound(gap));
                        }
                        previous = document;
                    }
                }
                else
                    placeFullWidth(cardBlock(part.card, contentWidth));
            }
        }
        // Skill chip.
        if (skillChip) {
            QFont chipFont = smallFont(baseFont);
            chipFont.setWeight(QFont::DemiBold);
            place(makeLabel(QStringLiteral("Skill: ") + *message.skillName, chipFont, c.primary,
                            AppIcons::Glyph::Psychology),
                  Qt::AlignLeft, 6);
        }
        // Reset button.
        if (message.actionType == QLatin1String("reset")) {
            QFont buttonFont = baseFont;
            buttonFont.setWeight(QFont::DemiBold);
            place(makeButton(ResetAction, QStringLiteral("Reset Conversation"), AppIcons::Glyph::Refresh, buttonFont,
                             c.orange, Qt::white));
        }
        // Tool sections.
        if (message.toolResult) {
            // Reached by messages of other roles; a tool message with a result was handled in the
            // first branch.
            placeFullWidth(cardBlock(MessageCard { MessageCardKind::ToolResult, {} }, contentWidth));
        } else if (message.role == ChatRole::tool && text.contains(kCalledTool)) {
            // planBody() returned nothing for this text, so the panel is all that shows it: a
            // header button, and the raw text below it when expanded.
            const bool incomplete = ChatContent::toolResultLooksIncomplete(text);
            const bool expanded = m_viewState.value(message.id, kToolPanelExpanded, false).toBool();
            const QColor accent = incomplete ? c.orange : c.blue;
            QFont titleFont = baseFont;
            titleFont.setBold(true);
            MessageLayoutBlock header = makeButton(
                TogglePanelAction,
                incomplete ? QStringLiteral("Tool Call (Incomplete Results)") : QStringLiteral("Tool Calls & Results"),
                incomplete ? AppIcons::Glyph::Warning : AppIcons::Glyph::Build, titleFont, tint(accent, 0.14), accent);
            // Stretched over the whole width with flatter corners, so it reads as a header.
            // paint() adds the expand glyph at its right end by the action.
            header.rect.setWidth(contentWidth);
            header.radius = 8;
            header.border = tint(accent, 0.5);
            placeFullWidth(header);
            if (expanded) {
                if (incomplete) {
                    QFont noteFont = smallFont(baseFont, 0.9);
                    noteFont.setItalic(true);
                    auto note = plainDoc(QStringLiteral("\u26A0\uFE0F Tool results appear to be incomplete or truncated. "
                                                        "Only LLM summary is shown."),
                                         noteFont, contentWidth, false);
                    MessageLayoutBlock noteBlock = documentBlock(note, false);
                    noteBlock.foreground = c.orange;
                    place(noteBlock, Qt::AlignLeft, 6);
                }
                MessageLayoutBlock box;
                box.type = MessageLayoutBlock::Type::Box;
                box.background = c.codeBackground;
                box.radius = 6;
                // The same order as in the header strip: the box first without a size, then the
                // text, then the size by index.
                const int boxIndex = int(inner.size());
                y += 6;
                const int top = y;
                inner.append(box);
                auto doc = plainDoc(text, monoFont(baseFont), contentWidth - 16, true, !m_enableHorizontalScrolling);
                MessageLayoutBlock body = documentBlock(doc, false);
                // Without wrapping the text keeps its lines; the box clips what is wider.
                body.rect = QRect(8, top + 8, contentWidth - 16, docHeight(*doc));
                inner.append(body);
                inner[boxIndex].rect = QRect(0, top, contentWidth, body.rect.height() + 16);
                y = top + body.rect.height() + 16;
                naturalWidth = contentWidth;
            }
        } else if (message.role == ChatRole::tool) {
            // A tool message with neither a result nor the call marker in its text gets this note.
            QFont noteFont = baseFont;
            noteFont.setItalic(true);
            MessageLayoutBlock box;
            box.type = MessageLayoutBlock::Type::Box;
            box.background = tint(c.orange, 0.14);
            box.border = tint(c.orange, 0.5);
            box.radius = 8;
            const int boxIndex = int(inner.size());
            if (!inner.isEmpty())
                y += 8;
            const int top = y;
            inner.append(box);
            MessageLayoutBlock label = makeLabel(QStringLiteral("Tool called but no result data available"), noteFont,
                                                 c.orange.darker(c.dark ? 60 : 140), AppIcons::Glyph::Info);
            label.rect.moveTo(10, top + 8);
            inner.append(label);
            // The box fits the label with 10 pixels on each side, but goes no wider than the
            // content.
            inner[boxIndex].rect = QRect(0, top, std::min(contentWidth, label.rect.width() + 20), label.rect.height() + 16);
            y = top + label.rect.height() + 16;
            naturalWidth = std::max(naturalWidth, inner[boxIndex].rect.width());
        }
    }

    // Place the bubble, avatar, and timestamp line.
    const int bubbleWidth = std::min(maxBody, std::max(naturalWidth, 24) + 2 * Padding);
    const int bubbleHeight = std::max(y, 8) + 2 * Padding;
    int top = ItemMarginY;
    MessageLayoutBlock avatar = isUser ? avatarBlock(AppIcons::Glyph::Person, c.primary, c.onPrimary)
        : message.role == ChatRole::tool ? avatarBlock(AppIcons::Glyph::Build, c.tertiary, c.onTertiary)
                                         : avatarBlock(AppIcons::Glyph::Robot, c.secondary, c.onSecondary);
    int bubbleX;
    if (narrow) {
        // Narrow views put the avatar on a line of its own, which leaves the bubble the full width
        // between the margins; wide views put it beside the bubble. The user's side is the right
        // one in both.
        avatar.rect.moveTo(isUser ? width - ItemMarginX - AvatarSize : ItemMarginX, top);
        top += AvatarSize + 4;
        bubbleX = isUser ? width - ItemMarginX - bubbleWidth : ItemMarginX;
    } else {
        avatar.rect.moveTo(isUser ? width - ItemMarginX - AvatarSize : ItemMarginX, top);
        bubbleX = isUser ? width - ItemMarginX - AvatarSize - Gap - bubbleWidth : ItemMarginX + AvatarSize + Gap;
    }
    blocks.append(avatar);
    MessageLayoutBlock bubble;
    bubble.type = MessageLayoutBlock::Type::Bubble;
    bubble.rect = QRect(bubbleX, top, bubbleWidth, bubbleHeight);
    bubble.background = bubbleColor;
    bubble.border = bubbleBorder;
    bubble.radius = BubbleRadius;
    bubble.foreground = textColor;
    blocks.append(bubble);
    // Avatar and bubble are already in the row's coordinates; the blocks from here on are still
    // relative to the bubble's content and are moved below.
    const int innerStart = int(blocks.size());
    blocks.append(inner);
    offset(blocks, innerStart, QPoint(bubbleX + Padding, top + Padding));
    // Right-aligned inner blocks follow the bubble's real width.
    const int shrink = (maxBody - 2 * Padding) - (bubbleWidth - 2 * Padding);
    // A block that reaches past the inner right edge moves back by the excess, at most by shrink.
    // With the edge at 500, a block ending at 520 and a shrink of 50, it moves 20 to the left.
    for (int i = innerStart; i < blocks.size(); ++i) {
        MessageLayoutBlock &b = blocks[i];
        if (b.rect.right() > bubbleX + bubbleWidth - Padding && shrink > 0)
            b.rect.translate(-std::min(shrink, b.rect.right() - (bubbleX + bubbleWidth - Padding)), 0);
    }

    int lineY = bubble.rect.bottom() + 4;
    MessageLayoutBlock stamp = makeLabel(m_model->data(m_model->index(row), ChatMessageModel::TimestampTextRole).toString(),
                                         small, c.muted);
    MessageLayoutBlock copy = makeButton(CopyAction, QString(), AppIcons::Glyph::Copy, small, Qt::transparent, c.muted,
                                         QStringLiteral("Copy message"));
    const int lineHeight = std::max(stamp.rect.height(), copy.rect.height());
    if (isUser) {
        // Mirrored by side: for the user the copy button ends at the bubble's right edge with the
        // time to its left, for others the time starts at the left edge and the button follows.
        copy.rect.moveTo(bubble.rect.right() + 1 - copy.rect.width(), lineY);
        stamp.rect.moveTo(copy.rect.left() - 4 - stamp.rect.width(), lineY + (lineHeight - stamp.rect.height()) / 2);
    } else {
        stamp.rect.moveTo(bubble.rect.left(), lineY + (lineHeight - stamp.rect.height()) / 2);
        copy.rect.moveTo(stamp.rect.right() + 4, lineY);
    }
    blocks.append(stamp);
    blocks.append(copy);
    // The height counts the margin below as well, so neighbouring rows need no spacing of their
    // own.
    layout.size = QSize(width, lineY + lineHeight + ItemMarginY);
    return layout;
}

void MessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int row = index.row();
    const int width = viewportWidth();
    const MessageLayout &layout = layoutFor(row, width);
    const ChatMessage &message = m_model->messageAt(row);
    // The view gave this row a height that does not fit the layout. It is told after this paint,
    // by the timer, and not in the middle of it.
    if (m_reportedHeights.value(message.id, -1) != layout.size.height())
        scheduleSizeCheck(row);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(option.rect.topLeft());
    // The row may still have its former height, so a taller layout must not draw over the next
    // row.
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    const CardContext context = cardContext(message);
    // Takes the bubble's text colour when the loop reaches the bubble. The bubble comes before its
    // inner blocks, so their documents without a colour of their own find it set.
    QColor bubbleText = m_colors.onSurfaceVariant;
    for (int i = 0; i < layout.blocks.size(); ++i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        switch (b.type) {
        case MessageLayoutBlock::Type::Avatar:
            painter->setPen(Qt::NoPen);
            painter->setBrush(b.background);
            painter->drawEllipse(b.rect);
            if (b.glyph)
                AppIcons::paint(painter, QRectF(b.rect).adjusted(7, 7, -7, -7), *b.glyph, b.foreground);
            break;
        case MessageLayoutBlock::Type::Bubble:
        case MessageLayoutBlock::Type::Box:
            drawRounded(painter, b.rect, b.radius, b.background, b.border);
            if (b.type == MessageLayoutBlock::Type::Bubble)
                bubbleText = b.foreground;
            break;
        case MessageLayoutBlock::Type::Document: {
            // Only the lines inside the viewport: most of a long answer is
            // scrolled out of view while it streams. (An empty clip would
            // mean no clip to the document's layout: it would go through
            // all its lines.)
            QRect visible(0, 0, b.rect.width(), b.rect.height());
            if (m_view) {
                // The area to draw, brought into the document's own coordinates. With the row at y
                // = -300, the block 40 below its top and a viewport of 600, the visible part runs
                // from 260 to 860, cut to the block's height.
                const QRect area = m_paintArea.isValid() ? m_paintArea : m_view->viewport()->rect();
                visible &= area.translated(-option.rect.topLeft() - b.rect.topLeft());
            }
            if (visible.isEmpty())
                break;
            painter->save();
            painter->translate(b.rect.topLeft());
            QAbstractTextDocumentLayout::PaintContext ctx;
            ctx.palette = option.palette;
            ctx.palette.setColor(QPalette::Text, b.foreground.isValid() ? b.foreground : bubbleText);
            ctx.clip = QRectF(visible);
            // A selection is known by message id and block index; anchor and position are equal
            // while nothing is selected yet.
            if (m_selection.messageId == message.id && m_selection.block == i
                && m_selection.anchor != m_selection.position) {
                QAbstractTextDocumentLayout::Selection sel;
                sel.cursor = QTextCursor(b.document.get());
                // The first call sets both ends; the second, with KeepAnchor, moves one of them,
                // which also allows a selection made backwards.
                sel.cursor.setPosition(m_selection.anchor);
                sel.cursor.setPosition(m_selection.position, QTextCursor::KeepAnchor);
                sel.format.setBackground(option.palette.color(QPalette::Highlight));
                sel.format.setForeground(option.palette.color(QPalette::HighlightedText));
                ctx.selections.append(sel);
            }
            // Intersected, so the clip to the row set above still holds.
            painter->setClipRect(ctx.clip, Qt::IntersectClip);
            b.document->documentLayout()->draw(painter, ctx);
            paintQuoteBars(painter, b.document.get(), ctx.clip, m_colors.outline);
            painter->restore();
            break;
        }
        case MessageLayoutBlock::Type::Card:
            if (MessageCardProvider *p = m_cards.provider(b.card.kind)) {
                // Providers may change pen, clip or transform; restoring keeps that from the
                // blocks that follow.
                painter->save();
                p->paint(painter, b.rect, b.card, context);
                painter->restore();
            } else {
                painter->setPen(QPen(m_colors.outline, 1, Qt::DashLine));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
                painter->setPen(m_colors.muted);
                painter->drawText(b.rect.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                  QStringLiteral("[%1]").arg(b.card.kind));
            }
            break;
        case MessageLayoutBlock::Type::Button: {
            painter->setPen(b.border.isValid() ? QPen(b.border, 1) : Qt::NoPen);
            painter->setBrush(b.background);
            painter->drawRoundedRect(QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5), b.radius, b.radius);
            painter->setFont(b.font);
            painter->setPen(b.foreground);
            const QFontMetrics fm(b.font);
            // Half of the padding that makeButton() added: 4 beside a lone glyph, 10 beside a
            // text.
            int x = b.rect.left() + (b.text.isEmpty() ? 4 : 10);
            if (b.glyph) {
                const int s = fm.height();
                AppIcons::paint(painter, QRectF(x, b.rect.center().y() - s / 2.0, s, s), *b.glyph, b.foreground);
                x += s + 6;
            }
            if (!b.text.isEmpty())
                painter->drawText(QRect(x, b.rect.top(), b.rect.right() - x - 6, b.rect.height()),
                                  Qt::AlignVCenter | Qt::AlignLeft,
                                  fm.elidedText(b.text, Qt::ElideRight, b.rect.right() - x - 6));
            // Read from the view state and not from the block; the toggle drops the layout, so
            // both change in the same paint.
            if (b.action == TogglePanelAction) {
                const bool expanded = m_viewState.value(message.id, kToolPanelExpanded, false).toBool();
                const int s = fm.height();
                AppIcons::paint(painter, QRectF(b.rect.right() - s - 8, b.rect.center().y() - s / 2.0, s, s),
                                expanded ? AppIcons::Glyph::ExpandLess : AppIcons::Glyph::ExpandMore, b.foreground);
            }
            break;
        }
        case MessageLayoutBlock::Type::Label: {
            painter->setFont(b.font);
            painter->setPen(b.foreground);
            int x = b.rect.left();
            const QFontMetrics fm(b.font);
            if (b.glyph) {
                // The glyph fits the smaller of the font's height and the rectangle, since the
                // tool header gives its icons a fixed square.
                const int s = std::min(b.rect.height(), fm.height());
                AppIcons::paint(painter, QRectF(x, b.rect.top() + (b.rect.height() - s) / 2.0, s, s), *b.glyph,
                                b.foreground);
                x += s + 4;
            }
            if (!b.text.isEmpty())
                painter->drawText(QRect(x, b.rect.top(), b.rect.right() - x + 1, b.rect.height()),
                                  Qt::AlignVCenter | Qt::AlignLeft, b.text);
            break;
        }
        }
    }
    painter->restore();
}

const MessageLayoutBlock *MessageDelegate::blockAt(const MessageLayout &layout, const QPoint &pos, int *indexOut) const
{
    // Topmost first: later blocks are drawn over earlier ones.
    for (int i = int(layout.blocks.size()) - 1; i >= 0; --i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        if (!b.rect.contains(pos))
            continue;
        // Backgrounds and plain labels take no clicks, so the search goes on to what lies beneath
        // them. A box with an action does count, which makes the free area of the tool header
        // clickable.
        if (b.type == MessageLayoutBlock::Type::Bubble || b.type == MessageLayoutBlock::Type::Avatar
            || (b.type == MessageLayoutBlock::Type::Label && b.action.isEmpty())
            || (b.type == MessageLayoutBlock::Type::Box && b.action.isEmpty()))
            continue;
        if (indexOut)
            *indexOut = i;
        return &b;
    }
    return nullptr;
}

// Turns presses and releases into selections, links and actions. A press records where it began,
// and the release acts if it ends on the same block of the same message. Moves are handled by
// dragTo().
bool MessageDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    Q_UNUSED(model)
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove
        && type != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const int row = index.row();
    // A copy and not a reference, because a handler of actionTriggered() may change the model
    // while the message is still in use.
    const ChatMessage message = m_model->messageAt(row);
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    const QPoint local = mouse->position().toPoint() - option.rect.topLeft();
    int blockIndex = -1;
    const MessageLayoutBlock *block = blockAt(layout, local, &blockIndex);

    // Cards get the mouse events before the rest, moves and double clicks included, with their
    // rectangle in the view's coordinates.
    if (block && block->type == MessageLayoutBlock::Type::Card) {
        if (MessageCardProvider *p = m_cards.provider(block->card.kind)) {
            QRect rect = block->rect.translated(option.rect.topLeft());
            return p->mouseEvent(mouse, rect, block->card, cardContext(message));
        }
        return false;
    }

    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        m_pressedMessageId = message.id;
        m_pressedBlock = blockIndex;
        m_pressedLink.clear();
        m_pressTimer.start();
        const bool hadSelection = hasSelection();
        m_selection = {};
        if (block && block->type == MessageLayoutBlock::Type::Document) {
            const QPointF inDoc = local - block->rect.topLeft();
            const int pos = block->document->documentLayout()->hitTest(inDoc, Qt::FuzzyHit);
            // Starts empty, with both ends at the character nearest to the press. hitTest() may
            // give -1, which becomes 0.
            m_selection = Selection { message.id, blockIndex, std::max(0, pos), std::max(0, pos) };
            m_dragging = true;
            if (block->linksActive)
                m_pressedLink = block->document->documentLayout()->anchorAt(inDoc);
        }
        // The old selection may be in another row, so all rows are drawn again.
        if (hadSelection)
            Q_EMIT repaintNeeded(-1);
        return block != nullptr;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        m_dragging = false;
        // Releasing on another block or message cancels the click.
        const bool sameBlock = m_pressedMessageId == message.id && m_pressedBlock == blockIndex && block;
        const qint64 held = m_pressTimer.isValid() ? m_pressTimer.elapsed() : 0;
        m_pressedMessageId.clear();
        if (!sameBlock)
            return false;
        if (block->type == MessageLayoutBlock::Type::Document) {
            // A drag that selected text is not a click, so it opens no link and runs no action.
            if (hasSelection())
                return true;
            if (!m_pressedLink.isEmpty()) {
                const QPointF inDoc = local - block->rect.topLeft();
                // The link must be the same under the press and the release; sliding off it
                // cancels it.
                if (block->document->documentLayout()->anchorAt(inDoc) == m_pressedLink)
                    Q_EMIT linkActivated(QUrl(m_pressedLink));
                return true;
            }
            if (block->action.isEmpty())
                return true;
        }
        // Copied, because invalidate() below deletes the layout that block points into.
        const QString action = block->action;
        if (action.isEmpty())
            return false;
        if (action == ToggleHeaderAction) {
            // Measured at the release: the dialog opens when the button is let go after
            // LongPressMs, not while it is still held.
            if (held >= LongPressMs) {
                Q_EMIT actionTriggered(ToolCallDialogAction, message);
            } else {
                m_viewState.setValue(message.id, kToolCallExpanded,
                                     !m_viewState.value(message.id, kToolCallExpanded, false).toBool());
                invalidate(message.id);
            }
            return true;
        }
        if (action == TogglePanelAction) {
            m_viewState.setValue(message.id, kToolPanelExpanded,
                                 !m_viewState.value(message.id, kToolPanelExpanded, false).toBool());
            invalidate(message.id);
            return true;
        }
        // Actions the delegate does not handle itself go out with the message for others to carry
        // out.
        Q_EMIT actionTriggered(action, message);
        return true;
    }
    return false;
}

// Follows the message where the drag began, not the row under the mouse, so the pointer may leave
// the row. FuzzyHit then gives the nearest position in the text.
void MessageDelegate::dragTo(const QPoint &viewportPos)
{
    if (!m_dragging || m_selection.messageId.isEmpty() || !m_view)
        return;
    const int row = m_model->rowOfId(m_selection.messageId);
    if (row < 0)
        return;
    const QRect itemRect = m_view->visualRect(m_model->index(row));
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    // The message may have been laid out anew since the press, so the index is checked and the
    // block must still hold a document.
    if (m_selection.block < 0 || m_selection.block >= layout.blocks.size())
        return;
    const MessageLayoutBlock &b = layout.blocks[m_selection.block];
    if (!b.document)
        return;
    const QPointF inDoc = QPointF(viewportPos - itemRect.topLeft() - b.rect.topLeft());
    const int pos = b.document->documentLayout()->hitTest(inDoc, Qt::FuzzyHit);
    // Drawn again just when the end really moved to another character.
    if (pos >= 0 && pos != m_selection.position) {
        m_selection.position = pos;
        Q_EMIT repaintNeeded(row);
    }
}

bool MessageDelegate::hasSelection() const
{
    return !m_selection.messageId.isEmpty() && m_selection.anchor != m_selection.position;
}

void MessageDelegate::clearSelection()
{
    m_selection = {};
    m_dragging = false;
    Q_EMIT repaintNeeded(-1);
}

QString MessageDelegate::selectedText() const
{
    if (!hasSelection())
        return {};
    // The selection holds no text, so it is read from the present layout; a message or block that
    // is gone gives an empty text.
    const int row = m_model->rowOfId(m_selection.messageId);
    if (row < 0)
        return {};
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    if (m_selection.block < 0 || m_selection.block >= layout.blocks.size()
        || !layout.blocks[m_selection.block].document)
        return {};
    QTextCursor cursor(layout.blocks[m_selection.block].document.get());
    cursor.setPosition(m_selection.anchor);
    cursor.setPosition(m_selection.position, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    // Qt's selected text has Unicode separators for paragraphs and line breaks; the copy gets
    // plain line feeds and ordinary spaces.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

bool MessageDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const int row = index.row();
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    const QPoint local = event->pos() - option.rect.topLeft();
    int blockIndex = -1;
    const MessageLayoutBlock *block = blockAt(layout, local, &blockIndex);
    QString tip;
    if (block) {
        // On a document with active links the tip is the address under the mouse; cards are asked
        // for theirs, and other blocks carry their own.
        if (block->type == MessageLayoutBlock::Type::Document && block->linksActive)
            tip = block->document->documentLayout()->anchorAt(local - block->rect.topLeft());
        else if (block->type == MessageLayoutBlock::Type::Card) {
            if (MessageCardProvider *p = m_cards.provider(block->card.kind))
                tip = p->toolTip(event->pos(), block->rect.translated(option.rect.topLeft()), block->card,
                                 cardContext(m_model->messageAt(row)));
        } else {
            tip = block->toolTip;
        }
    }
    if (tip.isEmpty()) {
        // Without this the tip of the block the mouse came from could stay on screen.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}
