/*
 * Reads typed preferences on top of the virtual value(), and supplies one store over QSettings and
 * one over a hash in memory. The typed readers pass an invalid default, so a missing key ends in
 * the caller's own fallback. A new store only has to supply the untyped operations.
 */
#include "core/platform/preferences_store.h"

#include <QSettings>

QString PreferencesStore::string(const QString &key, const QString &fallback) const
{
    // A stored empty string is still a valid QVariant, so it is returned and does not give way to
    // fallback.
    const QVariant v = value(key, {});
    return v.isValid() ? v.toString() : fallback;
}

bool PreferencesStore::boolean(const QString &key, bool fallback) const
{
    // Text is true only when it is exactly "true"; "1" or "True" gives false, not fallback.
    const QVariant v = value(key, {});
    if (!v.isValid())
        return fallback;
    // QSettings' INI form gives booleans back as text.
    if (v.typeId() == QMetaType::QString)
        return v.toString() == QLatin1String("true");
    return v.toBool();
}

int PreferencesStore::integer(const QString &key, int fallback) const
{
    bool ok = false;
    // ok is false for a missing key and for text that is no whole number: "42" gives 42, "abc"
    // gives fallback.
    const int i = value(key, {}).toInt(&ok);
    return ok ? i : fallback;
}

double PreferencesStore::real(const QString &key, double fallback) const
{
    bool ok = false;
    const double d = value(key, {}).toDouble(&ok);
    return ok ? d : fallback;
}

struct SettingsPreferencesStore::Private {
    std::unique_ptr<QSettings> settings;
};

SettingsPreferencesStore::SettingsPreferencesStore(const QString &iniPath)
    : d(new Private)
{
    // Without a path QSettings derives its location from the application's organisation and name,
    // so these must be set before the store is created.
    if (iniPath.isEmpty())
        d->settings = std::make_unique<QSettings>();
    else
        d->settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

SettingsPreferencesStore::~SettingsPreferencesStore() { delete d; }

QVariant SettingsPreferencesStore::value(const QString &key, const QVariant &fallback) const
{
    return d->settings->value(key, fallback);
}

void SettingsPreferencesStore::setValue(const QString &key, const QVariant &value)
{
    d->settings->setValue(key, value);
}

void SettingsPreferencesStore::remove(const QString &key) { d->settings->remove(key); }

bool SettingsPreferencesStore::contains(const QString &key) const { return d->settings->contains(key); }

void SettingsPreferencesStore::sync() { d->settings->sync(); }

bool SettingsPreferencesStore::commit()
{
    // The sync comes first because status() can report a failed write only after it was tried.
    d->settings->sync();
    return d->settings->status() == QSettings::NoError;
}

QVariant MemoryPreferencesStore::value(const QString &key, const QVariant &fallback) const
{
    return values.value(key, fallback);
}

void MemoryPreferencesStore::setValue(const QString &key, const QVariant &value)
{
    values.insert(key, value);
}

void MemoryPreferencesStore::remove(const QString &key) { values.remove(key); }

bool MemoryPreferencesStore::contains(const QString &key) const { return values.contains(key); }
