// The chat screen: the sign-in gate, the transcript with every kind of bubble,
// the menu drawer, a notice.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "desktop/language_service.h"
#include "desktop/theme_service.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/transcript/transcript_view.h"

namespace {

using ShotSupport::AppFixture;

// Turns the messages into JSON and brings them in through the chat's import, so the transcript is
// filled by the application's own code. Without a history given it uses the standard fixture
// conversation.
void loadHistory(AppFixture &f, const QList<ChatMessage> &history = ShotSupport::fixtureHistory())
{
    QList<Json> items;
    for (const ChatMessage &m : history)
        items.append(m.toJson());
    f.app->chatService().importChat(items);
}

// The chat showing history at its end, saved as name.
void saveWithHistory(ShotContext &ctx, const ShotVariant &v, AppFixture &f, const QList<ChatMessage> &history,
    const QString &name)
{
    // The history goes in before the window is shown, and scrolling waits until the start-up
    // dialog is gone. The last settle lets the rows at the end finish before the grab; without it
    // the picture could catch them half laid out.
    loadHistory(f, history);
    ShotSupport::showForVariant(f, ctx, v);
    ShotSupport::dismissStartupDialog(ctx, f);
    f.window->chatScreen()->transcript()->scrollToBottom();
    ShotContext::settle(f.window.get());
    ctx.save(f.window.get(), v.fileName(name));
}

// The only shot here with the account plug-in, which brings up the sign-in. It must not call
// dismissStartupDialog: the model dialog opens only when there is no sign-in to wait for, so that
// wait would not end.
const ShotRegistration gate(QStringLiteral("chat_gate"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(1000, 760), QSize(500, 820))) {
        AppFixture f(true);
        ShotSupport::showForVariant(f, ctx, v);
        ctx.save(f.window.get(), v.fileName(QStringLiteral("chat_gate")));
    }
});

const ShotRegistration screen(QStringLiteral("chat_screen"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(800, 900), QSize(500, 900))) {
        // A new application for each variant, so scroll position, open dialogs and messages do not
        // carry over from the previous picture.
        AppFixture f(false);
        loadHistory(f);
        ShotSupport::showForVariant(f, ctx, v);
        ShotSupport::dismissStartupDialog(ctx, f);
        // Set explicitly, so that the first picture begins with the first message wherever the
        // import and the layout left the view.
        f.window->chatScreen()->transcript()->scrollToTop();
        // Formulas are typeset off the GUI thread; give them a moment.
        ShotContext::settle(f.window.get());
        ctx.save(f.window.get(), v.fileName(QStringLiteral("chat_screen")));
        // The second picture comes from the same fixture, which saves a start-up. Scrolling brings
        // other rows into view, so the transcript has to settle again before it is saved under its
        // own name.
        f.window->chatScreen()->transcript()->scrollToBottom();
        ShotContext::settle(f.window.get());
        ctx.save(f.window.get(), v.fileName(QStringLiteral("chat_screen_end")));
    }
});

const ShotRegistration drawer(QStringLiteral("chat_drawer"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(800, 760), QSize(500, 760))) {
        AppFixture f(false);
        ShotSupport::showForVariant(f, ctx, v);
        ShotSupport::dismissStartupDialog(ctx, f);
        // Opened only after the start-up dialog is closed, so the drawer is not covered or dimmed
        // by it. The settle that follows waits for the drawer's movement to end.
        f.window->chatScreen()->openMenuDrawer();
        ShotContext::settle(f.window.get());
        ctx.save(f.window.get(), v.fileName(QStringLiteral("chat_drawer")));
    }
});

const ShotRegistration notice(QStringLiteral("chat_notice"), [](ShotContext &ctx) {
    // English only, since the notice text below is fixed and would not follow the variant's
    // language.
    for (const ShotVariant &v : ctx.variants(false, QSize(800, 760), QSize(500, 760))) {
        AppFixture f(false);
        loadHistory(f);
        ShotSupport::showForVariant(f, ctx, v);
        ShotSupport::dismissStartupDialog(ctx, f);
        ChatScreen *screen = f.window->chatScreen();
        // Raised as the last step before settling, so that it does not have to last through the
        // wait for the start-up dialog.
        screen->showSnackBar(
            QStringLiteral("Assistant message copied to clipboard"), SnackBar::Kind::plain, 60000);
        ShotContext::settle(f.window.get());
        ctx.save(f.window.get(), v.fileName(QStringLiteral("chat_notice")));
    }
});

// An answer stopped halfway: the text shown so far, marked, and the notice.
const ShotRegistration stopped(QStringLiteral("chat_stopped"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(800, 600), QSize(500, 600))) {
        AppFixture f(false);
        // The stopped state is written out as finished messages, with the mark as ordinary
        // markdown at the end of the answer. No model has to be run and interrupted, so the
        // picture comes out the same each time.
        const QList<ChatMessage> history {
            ChatMessage::text(QStringLiteral("s1"),
                QStringLiteral("Plan a day in Graz with a museum and lunch."), ChatRole::user),
            ChatMessage::text(QStringLiteral("s2"),
                QStringLiteral(
                    "Here is a relaxed day in Graz:\n\n1. **Morning:** the Kunsthaus, opening at "
                    "10 am.\n2. **Lunch:** a table at the Kaiser-Josef-Platz market\n\n*[Stopped]*"),
                ChatRole::assistant),
            ChatMessage::text(QStringLiteral("s3"), taskCancelledNotice(), ChatRole::system),
        };
        saveWithHistory(ctx, v, f, history, QStringLiteral("chat_stopped"));
    }
});

// An answer with a code line far wider than the bubble, at the smallest
// screen: the line wraps inside the bubble, each row it goes on marked.
const ShotRegistration longCode(QStringLiteral("chat_long_code"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(800, 600), QSize(500, 600))) {
        AppFixture f(false);
        // The string pieces join into one source line from "const route" to "});", as the first
        // newline inside the code comes after that. Breaking it with a newline would leave nothing
        // for the bubble to wrap.
        const QList<ChatMessage> history {
            ChatMessage::text(
                QStringLiteral("c1"), QStringLiteral("How do I ask for a scenic route?"), ChatRole::user),
            ChatMessage::text(QStringLiteral("c2"),
                QStringLiteral("Pass the stops and what to prefer:\n\n```js\n"
                               "const route = planRoute(start, finish, { avoid: [tolls, ferries], prefer: "
                               "scenic, stops: [bakery, market, museum], via: a narrow road });\n"
                               "show(route);\n```\n\nThe planner keeps the stops in the order given."),
                ChatRole::assistant),
        };
        saveWithHistory(ctx, v, f, history, QStringLiteral("chat_long_code"));
    }
});

} // namespace
