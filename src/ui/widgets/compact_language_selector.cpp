#include "ui/widgets/compact_language_selector.h"

#include "desktop/language_service.h"

#include <QAction>
#include <QMenu>

CompactLanguageSelector::CompactLanguageSelector(LanguageService &language, QWidget *parent)
    : QToolButton(parent)
    , m_language(language)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("languageSelector"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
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
    setText(QStringLiteral("\U0001F310  ") + m_language.currentLanguage().toUpper());
    m_menu->clear();
    for (const QString &code : LanguageService::supportedLanguages()) {
        const bool current = m_language.isLocaleSelected(code);
        QAction *item = m_menu->addAction((current ? QStringLiteral("\u2713  ") : QStringLiteral("\U0001F310  "))
                                          + LanguageService::getLocaleDisplayName(code));
        item->setObjectName(QStringLiteral("language_") + code);
        LanguageService *language = &m_language;
        connect(item, &QAction::triggered, this, [language, code] { language->changeLocale(code); });
    }
}
