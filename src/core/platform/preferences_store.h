#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

// Key-value preferences. The real store is QSettings; tests use the memory one.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;
    virtual QVariant value(const QString &key, const QVariant &fallback = {}) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
    virtual void sync() { }
    // Writes what is pending; false when the store could not be written.
    virtual bool commit()
    {
        sync();
        return true;
    }

    QString string(const QString &key, const QString &fallback = {}) const;
    bool boolean(const QString &key, bool fallback) const;
    int integer(const QString &key, int fallback) const;
    double real(const QString &key, double fallback) const;
};

class SettingsPreferencesStore final : public PreferencesStore
{
public:
    // Empty path: the platform's native store for the organisation/application.
    explicit SettingsPreferencesStore(const QString &iniPath = {});
    ~SettingsPreferencesStore() override;
    QVariant value(const QString &key, const QVariant &fallback) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    void sync() override;
    bool commit() override;

private:
    struct Private;
    Private *d;
};

class MemoryPreferencesStore final : public PreferencesStore
{
public:
    QVariant value(const QString &key, const QVariant &fallback) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    bool commit() override { return !failCommits; }

    QHash<QString, QVariant> values;
    // Tests: every commit reports a failed write.
    bool failCommits = false;
};
