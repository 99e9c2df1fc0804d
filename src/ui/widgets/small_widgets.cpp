#include "ui/widgets/small_widgets.h"

#include "ui/widgets/line_icons.h"

#include <QLabel>
#include <QToolButton>

namespace SmallWidgets {

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    QLabel *label = boldLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    return label;
}

QToolButton *glyphButton(const QString &glyph, const QString &toolTip, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(toolTip);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

QColor deleteRed()
{
    return QColor(0xD3, 0x2F, 0x2F);
}

QToolButton *deleteButton(const QString &toolTip, const QString &objectName, QWidget *parent)
{
    QToolButton *button = glyphButton(QString(), toolTip, objectName, parent);
    button->setIcon(LineIcons::icon(LineIcons::Kind::trash, deleteRed(), 18));
    button->setIconSize(QSize(18, 18));
    return button;
}

} // namespace SmallWidgets
