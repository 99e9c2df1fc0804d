/*
 * Makes the program start with the user's session, through a value in the Run key on Windows and a
 * .desktop file elsewhere. setup() has to come first: the name it stores selects the entry that
 * the other methods look up, write or remove. No enabled flag is kept, so isEnabled() looks for
 * the entry itself.
 */
#include "core/platform/launch_at_login.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

void SystemLaunchAtLogin::setup(const QString &appName, const QString &executablePath)
{
    m_name = appName;
    m_path = executablePath;
}

QString SystemLaunchAtLogin::entryPath() const
{
    const QString dir = autostartDir.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/autostart")
        : autostartDir;
    return dir + QLatin1Char('/') + m_name + QStringLiteral(".desktop");
}

#ifdef Q_OS_WIN
static const char *kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool SystemLaunchAtLogin::isEnabled()
{
    return QSettings(QString::fromLatin1(kRunKey), QSettings::NativeFormat).contains(m_name);
}

bool SystemLaunchAtLogin::enable()
{
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    // The quotes keep a path with spaces together as one program path, as in "C:\Program
    // Files\app.exe".
    run.setValue(m_name, QLatin1Char('"') + QDir::toNativeSeparators(m_path) + QLatin1Char('"'));
    run.sync();
    return run.status() == QSettings::NoError;
}

bool SystemLaunchAtLogin::disable()
{
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    run.remove(m_name);
    run.sync();
    return run.status() == QSettings::NoError;
}
#else
bool SystemLaunchAtLogin::isEnabled() { return !m_name.isEmpty() && QFile::exists(entryPath()); }

bool SystemLaunchAtLogin::enable()
{
    // An empty name would produce a file called just ".desktop".
    if (m_name.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(entryPath()).absolutePath());
    // QSaveFile writes to a temporary file that replaces the entry only in commit(), so a failed
    // write leaves an earlier entry as it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString exec = m_path;
    exec.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    file.write(QStringLiteral(
        "[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\"\nX-GNOME-Autostart-enabled=true\n")
                   .arg(m_name, exec)
                   .toUtf8());
    return file.commit();
}

// An entry that is already gone counts as success, so disabling twice gives true both times.
bool SystemLaunchAtLogin::disable() { return !QFile::exists(entryPath()) || QFile::remove(entryPath()); }
#endif
