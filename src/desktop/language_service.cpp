/*
 * Keeps the UI language as a bare code and announces changes through changed(). At initialize() a
 * stored code comes first; when the stored value is empty, the system's preferred languages are
 * tried in order and the first supported one is taken and saved. Later switches go through
 * changeLocale(), and each path updates m_language before it signals, so slots read the new code.
 */
#include "desktop/language_service.h"

#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QRegularExpression>

namespace {

const QString kLocaleKey = QStringLiteral("selected_locale");

// Keeps what stands before the first "-" or "_", in lower case: "de-AT" and "DE_at" both give
// "de".
QString languageOf(const QString &locale)
{
    // Canonical language code: legacy codes map to their current ones (iw -> he).
    QString code = locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    if (code == QLatin1String("iw"))
        code = QStringLiteral("he");
    else if (code == QLatin1String("in"))
        code = QStringLiteral("id");
    else if (code == QLatin1String("ji"))
        code = QStringLiteral("yi");
    return code;
}

} // namespace

LanguageService::LanguageService(QObject *parent)
    : QObject(parent)
    , systemLocales([] { return QLocale::system().uiLanguages(); })
{
}

QCoro::Task<> LanguageService::initialize()
{
    _loadSavedLocale();
    co_return;
}

void LanguageService::_loadSavedLocale()
{
    const QString stored = Platform::preferences().string(kLocaleKey);
    // A stored but unsupported code such as "fr" does not come this way: the default "en" then
    // stays and no signal goes out.
    if (stored.isEmpty()) {
        _setSystemLocale();
        return;
    }
    // Only a bare supported code counts; the stored value is left as it is.
    if (supportedLanguages().contains(stored)) {
        m_language = stored;
        Q_EMIT changed();
    }
}

void LanguageService::_setSystemLocale()
{
    // With "fr-FR", "de-AT", "en-US" the first is skipped and "de" wins. If none matches, nothing
    // is stored, so the next start searches again.
    for (const QString &system : systemLocales()) {
        const QString code = languageOf(system);
        if (supportedLanguages().contains(code)) {
            m_language = code;
            Platform::preferences().setValue(kLocaleKey, code);
            Q_EMIT changed();
            return;
        }
    }
}

QCoro::Task<> LanguageService::changeLocale(QString locale)
{
    // The raw string is checked, not its language part; a refused locale changes nothing and sends
    // no signal.
    if (!supportedLanguages().contains(locale)) {
        consoleLine(QStringLiteral("Unsupported locale: ") + languageOf(locale));
        co_return;
    }
    m_language = locale;
    Platform::preferences().setValue(kLocaleKey, locale);
    Q_EMIT changed();
}

QString LanguageService::getLocaleDisplayName(const QString &languageCode)
{
    if (languageCode == QLatin1String("en"))
        return QStringLiteral("English");
    if (languageCode == QLatin1String("de"))
        return QStringLiteral("Deutsch");
    return languageCode.toUpper();
}

bool LanguageService::isLocaleSelected(const QString &locale) const
{
    // Only the argument is reduced, as m_language is already a bare code: "de_AT" counts as
    // selected while "de" is in use.
    return languageOf(locale) == m_language;
}
