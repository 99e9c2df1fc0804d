#pragma once

#include "icons/app_icons.h"
#include "ui/chat/cards/message_cards.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <memory>
#include <optional>

// One laid-out piece of a bubble; rects are relative to the item's top left.
// What a click on a block asks for. The screen carries out the first five;
// the delegate flips a header or a panel itself.
enum class BubbleAction {
    none,
    copy,
    reset,
    fullScreen,
    showPrompt,
    toolCallDialog,
    toggleHeader,
    togglePanel
};

struct MessageLayoutBlock {
    // Pending: a piece of a long text not laid out yet, as tall as its estimate.
    enum class Type { Avatar, Bubble, Box, Document, Card, Button, Label, Pending };
    Type type = Type::Label;
    QRect rect;
    std::shared_ptr<QTextDocument> document; // Document
    bool linksActive = true; // Document
    // Document or Pending: a piece of a long text that goes on with the
    // paragraph of the block before it, placed without a gap and copied
    // after what stood between them (a blank or nothing) instead of a line
    // break.
    std::optional<QString> continuesText;
    MessageCard card; // Card
    BubbleAction action = BubbleAction::none; // what a click does (buttons, headers)
    QString text; // Button, Label
    QString toolTip;
    std::optional<AppIcons::Glyph> glyph;
    QColor background, foreground, border;
    QFont font;
    int radius = 0;
};

struct MessageLayout {
    QSize size;
    QList<MessageLayoutBlock> blocks;
    int pendingFormulas = 0;
    QStringList pendingImages; // addresses shown as alt text while they load
    QString stateKey;
    // Pieces of a long text still to be made (Pending blocks, or pieces made
    // before their formulas or pictures were ready); made in later slices.
    int pendingPieces = 0;
};
