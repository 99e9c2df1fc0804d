/*
 * Shows the current language on a tool button whose menu offers the supported ones. A choice only
 * starts the locale change in the language service; the service's changed signal then leads to
 * refresh(), which rebuilds both button and menu from the service's state.
 */
#include "ui/widgets/compact_language_selector.h"

#include "core/task_start.h"

#include "desktop/language_service.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

// A globe: circle, equator, two parallels and a meridian ellipse.
QIcon globe(const QColor &color)
{
    // Drawn at twice the button's icon size of 18.
    QPixmap pixmap(QSize(36, 36));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.2));
    const QRectF r(4, 4, 28, 28);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(12, 4, 12, 28));
    p.drawLine(QPointF(4, 18), QPointF(32, 18));
    // At 7 above or below the centre the circle of radius 14 is about 12.1 wide to each side, so
    // lines reaching 11 end just inside it.
    p.drawLine(QPointF(7, 11), QPointF(29, 11));
    p.drawLine(QPointF(7, 25), QPointF(29, 25));
    return QIcon(pixmap);
}

} // namespace

CompactLanguageSelector::CompactLanguageSelector(LanguageService &language, QWidget *parent)
    : QToolButton(parent)
    , m_language(language)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("languageSelector"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));
    setMenu(m_menu);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    small.setWeight(QFont::Medium);
    setFont(small);
    connect(&m_language, &LanguageService::changed, this, &CompactLanguageSelector::refresh);
    refresh();
}

void CompactLanguageSelector::refresh()
{
    setIcon(globe(palette().color(QPalette::ButtonText)));
    setText(m_language.currentLanguage().toUpper());
    // Clearing deletes the actions the menu owns, and their connections with them, so entries do
    // not pile up.
    m_menu->clear();
    for (const QString &code : LanguageService::supportedLanguages()) {
        const bool current = m_language.isLocaleSelected(code);
        QAction *item = m_menu->addAction(current ? QIcon() : globe(palette().color(QPalette::ButtonText)),
            LanguageService::getLocaleDisplayName(code));
        item->setCheckable(true);
        item->setChecked(current);
        item->setObjectName(QStringLiteral("language_") + code);
        LanguageService *language = &m_language;
        // The code is captured by value because the loop's reference is gone by the time an entry
        // is chosen.
        connect(item, &QAction::triggered, this,
            [language, code] { startTask(language->changeLocale(code), "Change locale"); });
    }
}
