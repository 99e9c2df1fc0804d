/*
 * Makes the small labels, boxes and line edits that the editor's sections share, and mends the
 * keyboard focus around a rebuild. FocusMemo::take has to run before the old widgets go and
 * restore after the new ones stand. The object name is the only link between the two.
 */
#include "ui/workflows/task_edit_dialog_parts.h"

#include "core/material_colors.h"
#include "ui/widgets/theme_palette.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

namespace TaskEditParts {

QColor accentText(const QWidget *widget)
{
    return ThemePalette::isDark(widget) ? kAccent : MaterialColors::deepOrange900;
}

QColor tealText(const QWidget *widget)
{
    return ThemePalette::isDark(widget) ? MaterialColors::teal300 : MaterialColors::teal800;
}

QLabel *muted(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    label->setPalette(p);
    return label;
}

QFrame *box(const QColor &color, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("noticeBox"));
    // The selector goes by object name because QLabel is a QFrame too: a plain QFrame rule would
    // also frame the labels inside. Alpha 28 of 255 tints the ground by about 11 percent.
    frame->setStyleSheet(QStringLiteral("QFrame#noticeBox { border: 1px solid %1; border-radius: 6px; "
                                        "background: rgba(%2, %3, %4, 28); }")
                             .arg(color.name())
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue()));
    return frame;
}

QLineEdit *lineEdit(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    return edit;
}

QString money(double value) { return QString::number(value, 'f', 2); }

void chainFocusAfter(QWidget *root)
{
    QWidget *previous = root;
    QWidget *window = root->window();
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Popups and what they hold have chains of their own.
        if (w->window() != window)
            continue;
        // Each widget is hung behind the one placed before it: for children a and b the calls are
        // (root, a), then (a, b).
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

FocusMemo FocusMemo::take(QWidget *root)
{
    FocusMemo memo;
    QWidget *focus = QApplication::focusWidget();
    // A field without a name could not be found again, so the memo stays empty and restore does
    // nothing.
    if (!focus || !root || !root->isAncestorOf(focus) || focus->objectName().isEmpty())
        return memo;
    memo.name = focus->objectName();
    if (auto *edit = qobject_cast<QLineEdit *>(focus))
        memo.cursor = edit->cursorPosition();
    return memo;
}

void FocusMemo::restore(QWidget *root) const
{
    if (name.isEmpty() || !root)
        return;
    if (auto *w = root->findChild<QWidget *>(name)) {
        w->setFocus();
        // The cursor stays -1 unless the field was a line edit, so 0 still counts as a real place.
        if (auto *edit = qobject_cast<QLineEdit *>(w); edit && cursor >= 0)
            edit->setCursorPosition(cursor);
    }
}

} // namespace TaskEditParts
