// The connection banner in each of its states: nothing there, no tool
// server (a model configured), no model (a tool server connected); in its
// place above the chat, and the chat without it once both are there.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "core/palvaneai_config.h"
#include "tools/multi_mcp_manager.h"
#include "ui/app_shell.h"
#include "ui/chat/connection_status_widget.h"

#include <QVBoxLayout>

namespace {

using ShotSupport::AppFixture;

// Puts a new banner for the given app on a strip as wide as the variant and 90 pixels high. The
// banner is built on the app's state at the time of the call, so callers bring the app into the
// wanted state first. The strip owns the layout and the banner and takes both with it on return.
void saveBanner(ShotContext &ctx, AppFixture &f, const ShotVariant &v, const QString &name)
{
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(v.size.width(), 90);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *banner = new ConnectionStatusWidget(*f.app);
    layout->addWidget(banner);
    // Takes up the spare height, so the banner stays at the top instead of being stretched over
    // the strip.
    layout->addStretch();
    host.show();
    ShotContext::settle(&host);
    ctx.save(&host, v.fileName(name));
}

const ShotRegistration states(QStringLiteral("connection_banner_states"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 700), QSize(500, 700))) {
        {
            // The braces end this fixture's life before the next one is built, so the two apps
            // never exist side by side.
            AppFixture f(false);
            ShotSupport::showForVariant(f, ctx, v);
            ShotSupport::dismissStartupDialog(ctx, f);
            saveBanner(ctx, f, v, QStringLiteral("connection_banner_nothing"));
            // The banner where the chat shows it.
            ctx.save(f.window.get(), v.fileName(QStringLiteral("connection_banner_in_chat")));
            // Comes after the two pictures without anything configured; from here on the same app
            // has a model but still no tool server.
            ShotSupport::configureModels(*f.app, false);
            saveBanner(ctx, f, v, QStringLiteral("connection_banner_no_tool_server"));
        }
        {
            ShotSupport::FixtureGeocodeServer geocode;
            // Set before the fixture is built, so the app starts with this address. The server is
            // declared ahead of the fixture and so is destroyed after it.
            PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::GeocodeBase, geocode.url());
            AppFixture f(false);
            ShotSupport::showForVariant(f, ctx, v);
            ShotSupport::dismissStartupDialog(ctx, f);
            MultiMCPManager &mcp = f.app->multiMcpManager();
            // The app may have connected by itself while starting; only otherwise is the
            // connection made here.
            if (!mcp.hasAnyConnection()) {
                // The manager comes in as a parameter, not as a capture: a coroutine keeps its
                // parameters in its frame, while captures live in the lambda object, which may be
                // gone when it resumes.
                ShotSupport::runTask([](MultiMCPManager *manager) -> QCoro::Task<> {
                    const QString id = QStringLiteral("geocode");
                    // A failed connection does not stop the shot; the pictures are then taken in
                    // whatever state the app is in.
                    try {
                        QCoro::Task<> connecting = manager->reconnectServer(id);
                        co_await std::move(connecting);
                    } catch (const std::exception &) {
                    }
                }(&mcp));
            }
            saveBanner(ctx, f, v, QStringLiteral("connection_banner_no_model"));
            // Both there: the chat without a banner.
            ShotSupport::configureModels(*f.app, false);
            ctx.save(f.window.get(), v.fileName(QStringLiteral("connection_banner_hidden_in_chat")));
            // Replaces the override while the server still exists, so its address is not left for
            // the next variant.
            PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::GeocodeBase, QString());
        }
    }
});

} // namespace
