#pragma once

#include <QFrame>
#include <QString>

class QLabel;

// A short message floating at the bottom of a window. It speaks by colour:
// red for a failure, orange for a refusal or a cancelled action, green for a
// completed save, export, import or reset. A new one replaces the one shown.
class SnackBar : public QFrame
{
    Q_OBJECT
public:
    enum class Kind { Info, Success, Warning, Failure };
    static constexpr int DefaultDurationMs = 4000;

    // Shown over the top-level window of anchor; deletes itself after the
    // duration. Returns the snack bar (owned by the window).
    static SnackBar *show(QWidget *anchor, const QString &text, Kind kind = Kind::Info,
                          int durationMs = DefaultDurationMs);
    // The snack bar currently shown over the window of anchor, if any.
    static SnackBar *current(QWidget *anchor);
    static void hideCurrent(QWidget *anchor);

    QString text() const;
    Kind kind() const { return m_kind; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text, Kind kind);
    void place();

    QLabel *m_label = nullptr;
    Kind m_kind;
};
