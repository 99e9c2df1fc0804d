#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QPixmap>
#include <QSize>
#include <QTcpServer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

struct ShotVariant;
class ShotContext;
class AppShell;
class DovrelAIApp;
class LanguageService;
class PluginManager;
class QDialog;
class QScreen;
class QWidget;

namespace ShotSupport {

// In-memory preferences and credentials, every cloud endpoint on a closed
// loopback port, logs kept off the console.
void prepareEnvironment();

// The application as start-up makes it, with or without the account plug-in
// (which then asks for a sign-in), in its window.
struct AppFixture {
    explicit AppFixture(bool withAccountPlugin);
    ~AppFixture();
    std::unique_ptr<LanguageService> language;
    std::unique_ptr<PluginManager> plugins;
    std::unique_ptr<DovrelAIApp> app;
    std::unique_ptr<AppShell> window;
};

// Makes the fixture's theme and language those of the variant (the window
// sets the toolkit's palette from the theme service) and waits until the
// window has taken them on.
void followVariant(AppFixture &fixture, const ShotVariant &variant);
// The same, with the window shown at the variant's size.
void showForVariant(AppFixture &fixture, ShotContext &ctx, const ShotVariant &variant);

// The screens the tool renders on: one that holds the largest shot, and
// beside it one of the smallest size a user's screen has.
inline constexpr QSize kShotScreen { 2400, 1600 };
inline constexpr QSize kSmallScreen { 800, 600 };
// Writes the offscreen platform's configuration with those two screens.
bool writeScreenConfig(const QString &path);
// The small screen, when the platform has it.
QScreen *smallScreen();

// A conversation that shows every kind of bubble: a long prompt, markdown
// with a table, code and formulas, a tool call with its result, a reset
// suggestion.
QList<ChatMessage> fixtureHistory();

// The first visible dialog under parent (named name, if given).
QDialog *visibleDialog(QWidget *parent, const QString &name = {});
// The visible top-level window named name.
QWidget *visibleTopLevel(const QString &name);
// Waits until a window just shown is on its screen, placed and laid out.
void settleShown(QWidget *window);
// Scrolls every scroll area inside root to its end (to show the bottom of
// a long form).
void scrollToEnd(QWidget *root);
// Runs a task on the event loop until it has finished.
void runTask(QCoro::Task<> task);

// A model configured without asking the provider: Gemini as LLM 1 and, with
// withLlm2, a local Ollama model as LLM 2.
void configureModels(DovrelAIApp &app, bool withLlm2);

// The window's picture with the given popups (menus, dialogs: windows of
// their own) painted over it where the screen shows them.
QPixmap grabWithPopups(QWidget *window, const QList<QWidget *> &popups);

// Without a sign-in to wait for, the chat opens the model configuration
// once the tool servers have answered: waits for it (the shot fails when it
// never shows). dismissStartupDialog then closes it, so that a shot starts
// from the plain chat with nothing dimming it.
QDialog *startupModelDialog(ShotContext &ctx, AppFixture &fixture);
void dismissStartupDialog(ShotContext &ctx, AppFixture &fixture);

// A skill store on loopback that answers every request with three skills.
class FixtureSkillStore : public QTcpServer
{
public:
    FixtureSkillStore();
    QString url() const;

private:
    QByteArray m_reply;
};

// A geocode tool server on loopback: health and a tool list, so that one
// tool server of the application connects.
class FixtureGeocodeServer : public QTcpServer
{
public:
    FixtureGeocodeServer();
    QString url() const;
};

// A task server on loopback: the token login and the task list (tasksJson,
// an object with "tasks"); every other request gets an empty object.
class FixtureTaskServer : public QTcpServer
{
public:
    explicit FixtureTaskServer(const QByteArray &tasksJson);
    QString url() const;
};

} // namespace ShotSupport
