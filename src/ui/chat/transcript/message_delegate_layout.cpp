/*
 * Turns one message into a list of placed blocks: avatar, bubble, texts, cards, buttons and the
 * timestamp line. makeLayout() runs its steps over one shared Bubble, and their order matters: the
 * body steps stack inner blocks downwards from (0, 0) while y and naturalWidth grow, then the
 * frame step sizes the bubble from these two and moves the blocks to row coordinates, and the
 * footer goes below it. Long markdown is cut into pieces whose documents the cache keeps, so a
 * layout may come back with some pieces still pending.
 */
#include "ui/chat/transcript/message_delegate.h"

#include "content/links.h"
#include "content/message_text.h"
#include "richtext/markdown_document.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate_internal.h"
#include "ui/chat/transcript/message_layout_blocks.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextLayout>

using namespace message_delegate_internal;
using namespace message_layout_blocks;

namespace {

// Splits tool messages without a result in two: with this text the message gets the panel of
// layoutToolSections() and no planned body, without it a note that there is no result.
const QString kCalledTool = QStringLiteral("Called tool:");
const QString kDownloadMarker = QStringLiteral("download_progress:");
const QString kFileListMarker = QStringLiteral("filelist://");

// The space between two pieces of one text, as between its paragraphs
// (half a line beside a piece not made yet).
int pieceGap(const QTextDocument *previous, const QTextDocument *document, const QFont &font)
{
    // The larger of the two margins counts, not their sum, as between paragraphs inside one
    // document: a bottom margin of 8 followed by a top margin of 12 gives 12.
    const qreal gap = previous && document ? std::max(previous->lastBlock().blockFormat().bottomMargin(),
                          document->begin().blockFormat().topMargin())
                                           : QFontMetrics(font).height() / 2.0;
    return qRound(gap);
}

} // namespace

