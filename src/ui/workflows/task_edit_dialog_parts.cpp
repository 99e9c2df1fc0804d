#include "ui/workflows/task_edit_dialog_parts.h"

#include "core/material_colors.h"
#include "ui/widgets/theme_palette.h"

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

} // namespace TaskEditParts
