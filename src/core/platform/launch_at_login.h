#pragma once

#include <QString>

#include <memory>

// Registration of the program for launch at login.
class LaunchAtLogin
{
public:
    virtual ~LaunchAtLogin() = default;
    virtual void setup(const QString &appName, const QString &executablePath) = 0;
    virtual bool isEnabled() = 0;
    virtual bool enable() = 0;
    virtual bool disable() = 0;
};

// Windows: the user's Run key. Elsewhere: an XDG autostart entry.
class SystemLaunchAtLogin final : public LaunchAtLogin
{
public:
    void setup(const QString &appName, const QString &executablePath) override;
    bool isEnabled() override;
    bool enable() override;
    bool disable() override;

    // Where the XDG entry goes; replaceable in tests.
    QString autostartDir;

private:
    QString entryPath() const;
    QString m_name;
    QString m_path;
};

class MemoryLaunchAtLogin final : public LaunchAtLogin
{
public:
    void setup(const QString &, const QString &) override { }
    bool isEnabled() override { return enabled; }
    bool enable() override { return enabled = true; }
    bool disable() override
    {
        enabled = false;
        return true;
    }
    bool enabled = false;
};