QList<BodyPart> MessageDelegate::planBody(const ChatMessage &message) const
{
    QList<BodyPart> parts;
    const QString &text = message.content;
    switch (message.type) {
    // An attachment shows as its card alone; any text it carries is not planned.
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
    // An empty list is a valid plan. A tool message with the marker shows its text in the panel
    // that layoutToolSections() adds, so planning it here too would show it twice.
    if (text.isEmpty() || (message.role == ChatRole::tool && text.contains(kCalledTool)))
        return parts;
    if (message.role == ChatRole::user)
        return parts; // the prompt body is drawn as plain text, not planned

    const qsizetype marker = text.indexOf(kFileListMarker);
    if (marker >= 0) {
        const QString lead = text.left(marker).trimmed();
        QStringList files;
        for (const QString &line :
            text.mid(marker + kFileListMarker.size()).trimmed().split(QLatin1Char('\n'))) {
            const QString path = line.trimmed();
            if (!path.isEmpty() && !path.startsWith(QLatin1String("```")))
                files.append(path);
        }
        if (!lead.isEmpty())
            parts.append(BodyPart::markdown(lead));
        // The card is added even when no path was found, so the marker never shows up as text.
        parts.append(BodyPart::cardOf(MessageCardKind::FileList, files));
        return parts;
    }
    // The first splitter that returns a value wins, so their order in the registry matters. A
    // returned list that is empty also ends the search and leaves the body empty.
    for (const TextSplitter &split : m_cards.textSplitters()) {
        if (std::optional<QList<BodyPart>> split_parts = split(message))
            return *split_parts;
    }
    parts.append(BodyPart::markdown(text));
    return parts;
}

// One layout in the making, shared by the steps of makeLayout: the message,
// its measures, and the bubble's inner blocks, laid out from (0, 0) within
// contentWidth.
struct MessageDelegate::Bubble {
    // Members are set in the order of their declaration, and later ones read earlier ones (narrow,
    // then maxBody, then contentWidth), so the declarations must keep that order. A width of 1000
    // gives maxBody 750 and contentWidth 726; a width of 50 gives the floor of 80, and so 56.
    Bubble(const MessageDelegate &delegate, const ChatMessage &message, int row, int width,
        const LayoutWanted &wanted)
        : d(delegate)
        , message(message)
        , row(row)
        , width(width)
        , wanted(wanted)
        , c(delegate.m_colors)
        , baseFont(delegate.m_view ? delegate.m_view->font() : QFont())
        , small(smallFont(baseFont))
        , narrow(width < NarrowBelow)
        , isUser(message.role == ChatRole::user)
        , maxBody(std::max(80, int(width * (narrow ? 0.95 : 0.75))))
        , contentWidth(std::max(40, maxBody - 2 * Padding))
        , context(delegate.cardContext(message))
        , text(message.content)
    {
    }

    MessageLayoutBlock cardBlock(const MessageCard &card, int w);
    MessageLayoutBlock documentBlock(std::shared_ptr<QTextDocument> doc, bool linksActive) const;
    MessageLayoutBlock markdownBlock(
        const BodyPart &part, const QColor &color, const MarkdownTablePiece *table = nullptr);
    static constexpr int DefaultGap = 8;
    void place(MessageLayoutBlock block, Qt::Alignment align = Qt::AlignLeft, int gapAbove = DefaultGap);
    void placeFullWidth(MessageLayoutBlock block, int gapAbove = DefaultGap);

    const MessageDelegate &d;
    // This and text refer to the caller's message, so a Bubble must not outlive the call that made
    // it.
    const ChatMessage &message;
    const int row;
    const int width;
    const LayoutWanted wanted;
    MessageLayout layout;
    const ChatColors &c;
    const QFont baseFont;
    const QFont small;
    const bool narrow;
    const bool isUser;
    const int maxBody;
    const int contentWidth;
    const CardContext context;
    const QString &text;

    QList<MessageLayoutBlock> inner;
    // The lower end of what is placed so far. A step that sets rectangles by hand instead of
    // calling place() must move it on itself, or the next block lands on top of its own.
    int y = 0;
    // The widest inner block so far, from which layoutFrame() takes the bubble's width.
    int naturalWidth = 0;
    // Set by makeLayout() before any step runs, since the prompt's font weight and the chip both
    // depend on it.
    bool skillChip = false;
    QColor bubbleColor;
    QColor bubbleBorder;
    QColor textColor;
};

// Measures a card through its provider and adds the provider's key to the layout's stateKey. The
// block starts at (0, 0); the caller places it.
MessageLayoutBlock MessageDelegate::Bubble::cardBlock(const MessageCard &card, int w)
{
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Card;
    b.card = card;
    // The height of a card whose kind has no provider; such a card adds nothing to stateKey.
    int h = 48;
    if (MessageCardProvider *p = d.m_cards.provider(card.kind)) {
        h = p->heightForWidth(card, w, context);
        layout.stateKey += p->stateKey(card, context);
    }
    b.rect = QRect(0, 0, w, h);
    return b;
}

// Expects a document already laid out at its wrap width, because the width shown is worked out
// from that layout. The caller may still replace the rectangle, as the tool header and the tool
// panel do.
MessageLayoutBlock MessageDelegate::Bubble::documentBlock(
    std::shared_ptr<QTextDocument> doc, bool linksActive) const
{
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Document;
    b.document = std::move(doc);
    b.linksActive = linksActive;
    // With a contentWidth of 726, a one-line text of ideal width 200 is shown 201 wide. A wrapped
    // text whose longest line is 700 starts at 701 and is raised to 726 below.
    int shown = std::min(contentWidth, docIdealWidth(*b.document) + 1);
    // A text that wraps fills the width it wraps at (its longest line
    // falls short of it by up to a word).
    if (shown < contentWidth && wrapsLines(*b.document))
        shown = contentWidth;
    // The bubble shrinks to the text; centred lines (display formulas)
    // must centre in what is shown, not in the wider wrap width, where
    // they fell outside the bubble and were cut away.
    if (shown < contentWidth && hasCentredLines(*b.document))
        b.document->setTextWidth(shown);
    // The height is read last, as setTextWidth() above lays the document out again and may change
    // it.
    b.rect = QRect(0, 0, shown, docHeight(*b.document));
    return b;
}

MessageLayoutBlock MessageDelegate::Bubble::markdownBlock(
    const BodyPart &part, const QColor &color, const MarkdownTablePiece *table)
{
    const QString source = part.linkify ? ChatContent::_autoLinkifyUrls(part.text) : part.text;
    RichTextStyle style = styleFor(c, baseFont, color, contentWidth);
    // Formulas drawn for the screen the transcript is on.
    style.devicePixelRatio = d.m_view ? d.m_view->devicePixelRatioF() : qApp->devicePixelRatio();
    BuiltDocument built = buildMarkdownDocument(source, style, d.m_math, d.m_images, table);
    // These totals run over the whole layout; markdownBlocks() compares them before and after a
    // piece to learn what that piece waits for.
    layout.pendingFormulas += built.pendingFormulas;
    layout.pendingImages += built.pendingImages;
    // Shared ownership lets the layout's block and the piece kept in the cache hold the same
    // document.
    std::shared_ptr<QTextDocument> doc(built.document.release());
    keepGlyphs(*doc);
    // Must come before documentBlock(), which measures the document as it is laid out at this
    // moment.
    doc->setTextWidth(contentWidth);
    return documentBlock(std::move(doc), part.linksActive);
}

// Stacks a block below the earlier ones. The gap goes only between blocks: heights of 20 and 30
// with a gap of 8 give tops at 0 and 28 and leave y at 58.
void MessageDelegate::Bubble::place(MessageLayoutBlock block, Qt::Alignment align, int gapAbove)
{
    if (!inner.isEmpty())
        y += gapAbove;
    int x = 0;
    // Set against the full contentWidth for now, as the bubble's real width is known only after
    // the last block; layoutFrame() then pulls the block back.
    if (align & Qt::AlignRight)
        x = contentWidth - block.rect.width();
    block.rect.moveTo(x, y);
    y += block.rect.height();
    // A block at the right end counts with its own width: the frame puts it
    // at the bubble's right edge, so it does not stretch the bubble.
    naturalWidth = std::max(naturalWidth, block.rect.width());
    inner.append(block);
}

void MessageDelegate::Bubble::placeFullWidth(MessageLayoutBlock block, int gapAbove)
{
    // Makes the bubble as wide as it may become, whatever the width of its other blocks.
    naturalWidth = contentWidth;
    place(std::move(block), Qt::AlignLeft, gapAbove);
}

// A long text in pieces: a piece whose text stays keeps its document. The
// pieces the viewport wants are made now, the others while the slice lasts;
// the rest stand as their estimated height until the next slice.
QList<MessageLayoutBlock> MessageDelegate::markdownBlocks(
    Bubble &b, const BodyPart &part, const QColor &color) const
{
    MessageLayout &layout = b.layout;
    const int contentWidth = b.contentWidth;
    QList<MessageLayoutBlock> out;
    // A text below the limit, or one the cache finds no cuts for, becomes a single block and skips
    // all the work with pieces.
    const QList<qsizetype> ends
        = part.text.size() >= PiecedFrom ? m_layouts->pieceEnds(part.text) : QList<qsizetype>();
    if (ends.isEmpty()) {
        out.append(b.markdownBlock(part, color));
        return out;
    }
    m_layouts->notePieced();
    const QList<MarkdownCutTable> tables = m_layouts->pieceTables(part.text);
    // What a piece's document depends on besides its text: width, colour generation, text colour
    // and the two link flags, for example "|726|2|ff1c1b1fLa". When one of them changes the key no
    // longer matches, and the piece is made anew instead of being shown in its old look.
    const QString look = QLatin1Char('|') + QString::number(contentWidth) + QLatin1Char('|')
        + QString::number(m_layouts->colorGeneration()) + QLatin1Char('|') + QString::number(color.rgba(), 16)
        + QLatin1Char(part.linkify ? 'L' : 'l') + QLatin1Char(part.linksActive ? 'A' : 'a');
    // A piece's standing during this layout. It is shown from made if that is set, else from kept,
    // else as an empty block of the estimated height.
    struct Slot {
        QStringView text;
        std::optional<QString> continues; // goes on with the paragraph or table of the slot before
        std::optional<MarkdownTablePiece> table; // a piece of a table cut between its rows
        QString key;
        const LayoutPiece *kept = nullptr; // its text unchanged
        bool current = false; // kept and nothing it waited for has arrived since
        int height = 0;
        std::optional<MessageLayoutBlock> made;
    };
    // Ends holds the cuts between pieces, so there is one piece more than cuts: cuts at 900 and
    // 1800 in a text of 2500 characters give 0 to 900, 900 to 1800 and 1800 to 2500.
    const qsizetype count = ends.size() + 1;
    std::vector<Slot> slots(static_cast<size_t>(count));
    qsizetype start = 0;
    for (qsizetype i = 0; i < count; ++i) {
        Slot &slot = slots[size_t(i)];
        const qsizetype end = i < ends.size() ? ends[i] : part.text.size();
        // A view into part.text without a copy; part belongs to the caller and stays unchanged
        // while the slots live.
        slot.text = QStringView(part.text).mid(start, end - start);
        slot.continues = markdownPieceContinues(part.text, start);
        slot.table = markdownTablePiece(part.text, tables, start);
        // The key names the piece by where it starts, so pieces ahead of the growing end of a
        // streamed answer keep their keys as long as the cuts before them stay.
        slot.key = b.message.id + QLatin1Char('|') + QString::number(start) + look;
        // The column widths follow the table's first rows.
        if (slot.table)
            slot.key += QLatin1Char('|') + QString::number(qHash(slot.table->sample), 16);
        const LayoutPiece *kept = m_layouts->keptPiece(slot.key);
        // The same start does not mean the same text: the last piece of a growing answer keeps its
        // key while its text gets longer, so the text is compared too.
        if (kept && kept->text == slot.text) {
            slot.kept = kept;
            // A piece that still waits for formulas or pictures counts as current only until the
            // next arrival. Kept at generation 4 and looked up at generation 5, it is due to be
            // made again, yet its old block can be shown meanwhile.
            slot.current = !kept->waiting() || kept->resources == m_layouts->resourceGeneration();
            slot.height = kept->block.rect.height();
        } else {
            slot.height = m_layouts->estimatePieceHeight(slot.text, contentWidth);
        }
        start = end;
    }
    // Builds one piece and hands it to the cache in the same step, so the next layout can find it
    // under its key.
    const auto make = [&](Slot &slot) {
        BodyPart piece = part;
        piece.text = slot.text.toString();
        // The layout's totals already include earlier pieces. With 2 formulas pending before and 5
        // after, this piece keeps 3, and likewise only the pictures added behind imagesBefore.
        const int formulasBefore = layout.pendingFormulas;
        const qsizetype imagesBefore = layout.pendingImages.size();
        slot.made = b.markdownBlock(piece, color, slot.table ? &*slot.table : nullptr);
        m_layouts->keepPiece(slot.key,
            LayoutPiece { piece.text, *slot.made, layout.pendingFormulas - formulasBefore,
                layout.pendingImages.mid(imagesBefore), m_layouts->resourceGeneration() });
    };
    // The pieces in the wanted parts, from their side, then the others in
    // their order while the slice lasts (at least one per layout).
    bool madeOne = false;
    // Walks from one end until the pieces cover height, making those that are not current. A
    // height of 600 over pieces of 250 takes three, as the sum is still 500 before the third; a
    // height of 0 takes none. Real heights replace estimates as soon as a piece is made, so a
    // wrong estimate does not end the walk too early.
    const auto makeWanted = [&](int height, bool fromEnd) {
        int reach = 0;
        for (qsizetype k = 0; k < count && reach < height; ++k) {
            Slot &slot = slots[size_t(fromEnd ? count - 1 - k : k)];
            if (!slot.current && !slot.made) {
                make(slot);
                madeOne = true;
            }
            reach += slot.made ? slot.made->rect.height() : slot.height;
        }
    };
    makeWanted(b.wanted.fromEnd, true);
    makeWanted(b.wanted.fromTop, false);
    if (b.wanted.viewHeight > 0) {
        // Where the row shows each piece now: the text starts below the
        // bubble's top and what was placed before it, the pieces apart as
        // layoutBodyParts places them (a piece off by a few pixels each
        // would put the view's pieces far from where it looks).
        int top = ItemMarginY + Padding + b.y;
        const int from = b.wanted.viewTop;
        const int to = b.wanted.viewTop + b.wanted.viewHeight;
        const QTextDocument *previous = nullptr;
        bool first = true;
        for (Slot &slot : slots) {
            // Null for a piece with neither a new nor a kept document, which makes pieceGap() fall
            // back to half a line, just as layoutBodyParts() will space it.
            const QTextDocument *document = slot.made ? slot.made->document.get()
                : slot.kept                           ? slot.kept->block.document.get()
                                                      : nullptr;
            if (first)
                top += b.inner.isEmpty() ? 0 : Bubble::DefaultGap;
            else if (!slot.continues)
                top += pieceGap(previous, document, b.baseFont);
            first = false;
            // The pieces are in order from top to bottom, so the ones after this lie below the
            // view too.
            if (top >= to)
                break;
            if (!slot.current && !slot.made) {
                const int estimate = slot.height;
                // Whether a piece reaches into the view is judged by its height before it is made.
                // For a view from 1000 to 1600, a piece at 900 with an estimate of 150 reaches
                // 1050 and is made; if it turns out 80 high, the next piece is judged from 980 on.
                if (top + estimate > from) {
                    make(slot);
                    madeOne = true;
                    // Taken again after making, so the gap to the next piece uses the new
                    // document's margins.
                    document = slot.made->document.get();
                }
            }
            top += slot.made ? slot.made->rect.height() : slot.height;
            previous = document;
        }
    }
    for (Slot &slot : slots) {
        if (slot.current || slot.made)
            continue;
        // The slice can be used up before this loop starts. Stopping only once something was made
        // lets every layout with work left get at least one piece further.
        if (madeOne && m_layouts->sliceOver())
            break;
        make(slot);
        madeOne = true;
    }
    for (Slot &slot : slots) {
        const qsizetype before = out.size();
        if (slot.made) {
            out.append(*slot.made);
        } else if (slot.kept) {
            out.append(slot.kept->block); // shown as it was until it is made again
            layout.pendingPieces += slot.current ? 0 : 1;
            // Still waiting: the layout is made again when they arrive.
            layout.pendingFormulas += slot.kept->pendingFormulas;
            layout.pendingImages += slot.kept->pendingImages;
        } else {
            // Holds the place of a piece not made yet. It takes the whole contentWidth, so the
            // bubble already has its full width while pieces are missing.
            MessageLayoutBlock pending;
            pending.type = MessageLayoutBlock::Type::Pending;
            pending.rect = QRect(0, 0, contentWidth, slot.height);
            out.append(pending);
            ++layout.pendingPieces;
        }
        if (out.size() > before)
            out.back().continuesText = slot.continues;
    }
    return out;
}

// Chooses the bubble's colours and the steps that fill it. A download message whose text lacks the
// marker at its start is laid out as an ordinary bubble.
MessageLayout MessageDelegate::makeLayout(
    const ChatMessage &message, int row, int width, const LayoutWanted &wanted) const
{
    Bubble b(*this, message, row, width, wanted);
    const ChatColors &c = b.c;
    const bool isUser = b.isUser;
    const QString &text = b.text;

    // Download messages: avatar and card in a row, no bubble.
    if (message.type == MessageType::download && text.startsWith(kDownloadMarker)) {
        layoutDownload(b);
        // The layout is a member of a local object, so without the move it would be copied, blocks
        // and all.
        return std::move(b.layout);
    }

    // Only a tool message gets the header strip in place of a body. A result on a message of
    // another role appears as a card below its body, through layoutToolSections().
    const bool toolWithResult = message.role == ChatRole::tool && message.toolResult.has_value();
    // A name made only of blanks counts as none. This test also guards the later steps, which read
    // skillName without checking it again.
    b.skillChip = isUser && message.skillName && !message.skillName->trimmed().isEmpty();
    b.bubbleColor = c.surfaceHighest;
    b.textColor = c.onSurfaceVariant;
    if (isUser) {
        b.bubbleColor = b.skillChip ? c.primaryContainer : c.primary;
        b.bubbleBorder = b.skillChip ? c.primary : QColor();
        b.textColor = b.skillChip ? c.onPrimaryContainer : c.onPrimary;
    }

    if (toolWithResult) {
        b.bubbleColor = tint(c.tertiary, 0.10);
        b.bubbleBorder = tint(c.tertiary, 0.6);
        layoutToolCallHeader(b);
        b.placeFullWidth(b.cardBlock(MessageCard { MessageCardKind::ToolResult, {} }, b.contentWidth));
    } else {
        // Body.
        if (isUser && !text.isEmpty() && message.type == MessageType::text)
            layoutPrompt(b);
        else
            layoutBodyParts(b);
        layoutChipAndReset(b);
        layoutToolSections(b);
    }

    // Runs after the last inner block is placed, because it reads the final y and naturalWidth.
    // The footer then needs the bubble's final rectangle.
    const MessageLayoutBlock bubble = layoutFrame(b);
    layoutFooter(b, bubble);
    return std::move(b.layout);
}

// Writes straight into the layout's blocks in row coordinates. It uses neither the inner blocks
// nor the frame, so it also has to set the layout's size itself.
void MessageDelegate::layoutDownload(Bubble &b) const
{
    const ChatColors &c = b.c;
    const int width = b.width;
    const QString &text = b.text;
    QList<MessageLayoutBlock> &blocks = b.layout.blocks;
    int y = ItemMarginY;
    MessageLayoutBlock avatar = avatarBlock(AppIcons::Glyph::Download, c.blue, Qt::white);
    avatar.rect.moveTo(ItemMarginX, y);
    blocks.append(avatar);
    const int cardX = ItemMarginX + AvatarSize + Gap;
    // The card takes the width left beside the avatar: in a row of 1000 it starts at 48 (8 + 32 +
    // 8) and is 944 wide, leaving the margin of 8 at the right.
    MessageLayoutBlock card
        = b.cardBlock(MessageCard { MessageCardKind::Download, text.mid(kDownloadMarker.size()) },
            width - cardX - ItemMarginX);
    card.rect.moveTo(cardX, y);
    blocks.append(card);
    // The taller of the two decides. With a top of 6, the avatar ends at 37 and a card 48 high at
    // 53, so the timestamp starts at 57.
    y = std::max(avatar.rect.bottom(), card.rect.bottom()) + 4;
    MessageLayoutBlock stamp
        = makeLabel(m_model->data(m_model->index(b.row), ChatMessageModel::TimestampTextRole).toString(),
            b.small, c.muted);
    stamp.rect.moveTo(cardX, y);
    blocks.append(stamp);
    b.layout.size = QSize(width, stamp.rect.bottom() + 1 + ItemMarginY);
}

// Draws the strip by hand instead of through place(), as its icon, text and expand glyph stand
// side by side.
void MessageDelegate::layoutToolCallHeader(Bubble &b) const
{
    const ChatColors &c = b.c;
    const QFont &baseFont = b.baseFont;
    const QString &text = b.text;
    const int contentWidth = b.contentWidth;
    QList<MessageLayoutBlock> &inner = b.inner;
    int &y = b.y;
    // The header strip: icon, text (one line form or full), expand glyph.
    const bool multi = ChatContent::_hasMultipleLines(text);
    // A text of one line has nothing to expand, so a flag left over in the view state is ignored
    // for it.
    const bool expanded = multi && m_viewState.value(b.message.id, kToolCallExpanded, false).toBool();
    QFont headerFont = baseFont;
    headerFont.setPixelSize(14);
    headerFont.setWeight(QFont::Medium);
    const int iconSize = 20;
    // Takes off the box's padding of 8 on both sides, the icon and its gap, and the expand glyph
    // when there is one: a contentWidth of 726 leaves 658 with the glyph and 682 without.
    const int textWidth = contentWidth - 2 * 8 - iconSize - 8 - (multi ? iconSize + 4 : 0);
    MessageLayoutBlock box;
    box.type = MessageLayoutBlock::Type::Box;
    box.background = tint(c.tertiary, 0.18);
    box.radius = 8;
    box.action = multi ? BubbleAction::toggleHeader : BubbleAction::none;
    // The box goes in ahead of what it encloses, but its height is known only at the end. An index
    // is kept because later appends may move the list's items in memory.
    const int boxIndex = int(inner.size());
    if (!inner.isEmpty())
        y += 8;
    const int top = y;
    inner.append(box);
    MessageLayoutBlock icon = makeLabel(
        QString(), headerFont, c.tertiary.darker(c.dark ? 70 : 130), AppIcons::Glyph::BuildCircle);
    icon.rect = QRect(8, top + 8, iconSize, iconSize);
    inner.append(icon);
    std::shared_ptr<QTextDocument> doc = expanded
        ? plainDoc(text, monoFont(baseFont), textWidth, true)
        : clampedDoc(ChatContent::_singleLineContent(text), headerFont, textWidth, 3);
    MessageLayoutBlock body = b.documentBlock(doc, false);
    body.action = box.action; // a click on the text is a click on the header
    // Replaces the width documentBlock() chose with the whole textWidth, so the clickable text
    // fills the strip between its icons.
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
            MessageLayoutBlock hint
                = makeLabel(QStringLiteral("Tap to expand \u2022 Long press for dialog"), hintFont, c.muted);
            hint.rect.moveTo(body.rect.left(), bottom + 2);
            inner.append(hint);
            bottom = hint.rect.bottom() + 1;
        }
    }
    inner[boxIndex].rect = QRect(0, top, contentWidth, bottom + 8 - top);
    // What place() would have done: y and naturalWidth are brought up to date by hand for the
    // blocks that follow.
    y = bottom + 8;
    b.naturalWidth = contentWidth;
}

