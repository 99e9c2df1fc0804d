/*
 * Holds the shared look of titles, flat buttons and dialog frames, so that screens need not repeat
 * fonts, sizes and colours. The button makers build on glyphButton and then put an icon on it, and
 * titles get their font from makeTitle. The rest acts on finished dialogs: it picks the default
 * button, places the dialog over its window and switches between narrow and wide layouts. No state
 * is kept here; new widgets belong to the parent passed in.
 */
#include "ui/widgets/small_widgets.h"

#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/theme_palette.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace SmallWidgets {

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QMargins dialogMargins() { return { 24, 20, 24, 16 }; }

// Push buttons in a dialog are auto-default unless told otherwise, and would take over the default
// with the focus. The search starts at the button's window, so the button must already sit in its
// dialog; buttons added later are not reached.
void makeDefault(QPushButton *button)
{
    for (QPushButton *other : button->window()->findChildren<QPushButton *>()) {
        if (other != button)
            other->setAutoDefault(false);
    }
    button->setAutoDefault(true);
    button->setDefault(true);
}

// Scales the label's present font, 10 pt to 13 pt. A second call would scale again, to 16.9 pt, so
// call it once per label.
void makeTitle(QLabel *label)
{
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    label->setProperty("dialogTitle", true);
}

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    makeTitle(label);
    return label;
}

QToolButton *glyphButton(
    const QString &glyph, const QString &toolTip, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(toolTip);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

QToolButton *iconButton(
    const QString &icon, const QString &toolTip, const QString &objectName, QWidget *parent)
{
    QToolButton *button = glyphButton(QString(), toolTip, objectName, parent);
    AppIcons::setThemedIcon(button, icon);
    button->setIconSize(QSize(20, 20));
    return button;
}

QToolButton *iconButton(const QString &icon, const QColor &color, const QString &toolTip,
    const QString &objectName, QWidget *parent)
{
    QToolButton *button = glyphButton(QString(), toolTip, objectName, parent);
    // The colour is fixed in the icon here, unlike in the themed overload.
    button->setIcon(AppIcons::namedIcon(icon, color));
    button->setIconSize(QSize(20, 20));
    return button;
}

QToolButton *closeButton(const QString &objectName, QWidget *parent, const QString &toolTip)
{
    QToolButton *button
        = glyphButton(QString(), toolTip.isEmpty() ? QStringLiteral("Close") : toolTip, objectName, parent);
    AppIcons::setThemedIcon(button, QStringLiteral("filled/close"));
    return button;
}

// close may be null when the caller doesn't need the button. The button is connected to nothing
// here; the caller decides what a click does.
QFrame *closeTitleBar(const QString &title, const QString &closeName, QWidget *parent, QToolButton **close)
{
    auto *bar = new QFrame(parent);
    auto *row = new QHBoxLayout(bar);
    QToolButton *button = closeButton(closeName, bar);
    row->addWidget(button);
    row->addWidget(titleLabel(title, bar), 1);
    if (close)
        *close = button;
    return bar;
}

// With narrowBelow 600, a window 599 wide is filled and one 600 wide gets wideSize. A false result
// covers both the wide case and a missing parent window.
bool placeOverWindow(
    QDialog *dialog, int narrowBelow, const std::function<QSize(const QRect &area)> &wideSize)
{
    const QWidget *window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!window)
        return false;
    const QRect area = window->geometry();
    if (area.width() < narrowBelow) {
        dialog->setGeometry(area);
        return true;
    }
    dialog->resize(wideSize(area));
    // Centres by the size the dialog really has after resize, since its size limits may have
    // altered what wideSize asked for.
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    return false;
}

// header must have a parent widget. The margins change only if that parent's layout is a
// QVBoxLayout; another layout keeps its own.
void showNarrowOrWideFrame(bool narrow, QWidget *appBar, QWidget *header)
{
    header->setVisible(!narrow);
    appBar->setVisible(narrow);
    if (auto *column = qobject_cast<QVBoxLayout *>(header->parentWidget()->layout())) {
        const int margin = narrow ? 16 : 24;
        column->setContentsMargins(margin, margin, margin, margin);
    }
}

QColor deleteRed() { return MaterialColors::red700; }

// The theme is read at the time of the call, so after a theme change the colour must be asked for
// again.
QColor errorText(const QWidget *widget)
{
    return ThemePalette::isDark(widget) ? MaterialColors::red200 : MaterialColors::red700;
}

QToolButton *deleteButton(const QString &toolTip, const QString &objectName, QWidget *parent)
{
    QToolButton *button = glyphButton(QString(), toolTip, objectName, parent);
    button->setIcon(LineIcons::icon(LineIcons::Kind::trash, deleteRed(), 18));
    button->setIconSize(QSize(18, 18));
    return button;
}

} // namespace SmallWidgets
