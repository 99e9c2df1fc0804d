// The chat screen's small dialogs: welcome, About, the trace log, the skill
// text, the reset and logout confirmations, and the text viewer of a bubble;
// one of them over the window, as it shows there.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "records/agent_skill.h"
#include "ui/app_shell.h"
#include "ui/chat/dialogs/chat_dialogs.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QDialog>
#include <QPointer>

namespace {

using ShotSupport::AppFixture;

// A chat in the window at the variant's size, the start-up dialog closed.
struct ChatHost {
    // The flag goes to the fixture and also decides the last step: with the account plug-in there
    // is no start-up dialog dismissal, so a caller that passes true goes straight on to its own
    // dialog.
    ChatHost(ShotContext &ctx, const ShotVariant &v, bool withAccountPlugin = false)
        : fixture(withAccountPlugin)
    {
        ShotSupport::showForVariant(fixture, ctx, v);
        if (!withAccountPlugin)
            ShotSupport::dismissStartupDialog(ctx, fixture);
    }
    // Borrowed from the fixture's window, so the pointer is good only as long as this host lives.
    ChatScreen *screen() const { return fixture.window->chatScreen(); }
    AppFixture fixture;
};

// Saves the dialog as it is shown, then closes it.
void saveDialog(ShotContext &ctx, QDialog *dialog, const QString &file)
{
    // The dialog has to settle before the save, or the picture could catch it half laid out.
    ShotSupport::settleShown(dialog);
    ctx.save(dialog, file);
    dialog->close();
    // Closing may also delete the dialog, so the wait holds a QPointer, which turns null on
    // deletion where a raw pointer would dangle. Deleted and merely hidden both end the wait.
    // Callers can then open the next dialog, or let the host go, without this one still showing.
    ShotContext::settleUntil([shown = QPointer<QDialog>(dialog)] { return !shown || !shown->isVisible(); });
}

// A namespace-scope constant: its constructor runs during static initialisation and hands over the
// shot's name with the lambda that takes it. The lambda therefore must not rely on anything at
// registration time, only on the context it is given when run.
const ShotRegistration welcome(QStringLiteral("chat_welcome"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(1000, 760), QSize(500, 820))) {
        // Made anew in each pass and destroyed at its end, so a variant starts with its own window
        // and chat instead of what the last one left behind.
        ChatHost host(ctx, v);
        saveDialog(ctx, ChatDialogs::showWelcomeOverlay(host.screen(), true),
            v.fileName(QStringLiteral("chat_welcome")));
    }
});

const ShotRegistration about(QStringLiteral("chat_about"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 760), QSize(500, 820))) {
        // With the account plug-in: its branding.
        ChatHost branded(ctx, v, true);
        // The dialog gets the same app that the window runs on, which is how the plug-in chosen
        // for the fixture can reach it.
        saveDialog(ctx, ChatDialogs::showAboutDialog(branded.screen(), *branded.fixture.app),
            v.fileName(QStringLiteral("chat_about")));
    }
});

// The window as it looks with a dialog open: the dialog over its barrier.
const ShotRegistration aboutOverWindow(QStringLiteral("chat_dialog_over_window"), [](ShotContext &ctx) {
    // Does not use saveDialog, which would save the dialog alone; here the window behind it
    // belongs in the picture too.
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 760), QSize(500, 820))) {
        ChatHost host(ctx, v);
        // The chat service imports JSON, so the fixture's messages are turned into it one by one,
        // in their order.
        QList<Json> items;
        for (const ChatMessage &m : ShotSupport::fixtureHistory())
            items.append(m.toJson());
        // Imported before the dialog opens, so that there is a conversation behind it when the
        // picture is taken.
        host.fixture.app->chatService().importChat(items);
        QDialog *dialog = ChatDialogs::showAboutDialog(host.screen(), *host.fixture.app);
        ShotSupport::settleShown(dialog);
        // The dialog is a widget of its own, so grabbing the window would not be enough: both are
        // combined into one image, and both are named to the save call as the widgets the image
        // came from.
        ctx.save(ShotSupport::grabWithPopups(host.fixture.window.get(), { dialog }),
            v.fileName(QStringLiteral("chat_dialog_over_window")), { host.fixture.window.get(), dialog });
        // The dialog is closed and the window settled while the host still exists; at the end of
        // the pass the host takes the window down.
        dialog->close();
        ShotContext::settle(host.fixture.window.get());
    }
});

const ShotRegistration traceLog(QStringLiteral("chat_trace_log"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(1000, 760), QSize(500, 820))) {
        ChatHost host(ctx, v);
        // One entry for each of three levels, written before the dialog is opened so that they are
        // in the log it is asked to show.
        appLogger().warning(QStringLiteral("Geocode server slow to answer: 2300 ms"));
        appLogger().error(QStringLiteral("Failed to connect to PDF MCP server: Connection refused"));
        appLogger().info(QStringLiteral("Chat ready with 0 tools"));
        saveDialog(ctx, ChatDialogs::showTraceLogDialog(host.screen()),
            v.fileName(QStringLiteral("chat_trace_log")));
    }
});

