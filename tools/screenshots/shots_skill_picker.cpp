// The skill picker the input bar opens (the skills list in picker mode over
// the window) and the confirmation before a skill is deleted.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "desktop/skill_def_api_service.h"
#include "ui/app_shell.h"
#include "ui/skills/skills_list_screen.h"

#include <QDialog>

namespace {

// Opens the skill picker over the app window, saves it, then asks to delete the first skill so
// that the confirmation can be saved too. One fixture store serves all variants, and its address
// goes into the preferences before the API service is built. Both dialogs are found by object name
// while polling, and both are closed by rejecting them.
const ShotRegistration picker(QStringLiteral("skill_picker"), [](ShotContext &ctx) {
    ShotSupport::FixtureSkillStore store;
    for (const ShotVariant &v : ctx.variants(true)) {
        ShotSupport::AppFixture fixture(false);
        ShotSupport::showForVariant(fixture, ctx, v);
        ShotSupport::dismissStartupDialog(ctx, fixture);
        Platform::preferences().setValue(QString::fromLatin1(SkillDefApiService::CustomUrlKey), store.url());
        SkillDefApiService api;
        QWidget *window = fixture.window.get();
        SkillsListScreen::showPicker(
            window, &fixture.app->llmService(), &fixture.app->multiMcpManager(), &api);
        QDialog *dialog = nullptr;
        SkillsListScreen *screen = nullptr;
        // Dialog and list are looked up anew in each poll, so both pointers hold the latest result
        // when the wait ends.
        ShotContext::settleUntil([&] {
            dialog = ShotSupport::visibleDialog(window, QStringLiteral("skillPicker"));
            screen = dialog ? dialog->findChild<SkillsListScreen *>() : nullptr;
            return screen && !screen->isLoading();
        });
        // Without a list there is nothing to save; the shot is marked as failed and the next
        // variant still runs.
        if (!screen) {
            ctx.fail(QStringLiteral("the skill picker did not show its skills"));
            continue;
        }
        ShotContext::settle(dialog);
        ctx.save(dialog, v.fileName(QStringLiteral("skill_picker")));

        if (!screen->skills().isEmpty()) {
            screen->deleteSkill(screen->skills().constFirst());
            QDialog *confirm = nullptr;
            ShotContext::settleUntil([&] {
                return (confirm = ShotSupport::visibleDialog(screen, QStringLiteral("confirmDialog")));
            });
            if (confirm) {
                ShotContext::settle(confirm);
                ctx.save(confirm, v.fileName(QStringLiteral("skill_delete_confirmation")));
                // Rejected, not accepted: the skill stays in the store that the next variant uses.
                confirm->reject();
                ShotContext::settle(dialog);
            }
        }
        // Closed while api, which the picker was given by address, still exists.
        dialog->reject();
        ShotContext::settle(window);
    }
});

} // namespace
