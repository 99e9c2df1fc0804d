// The chat's input bar as the chat screen puts it together: its action
// controls (skill picker, decompose, workflow load and save), the model chip
// with two models and the active skill chip; the compact "More actions"
// sheet with the action entries; the wide bar's attachment menu.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "llm/llm_service.h"
#include "records/agent_skill.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/input/input_actions.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/observable_text.h"

#include <QMenu>
#include <QToolButton>

namespace {

using ShotSupport::AppFixture;

// The chat with two models configured, a skill attached and a prompt typed.
struct InputHost {
    InputHost(ShotContext &ctx, const ShotVariant &v)
        : fixture(false)
    {
        ShotSupport::showForVariant(fixture, ctx, v);
        ShotSupport::dismissStartupDialog(ctx, fixture);
        ShotSupport::configureModels(*fixture.app, true);
        AgentSkill skill;
        skill.name = QStringLiteral("Daily weather report");
        skill.content = QStringLiteral("## Steps\n1. List the stations.\n2. Show a table.");
        fixture.app->chatService().setActiveSkill(skill);
        bar()->textController().setText(
            QStringLiteral("Compare the rain of all stations near Graz last week"));
        ShotContext::settle(fixture.window.get());
    }
    MultimediaInputWidget *bar() const { return fixture.window->chatScreen()->input().bar; }
    AppFixture fixture;
};

QList<ShotVariant> inputVariants(const ShotContext &ctx)
{
    return ctx.variants(false, QSize(1000, 760), QSize(500, 820));
}

const ShotRegistration bar(QStringLiteral("input_actions_bar"), [](ShotContext &ctx) {
    for (const ShotVariant &v : inputVariants(ctx)) {
        InputHost host(ctx, v);
        ctx.save(host.bar(), v.fileName(QStringLiteral("input_actions_bar")));
        // The chip after a tap: LLM 2 answers.
        host.fixture.app->llmService().setActiveIsLlm2(true);
        ShotContext::settle(host.bar());
        ctx.save(host.bar(), v.fileName(QStringLiteral("input_actions_bar_llm2")));
    }
});

const ShotRegistration actionsMore(QStringLiteral("input_actions_more"), [](ShotContext &ctx) {
    for (const ShotVariant &v : inputVariants(ctx)) {
        if (v.sizeName != QLatin1String("narrow"))
            continue;
        InputHost host(ctx, v);
        // The sheet opens over a conversation, as it does in use.
        QList<Json> items;
        for (const ChatMessage &m : ShotSupport::fixtureHistory())
            items.append(m.toJson());
        host.fixture.app->chatService().importChat(items);
        ShotContext::settle(host.fixture.window.get());
        host.bar()->moreActionsButton()->click();
        ShotContext::settle(host.fixture.window.get());
        ctx.save(host.fixture.window.get(), v.fileName(QStringLiteral("input_actions_more")));
    }
});

// Only the wide bar has the attach button; the compact one offers its
// entries in the "More actions" sheet.
const ShotRegistration attach(QStringLiteral("input_attachment_menu"), [](ShotContext &ctx) {
    for (const ShotVariant &v : inputVariants(ctx)) {
        if (v.sizeName != QLatin1String("wide"))
            continue;
        InputHost host(ctx, v);
        QMenu *menu = host.bar()->attachmentMenu();
        QToolButton *button = host.bar()->attachButton();
        menu->ensurePolished();
        menu->popup(button->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
        // Its entries are settled as it opens (the camera's is asked then).
        menu->move(button->mapToGlobal(QPoint(0, -menu->height())));
        ShotContext::settle(menu);
        ctx.save(ShotSupport::grabWithPopups(host.fixture.window.get(), { menu }),
            v.fileName(QStringLiteral("input_attachment_menu")), { host.fixture.window.get(), menu });
        menu->hide();
        ShotContext::settle(host.fixture.window.get());
    }
});

} // namespace
