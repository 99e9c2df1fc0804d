#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QTimer;

// A short message at the foot of a window. Its colour speaks: red for a
// failure, orange for a refusal, a cancelled action or an unavailable device,
// green for a completed action. One at a time: a new one replaces the last.
class SnackBar : public QFrame
{
    Q_OBJECT
public:
    enum class Kind { plain, failure, refusal, success };

    struct Options {
        Kind kind = Kind::plain;
        int durationMs = 4000; // 0: until dismissed or its action is used
        QColor textColor; // default white
        QString subtitle; // a small second line
        QColor subtitleColor;
        QString actionLabel;
        std::function<void()> action;
        bool leadingMic = false; // the red microphone of a running recording
    };

    // Shown over the window the user is looking at: the one that holds
    // anchor, or a dialog open over it.
    static SnackBar *show(QWidget *anchor, const QString &text, Options options);
    static SnackBar *show(QWidget *anchor, const QString &text, Kind kind, int durationMs = 4000);
    // The background of a snack bar of that kind (white text on all of them).
    static QColor colour(Kind kind);
    // The one shown for anchor, if any.
    static SnackBar *current(QWidget *anchor);
    // Where a notice for anchor shows: a modal dialog open in front of
    // anchor's window (a notice behind it would go unseen), else that window.
    static QWidget *hostWindow(QWidget *anchor);
    // Marks a panel at a window's foot (the chat's input bar) that notices
    // stay above, as they stay above any field the user types into.
    static void keepClear(QWidget *panel);

    QString text() const;
    QString subtitle() const;
    Kind kind() const { return m_kind; }
    // Runs the action (as its button does) and closes.
    void triggerAction();
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text, Options options);
    void place();
    // The top of what the bar at rect would cover and must not: a field
    // the user types into, or a panel marked with keepClear; -1 for none.
    int clearanceAbove(const QRect &rect) const;

    Kind m_kind;
    QLabel *m_text = nullptr;
    QLabel *m_subtitle = nullptr;
    std::function<void()> m_action;
};
