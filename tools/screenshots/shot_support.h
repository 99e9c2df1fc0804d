#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QTemporaryDir>

#include <memory>

struct ShotVariant;
class ShotContext;
class AppShell;
class DovrelAIApp;
class LanguageService;
class PluginManager;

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
// sets the toolkit's palette from the theme service) and lets them settle.
void followVariant(AppFixture &fixture, const ShotVariant &variant);
// The same, with the toolkit's palette and language, and the window shown at
// the variant's size.
void showForVariant(AppFixture &fixture, ShotContext &ctx, const ShotVariant &variant);

// A conversation that shows every kind of bubble: a long prompt, markdown
// with a table, code and formulas, a tool call with its result, a reset
// suggestion.
QList<ChatMessage> fixtureHistory();

} // namespace ShotSupport
