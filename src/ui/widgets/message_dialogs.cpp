#include "ui/widgets/message_dialogs.h"

#include "core/material_colors.h"
#include "ui/widgets/small_widgets.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include <QCoro/QCoroSignal>

namespace {

QDialog *makeDialog(QWidget *parent, const QString &objectName, const QString &title, const QString &text)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // The spacing and room of the program's other confirmations.
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(14);
    dialog->setMinimumWidth(380);
    layout->addWidget(SmallWidgets::titleLabel(title, dialog));
    auto *body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("dialogText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setMinimumWidth(320);
    layout->addWidget(body);
    return dialog;
}

// Covers a window while a dialog is open over it: clicks on it dismiss the
// dialog, and the window handing itself the focus hands it back.
class Barrier final : public QWidget
{
    Q_OBJECT
public:
    Barrier(QWidget *window, QDialog *dialog, qreal opacity, bool dismissible)
        : QWidget(window)
        , m_dialog(dialog)
        , m_opacity(opacity)
        , m_dismissible(dismissible)
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setGeometry(window->rect());
        window->installEventFilter(this);
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, int(255 * m_opacity)));
    }
    void mousePressEvent(QMouseEvent *) override
    {
        if (m_dialog && m_dismissible)
            m_dialog->reject();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget()) {
            if (event->type() == QEvent::Resize)
                setGeometry(parentWidget()->rect());
            else if (event->type() == QEvent::WindowActivate && m_dialog && m_dialog->isVisible())
                m_dialog->activateWindow();
            else if (event->type() == QEvent::ChildAdded)
                raise(); // stays over what the window adds while the dialog is open
        }
        return false;
    }

public:
    QDialog *dialog() const { return m_dialog; }

private:
    QPointer<QDialog> m_dialog;
    qreal m_opacity;
    bool m_dismissible;
};

void openWithBarrier(QDialog *dialog, qreal barrierOpacity, bool dismissible)
{
    QWidget *window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!window || !window->isVisible()) {
        dialog->open();
        return;
    }
    auto *barrier = new Barrier(window, dialog, barrierOpacity, dismissible);
    // Gone from the picture the moment the dialog closes, not when the event
    // loop next deletes what was left for it.
    QObject::connect(dialog, &QDialog::finished, barrier, [barrier] {
        barrier->hide();
        barrier->deleteLater();
    });
    // The keys go back to the window the dialog covered (its focus where it
    // was), as the window manager may not hand them back by itself.
    QObject::connect(dialog, &QDialog::finished, window, [window = QPointer<QWidget>(window)] {
        QTimer::singleShot(0, window, [window] {
            QWidget *active = QApplication::activeWindow();
            if (window && window->isVisible() && (!active || active == window))
                window->activateWindow();
        });
    });
    QObject::connect(dialog, &QObject::destroyed, barrier, &QObject::deleteLater);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Over the window it covers, wherever something else put it (a dialog
    // found at the screen's corner instead), once its size and place have
    // settled.
    QTimer::singleShot(0, dialog, [dialog, window = QPointer<QWidget>(window)] {
        if (!window || !dialog->isVisible())
            return;
        const QRect over = window->frameGeometry();
        QRect frame = dialog->frameGeometry();
        if (over.contains(frame.center()))
            return;
        frame.moveCenter(over.center());
        dialog->move(frame.topLeft());
    });
}

} // namespace

void MessageDialogs::openDismissible(QDialog *dialog, qreal barrierOpacity)
{
    openWithBarrier(dialog, barrierOpacity, true);
}

void MessageDialogs::openOverBarrier(QDialog *dialog, qreal barrierOpacity)
{
    openWithBarrier(dialog, barrierOpacity, false);
}

QDialog *MessageDialogs::dialogOver(QWidget *window)
{
    QDialog *front = nullptr;
    // Children in stacking order: the last barrier raised is in front.
    for (QObject *child : window->children()) {
        const auto *barrier = qobject_cast<const Barrier *>(child);
        if (barrier && barrier->isVisible() && barrier->dialog() && barrier->dialog()->isVisible())
            front = barrier->dialog();
    }
    return front;
}

void MessageDialogs::keepDefaultSafe(QPushButton *destructive, QPushButton *safe)
{
    destructive->setProperty("destructive", true);
    destructive->setAutoDefault(false);
    destructive->setDefault(false);
    // A default set before the dialog shows keeps the button box from
    // making its first accepting button the default.
    safe->setDefault(true);
    safe->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> MessageDialogs::alert(QWidget *parent, QString title, QString text)
{
    QPointer<QDialog> dialog = makeDialog(parent, QStringLiteral("alertDialog"), title, text);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("alertOk"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    openDismissible(dialog);
    co_await MessageDialogs::untilFinished(dialog);
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<bool> MessageDialogs::confirm(
    QWidget *parent, QString title, QString text, QString cancelText, QString confirmText, bool destructive)
{
    QPointer<QDialog> dialog = makeDialog(parent, QStringLiteral("confirmDialog"), title, text);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    QPushButton *accept = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("confirmAccept"));
    // The destructive answer filled in red by the style, with the focus on
    // its edge.
    if (destructive) {
        keepDefaultSafe(accept, cancel);
        accept->setProperty("filled", true);
        accept->setProperty("fillColour", MaterialColors::red800);
    }
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    openDismissible(dialog);
    const int result = co_await MessageDialogs::untilFinished(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

QCoro::Task<int> MessageDialogs::untilFinished(QDialog *dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    // A relay the coroutine owns, told from the event loop: the dialog (and
    // its parent) may be in the middle of being destroyed when it ends. An
    // action, because its signal has no private tag for the awaiter to hold.
    auto relay = std::make_unique<QAction>();
    QAction *ended = relay.get();
    auto result = std::make_shared<int>(QDialog::Rejected);
    auto told = std::make_shared<bool>(false);
    const auto tell = [ended, told] {
        if (*told)
            return;
        *told = true;
        QTimer::singleShot(0, ended, [ended] { ended->trigger(); });
    };
    QObject::connect(dialog, &QDialog::finished, ended, [result, tell](int r) {
        *result = r;
        tell();
    });
    QObject::connect(dialog, &QObject::destroyed, ended, tell);
    co_await qCoro(ended, &QAction::triggered);
    co_return *result;
}

#include "message_dialogs.moc"
