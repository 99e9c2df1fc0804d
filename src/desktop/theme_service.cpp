#include "desktop/theme_service.h"

#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QTimer>

namespace {
const QString kThemeModeKey = QStringLiteral("theme_mode");
}

ThemeService::ThemeService(QObject *parent)
    : QObject(parent)
{
    platformPrefersDark();
    // Loaded without making the caller wait, like the other stores.
    QTimer::singleShot(0, this, &ThemeService::_loadThemeMode);
}

void ThemeService::_loadThemeMode()
{
    const QVariant stored = Platform::preferences().value(kThemeModeKey, {});
    if (!stored.isValid())
        return;
    bool ok = false;
    const int index = stored.toInt(&ok);
    // Only an integer 0..2 counts; text such as "dark" is ignored.
    if (!ok || stored.toString() != QString::number(index) || index < 0 || index > 2)
        return;
    m_mode = ThemeMode(index);
    Q_EMIT changed();
}

QCoro::Task<> ThemeService::setThemeMode(ThemeMode mode)
{
    if (mode == m_mode)
        co_return;
    m_mode = mode;
    Q_EMIT changed();
    Platform::preferences().setValue(kThemeModeKey, int(mode));
    co_return;
}

QCoro::Task<> ThemeService::toggleTheme()
{
    const ThemeMode next = m_mode == ThemeMode::System ? ThemeMode::Light
        : m_mode == ThemeMode::Light                   ? ThemeMode::Dark
                                                       : ThemeMode::System;
    co_await setThemeMode(next);
}

bool ThemeService::platformPrefersDark()
{
    // Read once, before the window applies a palette of its own: afterwards
    // the application palette tells the theme in use, not the platform's.
    static const bool dark = [] {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return app->palette().color(QPalette::Window).lightness() < 128;
        return false;
    }();
    return dark;
}

bool ThemeService::isDark() const
{
    if (m_mode != ThemeMode::System)
        return m_mode == ThemeMode::Dark;
    return platformPrefersDark();
}
