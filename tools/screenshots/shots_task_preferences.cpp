// The task output defaults dialog (SFTP and e-mail), filled in.
#include "shot_registry.h"
#include "shot_support.h"

#include "ui/app_shell.h"
#include "ui/workflows/palvane_task_preferences_dialog.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Saves one picture per variant, with a new application fixture and dialog each time round, so no
// text carries over between variants. The dialog is declared after the fixture because the
// fixture's window is its parent: it has to be destroyed before that window is.
const ShotRegistration preferences(QStringLiteral("task_preferences_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        PalvaneTaskPreferencesDialog dialog(fixture.window.get(), QLocale(v.language));
        // Capped at 640 x 620 and smaller where the variant is: a width of 1400 gives 640, a width
        // of 400 stays 400.
        dialog.resize(std::min(v.size.width(), 640), std::min(v.size.height(), 620));
        dialog.show();
        ShotContext::settle(&dialog);
        dialog.serverField()->setText(QStringLiteral("sftp.example.org"));
        dialog.portField()->setText(QStringLiteral("22"));
        dialog.usernameField()->setText(QStringLiteral("reports"));
        dialog.passwordField()->setText(QStringLiteral("secret-pass"));
        dialog.directoryField()->setText(QStringLiteral("/outgoing/weather"));
        dialog.emailListField()->setPlainText(QStringLiteral("ops@example.org\nlead@example.org"));
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("task_preferences_dialog")));
    }
});

} // namespace
