#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Client of the task server. This slice holds the address and the platform
// kind; the task operations arrive with the workflow screens.
class OrvixService : public QObject
{
    Q_OBJECT
public:
    explicit OrvixService(QString baseUrl, QObject *parent = nullptr);

    QString baseUrl() const { return m_baseUrl; }
    // "palvane" or "ostrel", from the base address.
    QString platform() const { return m_platform; }
    std::optional<QString> customServerUrl() const { return m_customUrl; }
    // The address in use: the user's override, else the edition's.
    QString effectiveBaseUrl() const;

    void loadSettings();

Q_SIGNALS:
    void changed();

private:
    QString m_baseUrl;
    QString m_platform;
    std::optional<QString> m_customUrl;
};