// A user's prompt: plain text, cut short with a button to the whole when long.
void MessageDelegate::layoutPrompt(Bubble &b) const
{
    const QFont &baseFont = b.baseFont;
    const QString &text = b.text;
    const int contentWidth = b.contentWidth;
    const QColor &textColor = b.textColor;
    const ChatContent::PromptPreview preview = ChatContent::userPromptPreview(text);
    QFont promptFont = baseFont;
    if (b.skillChip)
        promptFont.setWeight(QFont::Medium);
    if (!preview.truncated) {
        b.place(b.documentBlock(plainDoc(text, promptFont, contentWidth, false), false));
    } else {
        // Width set aside for the button beside the text; the preview wraps that much earlier,
        // plus a gap of 4.
        const int magnifier = QFontMetrics(promptFont).height() + 8;
        auto doc
            = plainDoc(preview.text + QStringLiteral("..."), promptFont, contentWidth - magnifier - 4, false);
        MessageLayoutBlock body = b.documentBlock(doc, false);
        b.place(body);
        MessageLayoutBlock button = makeButton(BubbleAction::showPrompt, QString(), AppIcons::Glyph::Search,
            promptFont, tint(textColor, 0.15), textColor,
            QStringLiteral("View Full Prompt (%1 chars)").arg(text.size()));
        // Set beside the text at the same top, so it is appended directly; place() would move y on
        // and push it below the text.
        button.rect.moveTo(contentWidth - button.rect.width(), b.inner.last().rect.top());
        b.inner.append(button);
        b.naturalWidth = contentWidth;
        QFont chipFont = smallFont(baseFont, 0.8);
        chipFont.setItalic(true);
        MessageLayoutBlock chip = makeButton(BubbleAction::showPrompt,
            QStringLiteral("... remaining %1 chars are hidden (tap magnifier to view full prompt)")
                .arg(preview.hiddenChars),
            AppIcons::Glyph::OpenInFull, chipFont, tint(textColor, 0.12), textColor);
        // The hint can be longer than a narrow bubble is wide, so its button is held to
        // contentWidth.
        chip.rect.setWidth(std::min(chip.rect.width(), contentWidth));
        b.place(chip);
    }
}

