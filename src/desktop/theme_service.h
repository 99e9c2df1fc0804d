#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

enum class ThemeMode { System = 0, Light = 1, Dark = 2 };

// The theme mode (system, light, dark), stored as its index under "theme_mode".
class ThemeService : public QObject
{
    Q_OBJECT
public:
    explicit ThemeService(QObject *parent = nullptr);

    ThemeMode themeMode() const { return m_mode; }
    QCoro::Task<> setThemeMode(ThemeMode mode);
    QCoro::Task<> toggleTheme();
    // Whether the dark palette applies now (system mode follows the platform).
    bool isDark() const;
    // The platform's own preference, as read before the first theme applied.
    static bool platformPrefersDark();

Q_SIGNALS:
    void changed();

private:
    void _loadThemeMode();
    ThemeMode m_mode = ThemeMode::System;
};