// A log longer than the dialog, shown at its end: the last lines in view and
// the thumb at the bottom of its bar.
const ShotRegistration traceLogLong(QStringLiteral("chat_trace_log_long"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 760), QSize(500, 820))) {
        ChatHost host(ctx, v);
        // Counts from 1, with the time derived from the round: the first line reads "Tool round 1"
        // with 41 ms, the last "Tool round 120" with 160 ms. Each line is thus different, and a
        // picture shows which part of the log is in view.
        for (int i = 1; i <= 120; ++i)
            appLogger().info(
                QStringLiteral("Tool round %1: get_station_data answered in %2 ms").arg(i).arg(40 + i));
        // These two come after the 120 rounds, so they are the newest entries and mark the end of
        // the log in the picture.
        appLogger().warning(QStringLiteral("Geocode server slow to answer: 2300 ms"));
        appLogger().info(QStringLiteral("Chat ready with 3 tools"));
        saveDialog(ctx, ChatDialogs::showTraceLogDialog(host.screen()),
            v.fileName(QStringLiteral("chat_trace_log_long")));
    }
});

const ShotRegistration skillText(QStringLiteral("chat_skill_text"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 760), QSize(500, 820))) {
        // One host serves both pictures, and their order matters: the system prompt has to be
        // saved first, because the skill set further down stays active for the rest of the pass.
        ChatHost host(ctx, v);
        // Without a skill: the system prompt the chat sends.
        saveDialog(ctx, ChatDialogs::showSkillTextDialog(host.screen(), *host.fixture.app),
            v.fileName(QStringLiteral("chat_skill_text_prompt")));
        // The name here is much longer than the one in the front matter of the content, so the
        // picture tells which of the two the dialog shows and how it copes with the length.
        AgentSkill skill;
        skill.name = QStringLiteral("Daily weather report for every station of the north and the south site");
        skill.content = QStringLiteral(
            "---\nname: Daily weather report\ndescription: A table of yesterday's weather per "
            "station\n---\n\n"
            "## Steps\n1. List the stations.\n2. Read yesterday's measurements of each station.\n"
            "3. Show a markdown table: station, min, max, rain.\n");
        // Must come before the second call of the dialog, which is given nothing but the screen
        // and the app and so can learn of the skill only through them.
        host.fixture.app->chatService().setActiveSkill(skill);
        saveDialog(ctx, ChatDialogs::showSkillTextDialog(host.screen(), *host.fixture.app),
            v.fileName(QStringLiteral("chat_skill_text")));
    }
});

const ShotRegistration reset(QStringLiteral("chat_reset_confirmation"), [](ShotContext &ctx) {
    // saveDialog closes the confirmation without pressing one of its buttons, so the picture is
    // taken without confirming the reset.
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 760), QSize(500, 820))) {
        ChatHost host(ctx, v);
        // The app bar's reset asks with the same dialog.
        saveDialog(ctx, ChatDialogs::showResetConfirmation(host.screen(), *host.fixture.app),
            v.fileName(QStringLiteral("chat_reset_confirmation")));
    }
});

const ShotRegistration logout(QStringLiteral("chat_logout_confirmation"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(1000, 760), QSize(500, 820))) {
        ChatHost host(ctx, v);
        // The logout work handed in does nothing but call done at once, so even a confirmed dialog
        // would have nothing to wait for and would log nobody out.
        saveDialog(ctx,
            ChatDialogs::showLogoutConfirmation(host.screen(), [](std::function<void()> done) { done(); }),
            v.fileName(QStringLiteral("chat_logout_confirmation")));
    }
});

// The text viewer a bubble opens: a user prompt and a tool call.
const ShotRegistration showText(QStringLiteral("chat_show_text"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 760), QSize(500, 820))) {
        ChatHost host(ctx, v);
        // Kept in a local because the search below needs begin and end of the same list, and the
        // iterator it finds points into it.
        const QList<ChatMessage> history = ShotSupport::fixtureHistory();
        // Each row ties the action a bubble would trigger to the id of the message it is triggered
        // on and to the base name of the picture.
        const struct {
            BubbleAction action;
            QString messageId;
            QString file;
        } cases[] = {
            { BubbleAction::showPrompt, QStringLiteral("u2"), QStringLiteral("chat_show_text_prompt") },
            { BubbleAction::toolCallDialog, QStringLiteral("t1"),
                QStringLiteral("chat_show_text_tool_call") },
        };
        for (const auto &c : cases) {
            // The ids in the table must exist in the fixture history, since the iterator found is
            // dereferenced right after.
            const auto message = std::find_if(
                history.cbegin(), history.cend(), [&](const ChatMessage &m) { return m.id == c.messageId; });
            // Emitting the delegate's signal takes the place of a click on the bubble. The history
            // is not imported in this shot: the message travels with the signal.
            Q_EMIT host.screen()->transcript()->messageDelegate()->actionTriggered(c.action, *message);
            // The dialog opens as a result of the signal, not as a return value, so the code waits
            // until one is visible on the screen.
            ShotContext::settleUntil([&] { return ShotSupport::visibleDialog(host.screen()) != nullptr; });
            QDialog *shown = nullptr;
            // Searches all descendants and keeps the last visible dialog. Hidden ones are passed
            // over, and this works only because saveDialog waits until the dialog of the previous
            // case is gone.
            for (QDialog *d : host.screen()->findChildren<QDialog *>()) {
                if (d->isVisible())
                    shown = d;
            }
            // If nothing turned up, the shot is reported as failed under the file's name and the
            // loop goes on with the next case.
            if (shown)
                saveDialog(ctx, shown, v.fileName(c.file));
            else
                ctx.fail(c.file + QStringLiteral(": the text dialog did not show"));
        }
    }
});

} // namespace
