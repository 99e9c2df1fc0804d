#pragma once

#include <QLabel>

// A wrapped text shown on at most a given number of lines, the last one cut
// with an ellipsis; always from its first line, never cut at top or bottom.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    ElidedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // The lines drawn at a width: at most maxLines, the last one elided when
    // the text goes on.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maxLines;
};