// The planned body: markdown texts (in pieces while long and changing) and cards.
void MessageDelegate::layoutBodyParts(Bubble &b) const
{
    const QString &text = b.text;
    const QColor &textColor = b.textColor;
    const QList<BodyPart> parts = planBody(b.message);
    // True only when the body is the message's whole text as a single markdown part. A file list
    // with a lead, or cards alone, gets no full screen button.
    const bool plainMarkdown
        = parts.size() == 1 && parts.first().kind == BodyPart::Kind::Markdown && parts.first().text == text;
    if (plainMarkdown && m_layouts->needsFullScreenButton(text)) {
        b.place(makeButton(BubbleAction::fullScreen, QString(), AppIcons::Glyph::Search, b.baseFont,
                    tint(textColor, 0.12), textColor, QStringLiteral("View full screen")),
            Qt::AlignRight);
    }
    for (const BodyPart &part : parts) {
        if (part.kind == BodyPart::Kind::Markdown) {
            // Pieces of one text follow each other as its paragraphs
            // do in the whole text (a piece not made yet: a paragraph's
            // gap).
            const QTextDocument *previous = nullptr;
            bool first = true;
            for (MessageLayoutBlock &block : markdownBlocks(b, part, textColor)) {
                // Read before the block is moved away. The document itself lives on in the inner
                // block, which shares ownership of it, so previous stays valid for the next gap.
                const QTextDocument *document = block.document.get();
                if (first) {
                    b.place(std::move(block));
                } else if (block.continuesText) {
                    b.place(std::move(block), Qt::AlignLeft, 0); // the same paragraph goes on
                } else {
                    b.place(std::move(block), Qt::AlignLeft, pieceGap(previous, document, b.baseFont));
                }
                previous = document;
                first = false;
            }
        } else
            b.placeFullWidth(b.cardBlock(part.card, b.contentWidth));
    }
}

