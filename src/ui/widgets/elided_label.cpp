/*
 * Lays a text out into at most a fixed number of wrapped lines and paints them itself, with an
 * ellipsis where text is left over. One function works out the lines from the text, font and
 * width, and both the height calculation and the painting call it, so the height asked for and the
 * lines drawn follow the same breaks. Nothing is cached, so a changed text, font or width counts
 * from the next call on.
 */
#include "ui/widgets/elided_label.h"

#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(text, parent)
    , m_maxLines(std::max(1, maxLines))
{
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedLabel::linesFor(int width) const
{
    QStringList lines;
    const QString all = text();
    if (all.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics fm = fontMetrics();
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before the line's length is read: how many characters it holds
        // depends on it.
        line.setLineWidth(width);
        const bool last = lines.size() == m_maxLines - 1;
        const int end = line.textStart() + line.textLength();
        // With two lines allowed and a text that needs three, the line at index 1 ends before the
        // text does, so everything from its start is joined and elided.
        if (last && end < all.size()) {
            // The rest goes on one line, cut at the width.
            QString rest = all.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << all.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const
{
    const int m = contentsMargins().top() + contentsMargins().bottom();
    // An empty text gives no lines but still takes the height of one, so the label does not
    // collapse.
    const int lineCount = std::max<qsizetype>(
        1, linesFor(width - contentsMargins().left() - contentsMargins().right()).size());
    return m + lineCount * fontMetrics().lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    const int width = std::min(fontMetrics().horizontalAdvance(text()), 320);
    return { width, heightForWidth(width) };
}

QSize ElidedLabel::minimumSizeHint() const { return { 40, fontMetrics().lineSpacing() }; }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetrics fm = fontMetrics();
    int y = area.top();
    for (const QString &line : linesFor(area.width())) {
        p.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, line);
        y += fm.lineSpacing();
    }
}
