/*
 * Picks the texts object for a locale out of two static ones, German and English. The current
 * locale sits in one function-local static that setCurrentLocale() writes and of() reads on each
 * call. Before loading, of() asks the delegate whether the language is supported, because the
 * lookup throws for any other.
 */
#include "core/app_localizations.h"

#include <stdexcept>

namespace {

// English until the language service says otherwise.
QLocale &currentLocaleRef()
{
    static QLocale locale(QLocale::English);
    return locale;
}

} // namespace

AppLocalizations::AppLocalizations(QString localeName)
    : m_localeName(std::move(localeName))
{
}

AppLocalizations::~AppLocalizations() = default;

const AppLocalizations *AppLocalizations::of()
{
    const QLocale &locale = currentLocaleRef();
    if (!delegate().isSupported(locale))
        return nullptr;
    return &delegate().load(locale);
}

QString localized(QString (AppLocalizations::*getter)() const, const QString &english)
{
    const AppLocalizations *l = AppLocalizations::of();
    // A pointer to a virtual member still dispatches on the object, so a getter named on the base
    // class yields the German text when l is the German object.
    return l ? (l->*getter)() : english;
}

void AppLocalizations::setCurrentLocale(const QLocale &locale) { currentLocaleRef() = locale; }

QLocale AppLocalizations::currentLocale() { return currentLocaleRef(); }

const AppLocalizations &AppLocalizations::forLocale(const QLocale &locale)
{
    // Narrowing to two languages first keeps the lookup from throwing: a French locale becomes
    // English here, whereas of() gives nullptr for it.
    return lookupAppLocalizations(
        QLocale(locale.language() == QLocale::German ? QLocale::German : QLocale::English));
}

const AppLocalizationsDelegate &AppLocalizations::delegate()
{
    static const AppLocalizationsDelegate instance;
    return instance;
}

QList<QLocale> AppLocalizations::supportedLocales()
{
    return { QLocale(QLocale::German), QLocale(QLocale::English) };
}

const AppLocalizations &lookupAppLocalizations(const QLocale &locale)
{
    static const AppLocalizationsDe german;
    static const AppLocalizationsEn english;
    switch (locale.language()) {
    case QLocale::German:
        return german;
    case QLocale::English:
        return english;
    default:
        break;
    }
    throw std::invalid_argument("AppLocalizations: unsupported locale \"" + locale.name().toStdString()
        + "\"; only \"de\" and \"en\" are supported");
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale) const
{
    const QLocale::Language language = locale.language();
    return language == QLocale::German || language == QLocale::English;
}