void MessageDelegate::layoutChipAndReset(Bubble &b) const
{
    const ChatColors &c = b.c;
    const QFont &baseFont = b.baseFont;
    // Skill chip.
    if (b.skillChip) {
        QFont chipFont = smallFont(baseFont);
        chipFont.setWeight(QFont::DemiBold);
        // Reading skillName is allowed here because skillChip is set only for a name that exists
        // and is not blank.
        b.place(makeLabel(QStringLiteral("Skill: ") + *b.message.skillName, chipFont, c.primary,
                    AppIcons::Glyph::Psychology),
            Qt::AlignLeft, 6);
    }
    // Reset button.
    if (b.message.actionType == QLatin1String("reset")) {
        QFont buttonFont = baseFont;
        buttonFont.setWeight(QFont::DemiBold);
        b.place(makeButton(BubbleAction::reset, QStringLiteral("Reset Conversation"),
            AppIcons::Glyph::Refresh, buttonFont, c.orange, Qt::white));
    }
}

// Tool sections: the result card, the panel of calls and results, or a note
// that there is no result.
void MessageDelegate::layoutToolSections(Bubble &b) const
{
    const ChatMessage &message = b.message;
    const ChatColors &c = b.c;
    const QFont &baseFont = b.baseFont;
    const QString &text = b.text;
    const int contentWidth = b.contentWidth;
    QList<MessageLayoutBlock> &inner = b.inner;
    int &y = b.y;
    int &naturalWidth = b.naturalWidth;
    // Tool messages with a result took the other branch of makeLayout(), so this card belongs to
    // messages of other roles.
    if (message.toolResult) {
        b.placeFullWidth(b.cardBlock(MessageCard { MessageCardKind::ToolResult, {} }, contentWidth));
    } else if (message.role == ChatRole::tool && text.contains(kCalledTool)) {
        const bool incomplete = ChatContent::toolResultLooksIncomplete(text);
        // The panel is closed until the user opens it, and a closed panel costs no layout of its
        // text.
        const bool expanded = m_viewState.value(message.id, kToolPanelExpanded, false).toBool();
        const QColor accent = incomplete ? c.orange : c.blue;
        QFont titleFont = baseFont;
        titleFont.setBold(true);
        MessageLayoutBlock header = makeButton(BubbleAction::togglePanel,
            incomplete ? QStringLiteral("Tool Call (Incomplete Results)")
                       : QStringLiteral("Tool Calls & Results"),
            incomplete ? AppIcons::Glyph::Warning : AppIcons::Glyph::Build, titleFont, tint(accent, 0.14),
            accent);
        // The button was measured for its own title; it is widened so the header spans the bubble.
        header.rect.setWidth(contentWidth);
        header.radius = 8;
        header.border = tint(accent, 0.5);
        b.placeFullWidth(header);
        if (expanded) {
            if (incomplete) {
                QFont noteFont = smallFont(baseFont, 0.9);
                noteFont.setItalic(true);
                auto note = plainDoc(
                    QStringLiteral("\u26A0\uFE0F Tool results appear to be incomplete or truncated. "
                                   "Only LLM summary is shown."),
                    noteFont, contentWidth, false);
                MessageLayoutBlock noteBlock = b.documentBlock(note, false);
                noteBlock.foreground = c.orange;
                b.place(noteBlock, Qt::AlignLeft, 6);
            }
            MessageLayoutBlock box;
            box.type = MessageLayoutBlock::Type::Box;
            box.background = c.codeBackground;
            box.radius = 6;
            // The box is added first and gets its rectangle once the text's height is known, as in
            // the tool header.
            const int boxIndex = int(inner.size());
            y += 6;
            const int top = y;
            inner.append(box);
            // The width leaves 8 on either side inside the box, which is why 16 is added to the
            // height below as well. Wrapping is off while horizontal scrolling is on.
            auto doc
                = plainDoc(text, monoFont(baseFont), contentWidth - 16, true, !m_enableHorizontalScrolling);
            MessageLayoutBlock body = b.documentBlock(doc, false);
            // Without wrapping the text keeps its lines; the box clips what is wider.
            body.rect = QRect(8, top + 8, contentWidth - 16, docHeight(*doc));
            inner.append(body);
            inner[boxIndex].rect = QRect(0, top, contentWidth, body.rect.height() + 16);
            y = top + body.rect.height() + 16;
            naturalWidth = contentWidth;
        }
    } else if (message.role == ChatRole::tool) {
        // A tool message with neither a result nor the call marker. Any text it has was already
        // placed as its body, so the note keeps a gap of 8 below it.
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
        MessageLayoutBlock label = makeLabel(QStringLiteral("Tool called but no result data available"),
            noteFont, c.orange.darker(c.dark ? 60 : 140), AppIcons::Glyph::Info);
        label.rect.moveTo(10, top + 8);
        inner.append(label);
        // The box hugs its label: a label of 300 by 18 gives a box of 320 by 34, never wider than
        // contentWidth.
        inner[boxIndex].rect
            = QRect(0, top, std::min(contentWidth, label.rect.width() + 20), label.rect.height() + 16);
        y = top + label.rect.height() + 16;
        // The body above may be wider than the note, so the width is only ever raised here.
        naturalWidth = std::max(naturalWidth, inner[boxIndex].rect.width());
    }
}

