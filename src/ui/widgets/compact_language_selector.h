#pragma once

#include <QToolButton>

class LanguageService;
class QMenu;

// A small menu button for the interface language: a globe and the current
// language code (EN, DE); its menu lists the supported languages, English
// first, the current one checked. It holds no state of its own.
class CompactLanguageSelector : public QToolButton
{
    Q_OBJECT
public:
    explicit CompactLanguageSelector(LanguageService &language, QWidget *parent = nullptr);

    QMenu *languageMenu() const { return m_menu; }

private:
    void refresh();

    LanguageService &m_language;
    QMenu *m_menu = nullptr;
};
