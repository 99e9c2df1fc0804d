// The window and the dialogs a user meets first, on the smallest screen: the
// window at the size it opens at, the model dialog the chat opens by itself,
// the settings and the About dialog, each over the window as the screen
// shows them.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"

#include <QDialog>
#include <QScreen>

namespace {

using ShotSupport::AppFixture;

QDialog *shownDialog(QWidget *window)
{
    for (QDialog *d : window->findChildren<QDialog *>()) {
        if (d->isVisible())
            return d;
    }
    return nullptr;
}

const ShotRegistration smallScreen(QStringLiteral("small_screen"), [](ShotContext &ctx) {
    QScreen *small = ShotSupport::smallScreen();
    if (!small) {
        ctx.fail(QStringLiteral("the platform has no 800x600 screen"));
        return;
    }
    for (bool dark : { false, true }) {
        const ShotVariant v { dark, QStringLiteral("800x600"), small->size(), QStringLiteral("en") };
        AppFixture f(false);
        AppShell *window = f.window.get();
        window->setScreen(small);
        window->move(small->availableGeometry().topLeft());
        ctx.applyLanguage(v);
        window->show();
        ShotSupport::followVariant(f, v);

        // The model dialog the chat opens when no model is set up.
        if (QDialog *model = ShotSupport::startupModelDialog(ctx, f)) {
            ShotSupport::settleShown(model);
            ctx.save(ShotSupport::grabWithPopups(window, { model }),
                v.fileName(QStringLiteral("small_screen_model")), { window, model });
            model->reject();
            ShotContext::settleUntil([window] { return !shownDialog(window); });
            ShotContext::settle(window);
        }
        ctx.save(window, v.fileName(QStringLiteral("small_screen_window")));

        const struct {
            void (MenuDrawer::*open)();
            const char *file;
        } dialogs[] = {
            { &MenuDrawer::settingsClicked, "small_screen_settings" },
            { &MenuDrawer::aboutClicked, "small_screen_about" },
        };
        for (const auto &d : dialogs) {
            Q_EMIT(window->chatScreen()->menuDrawer()->*d.open)();
            QDialog *dialog = nullptr;
            ShotContext::settleUntil([&] { return (dialog = shownDialog(window)) != nullptr; });
            if (!dialog) {
                ctx.fail(QString::fromLatin1(d.file) + QStringLiteral(": its dialog did not show"));
                continue;
            }
            ShotSupport::settleShown(dialog);
            ctx.save(ShotSupport::grabWithPopups(window, { dialog }), v.fileName(QString::fromLatin1(d.file)),
                { window, dialog });
            dialog->reject();
            ShotContext::settleUntil([&] { return !shownDialog(window); });
        }
    }
});

} // namespace
