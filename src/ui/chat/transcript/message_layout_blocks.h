#pragma once

// The small pieces MessageDelegate's layout is built from: fonts, text
// documents and their measures, buttons, labels and the avatar; shared by the
// files of MessageDelegate, not for use elsewhere.

#include "richtext/markdown_document.h"
#include "ui/chat/transcript/message_layout.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTextDocument>

#include <memory>
#include <optional>

struct ChatColors;

namespace message_layout_blocks {

// Scales a font given in points or in pixels.
void scaleFont(QFont &f, const QFont &base, qreal scale);

QFont smallFont(const QFont &base, qreal scale = 0.85);

QFont monoFont(const QFont &base);

RichTextStyle styleFor(const ChatColors &c, const QFont &font, const QColor &text, int maxImageWidth = 0);

// Keeps each paragraph's shaped glyphs: by default the document's layout
// drops them after laying out, and every paint shaped all visible text again.
void keepGlyphs(QTextDocument &doc);

std::shared_ptr<QTextDocument> plainDoc(
    const QString &text, const QFont &font, int width, bool mono, bool wrap = true);

// The single-line form cut with an ellipsis to at most maxLines lines.
std::shared_ptr<QTextDocument> clampedDoc(const QString &text, const QFont &font, int width, int maxLines);

int docHeight(const QTextDocument &doc);

bool hasCentredLines(const QTextDocument &doc);

int docIdealWidth(const QTextDocument &doc);

bool wrapsLines(const QTextDocument &doc);

QColor tint(const QColor &c, qreal alpha);

// A pill button with an optional glyph.
MessageLayoutBlock makeButton(BubbleAction action, const QString &text, std::optional<AppIcons::Glyph> glyph,
    const QFont &font, const QColor &bg, const QColor &fg, const QString &toolTip = {});

MessageLayoutBlock makeLabel(const QString &text, const QFont &font, const QColor &fg,
    std::optional<AppIcons::Glyph> glyph = std::nullopt);

void offset(QList<MessageLayoutBlock> &blocks, int from, const QPoint &delta);

MessageLayoutBlock avatarBlock(AppIcons::Glyph glyph, const QColor &bg, const QColor &fg);

} // namespace message_layout_blocks
