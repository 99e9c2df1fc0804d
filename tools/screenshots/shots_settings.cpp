// The settings dialog at three screen widths, and the location dialog.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "ui/app_shell.h"
#include "ui/settings/location_settings_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/compact_language_selector.h"

#include <QLineEdit>

namespace {

// Pictures the settings dialog at three fixed screen widths and the location dialog after a manual
// position was saved. shotHooks gives the settings dialog a factory for its language selector; the
// factory holds the app by reference, so the fixture is declared before the dialog and outlives
// it. Each picture gets a new fixture, which follows the variant before the dialog is built.
SettingsDialog::Hooks shotHooks(DovrelAIApp &app)
{
    SettingsDialog::Hooks hooks;
    hooks.makeLanguageSelector = [&app](QWidget *parent) -> QWidget * {
        return new CompactLanguageSelector(app.languageService(), parent);
    };
    return hooks;
}

const ShotRegistration settings(QStringLiteral("settings_dialog"), [](ShotContext &ctx) {
    // The width rule: whole width below 600, 85 % up to 1100 above.
    const QList<QSize> sizes { QSize(500, 900), QSize(650, 900), QSize(2000, 1000) };
    for (const ShotVariant &base : ctx.variants(true)) {
        // The sizes below replace the variant's own, so a second base size would only repeat the
        // same three widths.
        if (base.sizeName != QLatin1String("wide"))
            continue;
        for (const QSize &size : sizes) {
            ShotVariant v = base;
            v.size = size;
            v.sizeName = QString::number(size.width());
            ctx.apply(v);
            ShotSupport::AppFixture fixture(true);
            ShotSupport::followVariant(fixture, v);
            fixture.window->resize(size);
            SettingsDialog dialog(*fixture.app, shotHooks(*fixture.app), fixture.window.get());
            // By the rule above, 500 stays 500, 650 gives about 552, and 2000 would give 1700 but
            // stops at 1100. The next line keeps that width and sets only the height.
            dialog.fitToScreenWidth(size.width());
            dialog.resize(dialog.width(), size.height() - 40);
            dialog.show();
            ShotContext::settle(&dialog);
            ctx.save(&dialog, v.fileName(QStringLiteral("settings_dialog")));
        }
    }
});

const ShotRegistration location(QStringLiteral("location_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        LocationSettingsDialog dialog(*fixture.app, fixture.window.get());
        // Latitude ends at 90 degrees, so 95 is out of range while the longitude is valid. Saving
        // before show() means the picture has the dialog's state after that attempt.
        dialog.latitudeField()->setText(QStringLiteral("95"));
        dialog.longitudeField()->setText(QStringLiteral("15.44"));
        dialog._saveManualLocation();
        dialog.show();
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("location_dialog")));
    }
});

} // namespace
