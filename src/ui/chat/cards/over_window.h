#pragma once

#include <QString>
#include <QWidget>

// Opens Dialog(text, window) over the whole of parent's window, or at a
// fixed size without one; it deletes itself when closed.
template <typename Dialog> Dialog *showOverWindow(QWidget *parent, const QString &text)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *dialog = new Dialog(text, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (window)
        dialog->setGeometry(window->geometry());
    else
        dialog->resize(1000, 700);
    dialog->show();
    return dialog;
}
