#pragma once

#include <QWidget>

class QFrame;
class QVBoxLayout;

// A modal sheet that rises from the foot of a window over a dimmed backdrop.
// A tap on the backdrop or Escape dismisses it. With a drag range, the
// handle on top drags its height between the range's ends.
class BottomSheet : public QWidget
{
    Q_OBJECT
public:
    struct Sizing {
        double initial = 0.8; // of the window's height
        double minimum = 0.4;
        double maximum = 0.95;
        bool fitContent = false; // as tall as the content, at most maximum
        bool draggable = true;
    };

    BottomSheet(QWidget *anchor, QWidget *content, Sizing sizing);

    QFrame *panel() const { return m_panel; }
    double heightFraction() const { return m_fraction; }
    void open();
    // Closes without a result: dismissed() follows.
    void dismiss();
    // Closes after a choice: no dismissed().
    void finish();

Q_SIGNALS:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void close(bool notify);

    Sizing m_sizing;
    double m_fraction;
    QFrame *m_panel = nullptr;
    QWidget *m_handle = nullptr;
    QWidget *m_content = nullptr;
    int m_dragStartY = -1;
    double m_dragStartFraction = 0;
    bool m_closed = false;
};