// Places the avatar and the bubble with its inner blocks; returns the bubble.
MessageLayoutBlock MessageDelegate::layoutFrame(Bubble &b) const
{
    const ChatColors &c = b.c;
    const ChatMessage &message = b.message;
    const bool isUser = b.isUser;
    const int width = b.width;
    const int maxBody = b.maxBody;
    QList<MessageLayoutBlock> &blocks = b.layout.blocks;
    // Place the bubble and the avatar.
    const int bubbleWidth = std::min(maxBody, std::max(b.naturalWidth, 24) + 2 * Padding);
    // Both measures have a floor, so a message with no inner blocks still gets a bubble of 48 by
    // 32, as high as the avatar. In a row of 1000, a naturalWidth of 200 gives a bubble 224 wide,
    // and 726 gives the full 750.
    const int bubbleHeight = std::max(b.y, 8) + 2 * Padding;
    int top = ItemMarginY;
    MessageLayoutBlock avatar = isUser   ? avatarBlock(AppIcons::Glyph::Person, c.primary, c.onPrimary)
        : message.role == ChatRole::tool ? avatarBlock(AppIcons::Glyph::Build, c.tertiary, c.onTertiary)
                                         : avatarBlock(AppIcons::Glyph::Robot, c.secondary, c.onSecondary);
    int bubbleX;
    // In a narrow row the avatar stands above the bubble and pushes it down by 36. Otherwise they
    // stand side by side: a user's bubble 224 wide in a row of 1000 starts at 728, leaving 48 at
    // its right for gap, avatar and margin.
    if (b.narrow) {
        avatar.rect.moveTo(isUser ? width - ItemMarginX - AvatarSize : ItemMarginX, top);
        top += AvatarSize + 4;
        bubbleX = isUser ? width - ItemMarginX - bubbleWidth : ItemMarginX;
    } else {
        avatar.rect.moveTo(isUser ? width - ItemMarginX - AvatarSize : ItemMarginX, top);
        bubbleX
            = isUser ? width - ItemMarginX - AvatarSize - Gap - bubbleWidth : ItemMarginX + AvatarSize + Gap;
    }
    blocks.append(avatar);
    MessageLayoutBlock bubble;
    bubble.type = MessageLayoutBlock::Type::Bubble;
    bubble.rect = QRect(bubbleX, top, bubbleWidth, bubbleHeight);
    bubble.background = b.bubbleColor;
    bubble.border = b.bubbleBorder;
    bubble.radius = BubbleRadius;
    bubble.foreground = b.textColor;
    blocks.append(bubble);
    // The avatar and the bubble are already in row coordinates, so only the blocks from here on
    // may be shifted.
    const int innerStart = int(blocks.size());
    blocks.append(b.inner);
    offset(blocks, innerStart, QPoint(bubbleX + Padding, top + Padding));
    // Right-aligned inner blocks follow the bubble's real width.
    const int shrink = (maxBody - 2 * Padding) - (bubbleWidth - 2 * Padding);
    for (int i = innerStart; i < blocks.size(); ++i) {
        MessageLayoutBlock &block = blocks[i];
        // Only a block that sticks out past the bubble's padding is moved. With a contentWidth of
        // 726 and a bubble shrunk to 200 inside, a button at the right end lies 525 too far right
        // and moves by that much, within the 526 the bubble lost.
        if (block.rect.right() > bubbleX + bubbleWidth - Padding && shrink > 0)
            block.rect.translate(
                -std::min(shrink, block.rect.right() - (bubbleX + bubbleWidth - Padding)), 0);
    }
    return bubble;
}

