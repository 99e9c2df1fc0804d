#pragma once

#include <QScrollArea>

// A scroll area for a form or a column of cards: its content fills its
// width, it draws no frame of its own, and while its vertical scroll bar
// shows, a gap keeps the content off the bar (a field against the bar reads
// as one control with it). Without the bar the content reaches the edge, in
// line with what stands above and below the area. It asks for the height of
// its whole content (up to three quarters of its screen), so that a window
// sized to it shows every row when there is room, rather than the toolkit's
// 24 lines of text that cut a list a few pixels short of its last row.
class FormScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    // The gap between the content and the shown scroll bar.
    static constexpr int BarGap = 8;

    explicit FormScrollArea(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keepGapBeforeBar();
};
