#pragma once

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

class AppShell;
class DovrelAIApp;
class LanguageService;
class PluginManager;
class ProjectPlugin;

// Everything start-up made; lives until the program ends.
struct RunningApp {
    std::unique_ptr<AppShell> window;
    std::unique_ptr<LanguageService> languageService;
    std::unique_ptr<PluginManager> pluginManager;
    std::unique_ptr<DovrelAIApp> app;
    // The steps in the order they ran (for checks).
    QStringList steps;
    // Expires with this object, so a start-up still under way stops at its next step.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    RunningApp();
    ~RunningApp();
};

struct StartupOptions {
    // The plug-in to load; null makes the account plug-in.
    std::function<std::shared_ptr<ProjectPlugin>()> makePlugin;
    bool showWindow = true;
    bool startLocationFix = true;
};

// The toolkit as the program sets it up before its first window: one widget
// style on every desktop (the platform's own would keep its colours, white
// strips and scroll bars, in the dark theme), and every window kept on its
// screen. Runs once the QApplication exists.
void prepareToolkit();

// Preference key of the maker's cloud origin (the edition's default when unset).
inline constexpr const char *kCloudOriginKey = "palvaneai_cloud_origin";

// The start-up sequence, each step finished before the next. When running is
// destroyed meanwhile, the sequence ends at the next step.
QCoro::Task<> startApplication(RunningApp *running, StartupOptions options);

// How long quitting may wait for the servers to close their sessions.
inline constexpr std::chrono::milliseconds kShutdownBound { 3000 };

// The end of the program, in reverse order of start-up: the services close
// their tool-server sessions, then the plug-in ends its login and its client.
// The objects themselves go with running.
QCoro::Task<> shutdownApplication(RunningApp *running);
