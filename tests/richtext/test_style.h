#pragma once

#include "richtext/markdown_document.h"

#include <QFont>

// Fixed fonts and plain colours, so documents lay out alike on every machine.
inline RichTextStyle testStyle()
{
    RichTextStyle s;
    s.font = QFont(QStringLiteral("DejaVu Sans"), 10);
    s.monoFont = QFont(QStringLiteral("DejaVu Sans Mono"), 10);
    s.text = Qt::black;
    s.link = Qt::blue;
    s.muted = Qt::gray;
    return s;
}
