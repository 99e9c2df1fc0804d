#include "ui/settings/settings_row.h"

#include "icons/app_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

SettingsRow::SettingsRow(QWidget *parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(24, 24));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(16);
    m_iconSlot = new QWidget(this);
    m_iconSlot->setFixedSize(iconSize());
    row->addWidget(m_iconSlot, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("rowTitle"));
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    m_subtitle->setWordWrap(true);
    for (QLabel *label : { m_title, m_subtitle }) {
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    m_mark = new QLabel(this);
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_mark->hide();
    row->addWidget(m_mark, 0, Qt::AlignVCenter);
}

void SettingsRow::setTexts(const QString &title, const QString &subtitle)
{
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    // A "&" in a button text would mark a shortcut key.
    QString text = title + QLatin1Char('\n') + subtitle;
    setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
    updateGeometry();
}

void SettingsRow::setMark(const QString &icon)
{
    AppIcons::setThemedPixmap(m_mark, icon, 20);
    m_mark->show();
}

QSize SettingsRow::sizeHint() const
{
    // As high as the second line wraps at the row's own width.
    QSize hint = layout()->sizeHint();
    if (width() > 0)
        hint.setHeight(heightForWidth(width()));
    return hint;
}

QSize SettingsRow::minimumSizeHint() const
{
    // The second line wraps: at the width the row has, it needs the
    // height of that width, not that of its narrowest wrapping.
    QSize least = layout()->minimumSize();
    if (width() > least.width())
        least.setHeight(std::min(least.height(), heightForWidth(width())));
    return least;
}

int SettingsRow::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void SettingsRow::paintEvent(QPaintEvent *)
{
    // The button's frame (hover, press, focus) without its text and
    // icon: the labels and the icon slot show those.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);
    if (!icon().isNull())
        icon().paint(
            &painter, m_iconSlot->geometry(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}
