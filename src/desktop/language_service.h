#pragma once

#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>

#include <functional>

#include <QCoro/QCoroTask>

// The UI language, English or German, stored as its code under "selected_locale".
class LanguageService : public QObject
{
    Q_OBJECT
public:
    explicit LanguageService(QObject *parent = nullptr);

    QCoro::Task<> initialize();
    // The locale's language code alone: "en" or "de".
    QString currentLanguage() const { return m_language; }
    QLocale currentLocale() const { return QLocale(m_language); }
    static QStringList supportedLanguages() { return { QStringLiteral("en"), QStringLiteral("de") }; }

    // A language code, optionally with country ("de_AT" is not supported).
    QCoro::Task<> changeLocale(QString locale);
    static QString getLocaleDisplayName(const QString &languageCode);
    bool isLocaleSelected(const QString &locale) const;

    // The platform's preferred UI languages (BCP 47 names); replaceable in tests.
    std::function<QStringList()> systemLocales;

Q_SIGNALS:
    void changed();

private:
    void _loadSavedLocale();
    void _setSystemLocale();
    QString m_language = QStringLiteral("en");
};
