#include "ui/widgets/message_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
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
    dialog->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    layout->addWidget(heading);
    auto *body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("dialogText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setMinimumWidth(320);
    layout->addWidget(body);
    return dialog;
}

} // namespace

QCoro::Task<> MessageDialogs::alert(QWidget *parent, QString title, QString text)
{
    QPointer<QDialog> dialog = makeDialog(parent, QStringLiteral("alertDialog"), title, text);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("alertOk"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<bool> MessageDialogs::confirm(QWidget *parent, QString title, QString text, QString cancelText,
                                          QString confirmText, bool destructive)
{
    QPointer<QDialog> dialog = makeDialog(parent, QStringLiteral("confirmDialog"), title, text);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    QPushButton *accept = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("confirmAccept"));
    if (destructive)
        accept->setStyleSheet(QStringLiteral("QPushButton { background: #c62828; color: white; padding: 4px 14px; }"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

QCoro::Task<int> MessageDialogs::untilFinished(QDialog *dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    // A relay the coroutine owns, told from the event loop: the dialog (and
    // its parent) may be in the middle of being destroyed when it ends.
    auto relay = std::make_unique<QObject>();
    QObject *ended = relay.get();
    auto result = std::make_shared<int>(QDialog::Rejected);
    auto told = std::make_shared<bool>(false);
    const auto tell = [ended, told] {
        if (*told)
            return;
        *told = true;
        QTimer::singleShot(0, ended, [ended] { ended->setObjectName(QStringLiteral("finished")); });
    };
    QObject::connect(dialog, &QDialog::finished, ended, [result, tell](int r) {
        *result = r;
        tell();
    });
    QObject::connect(dialog, &QObject::destroyed, ended, tell);
    co_await qCoro(ended, &QObject::objectNameChanged);
    co_return *result;
}
