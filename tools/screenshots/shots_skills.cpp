// The skills screen (table and cards), the skill wizard, the suggestions and
// tools drawer with each tab, the tool test dialog and the statistics dialog.
#include "shot_registry.h"
#include "shot_support.h"

#include "ui/app_shell.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "desktop/skill_def_api_service.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "records/skill_def.h"
#include "tools/multi_mcp_manager.h"
#include "ui/chat/dialogs/statistics_dialog.h"
#include "ui/chat/dialogs/tool_test_dialog.h"
#include "ui/chat/tools_drawer.h"
#include "ui/skills/skill_wizard_dialog.h"
#include "ui/skills/skills_list_screen.h"

#include <QTabWidget>

namespace {

using ShotSupport::FixtureSkillStore;

// Pictures the skills screen, the skill wizard, the tools drawer, the tool test and the statistics
// dialog, one registration for each. They share a pattern: apply the variant, build a fixture that
// follows it, create the widget on the stack after the fixture so that it is destroyed first, let
// it settle and save it. Where work runs in the background, the shot polls the widget's own busy
// flag before the last settle. wizardSkill supplies the filled-in skill for the wizard.
AgentSkill wizardSkill()
{
    AgentSkill skill;
    skill.name = QStringLiteral("Daily weather report");
    skill.goal = QStringLiteral(
        "Summarise yesterday's weather of every station as a table with minimum, maximum and rain.");
    skill.content = QStringLiteral("---\nname: Daily weather report\ndescription: A table of yesterday's "
                                   "weather per station\nversion: 1.0.0\n"
                                   "author: PalvaneAI / OstrelAI\n---\n\n## Steps\n1. List the stations.\n2. "
                                   "Read yesterday's measurements.\n"
                                   "3. Show a markdown table: station, min, max, rain.\n");
    skill.requiredTools = {};
    return skill;
}

const ShotRegistration skillsScreen(QStringLiteral("skills_screen"), [](ShotContext &ctx) {
    // Lives outside the loop, so its address stays valid for each variant's service.
    FixtureSkillStore store;
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        // Written before the service below is constructed, so the service can find the fixture
        // store's address from the start.
        Platform::preferences().setValue(QString::fromLatin1(SkillDefApiService::CustomUrlKey), store.url());
        SkillDefApiService api;
        SkillsListScreen screen(fixture.app->llmService(), fixture.app->multiMcpManager(), false, api);
        screen.setAutoFillBackground(true);
        screen.resize(v.size);
        screen.show();
        // The list loads in the background; a picture taken earlier could show the loading state.
        ShotContext::settleUntil([&] { return !screen.isLoading(); });
        ShotContext::settle(&screen);
        ctx.save(&screen, v.fileName(QStringLiteral("skills_screen")));
    }
});

const ShotRegistration skillWizard(QStringLiteral("skill_wizard"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        // Given a complete skill, so the wizard opens with content instead of blank fields.
        SkillWizardDialog wizard(
            fixture.app->llmService(), fixture.app->multiMcpManager(), wizardSkill(), fixture.window.get());
        wizard.show();
        ShotContext::settle(&wizard);
        ctx.save(&wizard, v.fileName(QStringLiteral("skill_wizard")));
    }
});

const ShotRegistration toolsDrawer(QStringLiteral("tools_drawer"), [](ShotContext &ctx) {
    // The position in this list is also the tab index used below, so the order must match the
    // drawer's tabs. A name out of place would put one tab's picture under another's file name.
    const QStringList tabs { QStringLiteral("suggestions"), QStringLiteral("help"), QStringLiteral("tools"),
        QStringLiteral("resources") };
    for (const ShotVariant &v : ctx.variants(false)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(true);
        ShotSupport::followVariant(fixture, v);
        DovrelAIApp &app = *fixture.app;
        for (int tab = 0; tab < tabs.size(); ++tab) {
            // Built anew for each tab, so nothing done on one tab carries over to the next
            // picture. The callback ignores its text, as nothing here acts on it.
            ToolsDrawer drawer(app.pluginManager(), app.multiMcpManager(), app.chatService(),
                app.languageService(), [](const QString &) {});
            drawer.setAutoFillBackground(true);
            // The drawer works out its own width from the window's; only the height is the
            // variant's.
            drawer.resize(ToolsDrawer::widthFor(v.size.width()), v.size.height());
            drawer.show();
            ShotContext::settle(&drawer);
            drawer.tabs()->setCurrentIndex(tab);
            // Settled a second time, because the newly chosen tab has to be laid out before it is
            // saved.
            ShotContext::settle(&drawer);
            ctx.save(&drawer, v.fileName(QStringLiteral("tools_drawer_") + tabs[tab]));
        }
    }
});

const ShotRegistration toolTest(QStringLiteral("tool_test_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false)) {
        // This dialog is pictured at the wide size only.
        if (v.sizeName != QLatin1String("wide"))
            continue;
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        MultiMCPManager &mcp = fixture.app->multiMcpManager();
        ToolTestDialog dialog(MultiMCPManager::jsToolDeclaration(), mcp, fixture.window.get());
        // The argument is JSON text, so the quotes around the code are part of it. The code
        // squares each number, and [1, 2, 3] becomes [1, 4, 9].
        dialog.setArgumentsText(QStringLiteral("{\n  \"code\": \"[1, 2, 3].map(x => x * x)\"\n}"));
        dialog.show();
        dialog.testTool();
        // testTool() can return before the result is in; the flag tells when the run has ended and
        // the result can be pictured.
        ShotContext::settleUntil([&] { return !dialog.isTesting(); });
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("tool_test_dialog")));
    }
});

const ShotRegistration statistics(QStringLiteral("statistics_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        // importChat takes messages as JSON, so the sample history is converted one by one, in
        // order.
        QList<Json> history;
        for (const ChatMessage &m : ShotSupport::fixtureHistory())
            history.append(m.toJson());
        // Imported before the dialog is built, so its figures can cover the sample conversation.
        fixture.app->chatService().importChat(history);
        StatisticsDialog dialog(fixture.app->chatService(), fixture.app->multiMcpManager(),
            fixture.app->llmService(), 12.8741, fixture.window.get());
        dialog.show();
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("statistics_dialog")));
    }
});

} // namespace