// The line under the bubble: timestamp and copy button.
void MessageDelegate::layoutFooter(Bubble &b, const MessageLayoutBlock &bubble) const
{
    const ChatColors &c = b.c;
    const QFont &small = b.small;
    QList<MessageLayoutBlock> &blocks = b.layout.blocks;
    int lineY = bubble.rect.bottom() + 4;
    // The text is asked of the model by row, so b.row must be the message's present row.
    MessageLayoutBlock stamp = makeLabel(
        m_model->data(m_model->index(b.row), ChatMessageModel::TimestampTextRole).toString(), small, c.muted);
    MessageLayoutBlock copy = makeButton(BubbleAction::copy, QString(), AppIcons::Glyph::Copy, small,
        Qt::transparent, c.muted, QStringLiteral("Copy message"));
    const int lineHeight = std::max(stamp.rect.height(), copy.rect.height());
    // The copy button keeps to the outer edge for a user, with the timestamp at its left; for the
    // others the timestamp starts at the bubble's left edge and the button follows.
    if (b.isUser) {
        copy.rect.moveTo(bubble.rect.right() + 1 - copy.rect.width(), lineY);
        stamp.rect.moveTo(
            copy.rect.left() - 4 - stamp.rect.width(), lineY + (lineHeight - stamp.rect.height()) / 2);
    } else {
        stamp.rect.moveTo(bubble.rect.left(), lineY + (lineHeight - stamp.rect.height()) / 2);
        copy.rect.moveTo(stamp.rect.right() + 4, lineY);
    }
    blocks.append(stamp);
    blocks.append(copy);
    // The row takes the whole viewport width, however narrow its bubble is; the height ends one
    // margin below the taller of timestamp and button.
    b.layout.size = QSize(b.width, lineY + lineHeight + ItemMarginY);
}
