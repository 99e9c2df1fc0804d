#include "shot_layout_check.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

namespace {

QString pathOf(const QWidget *w)
{
    QStringList parts;
    for (; w; w = w->parentWidget()) {
        parts.prepend(
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        if (w->isWindow())
            break;
    }
    return parts.join(QLatin1Char('/'));
}

QString sizeText(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

// A label's text cut in width or height.
QString labelFault(const QLabel *label)
{
    if (label->text().isEmpty() || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
        return {};
    const QSize has = label->size();
    QSize needs = label->sizeHint();
    if (label->wordWrap())
        needs = QSize(
            std::min(needs.width(), label->minimumSizeHint().width()), label->heightForWidth(has.width()));
    if (has.width() + 1 >= needs.width() && has.height() + 1 >= needs.height())
        return {};
    return QStringLiteral("label %1 \"%2\" is %3, its text needs %4")
        .arg(pathOf(label), label->text().left(40), sizeText(has), sizeText(needs));
}

// A scroll area squashed well below its content while the window has room.
QString scrollFault(const QScrollArea *scroll)
{
    const QWidget *content = scroll->widget();
    if (!content)
        return {};
    const QSize view = scroll->viewport()->size();
    const QSize needs = content->minimumSizeHint().expandedTo(content->minimumSize());
    const QSize window = scroll->window()->size();
    const bool squashedTall = view.height() < std::min(needs.height(), window.height() / 3);
    const bool squashedWide = view.width() < std::min(needs.width(), window.width() / 3);
    if (!squashedTall && !squashedWide)
        return {};
    return QStringLiteral("scroll area %1 shows %2 of content that needs %3, in a %4 window")
        .arg(pathOf(scroll), sizeText(view), sizeText(needs), sizeText(window));
}

// A laid-out widget (a page, a card) below its layout's minimum while its
// window is at least its own minimum: a parent without a layout, or a manual
// size, squashed it.
QString minimumFault(const QWidget *w)
{
    if (!w->layout() || w->isWindow())
        return {};
    const QSize needs = w->minimumSizeHint().expandedTo(w->minimumSize());
    if (!needs.isValid() || (w->width() + 1 >= needs.width() && w->height() + 1 >= needs.height()))
        return {};
    const QWidget *window = w->window();
    const QSize windowNeeds = window->minimumSizeHint();
    if (windowNeeds.isValid()
        && (window->width() < windowNeeds.width() || window->height() < windowNeeds.height()))
        return {}; // the window itself has no room
    return QStringLiteral("%1 is %2, its content needs %3")
        .arg(pathOf(w), sizeText(w->size()), sizeText(needs));
}

} // namespace

QStringList layoutFaults(QWidget *root)
{
    QStringList faults;
    QList<QWidget *> all { root };
    all += root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!w->isVisible() || (w != root && w->window() != root->window()))
            continue;
        QString fault;
        if (auto *label = qobject_cast<QLabel *>(w))
            fault = labelFault(label);
        else if (auto *scroll = qobject_cast<QScrollArea *>(w))
            fault = scrollFault(scroll);
        if (fault.isEmpty())
            fault = minimumFault(w);
        if (!fault.isEmpty())
            faults << fault;
    }
    return faults;
}
