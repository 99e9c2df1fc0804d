// The model configuration dialog (both tabs, managed by the account), the
// connection-test results, the connection banner, quick set-up and
// Connection Status.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "core/json.h"
#include "core/platform/platform.h"
#include "core/platform/secure_store.h"
#include "desktop/language_service.h"
#include "desktop/theme_service.h"
#include "ui/app_shell.h"
#include "ui/chat/connection_status_widget.h"
#include "ui/settings/llm_config_dialog.h"
#include "ui/widgets/notice_views.h"

#include <QDialog>
#include <QVBoxLayout>

namespace {

using ShotSupport::AppFixture;

// The dialog reads the saved configuration and the model lists in the
// background; the picture is taken once both are in.
void settleLoaded(LLMConfigDialog *dialog)
{
    const LLMConfigModel &model = dialog->model();
    // All three conditions must hold in the same poll: loaded() alone could be true while one tab
    // still fetches its model list.
    ShotContext::settleUntil(
        [&] { return model.loaded() && !model.llm1().isLoadingModels && !model.llm2().isLoadingModels; });
    ShotContext::settle(dialog);
}

const ShotRegistration config(QStringLiteral("llm_config"), [](ShotContext &ctx) {
    // Parsed once for all variants; the dialog's lambda takes its own copy and hands it out as an
    // optional on each call.
    const Json account = JsonUtil::parse(QByteArrayLiteral(
        R"({"cus_id":17,"cus_ai_provider":"gemini","cus_ai_model":"gemini-2.5-pro","cus_ai_key":"AIza-shot"})"));
    for (const ShotVariant &v : ctx.variants(true, QSize(1100, 900), QSize(500, 900))) {
        AppFixture f(false);
        ShotSupport::showForVariant(f, ctx, v);
        auto *dialog = new LLMConfigDialog(
            *f.app, true, [account] { return std::optional<Json>(account); }, f.window.get());
        // open() does not block, so the waits and pictures below run while the dialog is up.
        dialog->open();
        settleLoaded(dialog);
        ctx.save(dialog, v.fileName(QStringLiteral("llm_config_llm1_managed")));
        // Tabs count from 0, so 1 is the LLM 2 tab of the same dialog.
        dialog->selectTab(1);
        ShotContext::settle(dialog);
        ctx.save(dialog, v.fileName(QStringLiteral("llm_config_llm2")));
        // Deleted by hand: its parent window lives on, and the dialog without an account is about
        // to open over that same window.
        delete dialog;

        // Without an account: the provider's own fields, advanced section open.
        auto *own = new LLMConfigDialog(
            *f.app, false, [] { return std::optional<Json>(); }, f.window.get());
        own->open();
        settleLoaded(own);
        // The first argument picks the tab's values: false for LLM 1 here, true for LLM 2 below.
        // The edit waits for settleLoaded, when the model already holds the saved configuration.
        own->model().editTab(false, [](LLMTabValues &values) { values.showAdvanced = true; });
        ShotContext::settle(own);
        ctx.save(own, v.fileName(QStringLiteral("llm_config_llm1")));
        ShotSupport::scrollToEnd(own);
        // The same dialog gives two pictures, one at its top and one at its end, so the scroll
        // comes after the first save and has to settle before the second.
        ShotContext::settle(own);
        ctx.save(own, v.fileName(QStringLiteral("llm_config_llm1_advanced")));
        own->selectTab(1);
        own->model().editTab(true, [](LLMTabValues &values) { values.showAdvanced = true; });
        // This settle comes before the scroll because the advanced section must be laid out first;
        // otherwise the end scrolled to could be that of the shorter page.
        ShotContext::settle(own);
        ShotSupport::scrollToEnd(own);
        ShotContext::settle(own);
        ctx.save(own, v.fileName(QStringLiteral("llm_config_llm2_advanced")));
        delete own;
    }
});

// A desktop whose credential store does not answer: the settings load, the
// key fields stay empty and the dialog says why.
const ShotRegistration withoutStore(QStringLiteral("llm_config_without_key_store"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true, QSize(1100, 900), QSize(500, 900))) {
        AppFixture f(false);
        ShotSupport::showForVariant(f, ctx, v);
        // Switched off once the window is up but before the dialog exists, so the dialog's own
        // load meets the unavailable store. A store of another type gives null and is left alone.
        auto *store = dynamic_cast<MemorySecureStore *>(&Platform::secureStore());
        if (store)
            store->unavailable = true;
        auto *dialog = new LLMConfigDialog(
            *f.app, false, [] { return std::optional<Json>(); }, f.window.get());
        dialog->open();
        settleLoaded(dialog);
        ctx.save(dialog, v.fileName(QStringLiteral("llm_config_without_key_store")));
        // The dialog goes before the store comes back, so it never sees the store recover. The
        // switch is reset in each round, because the next round's fixture is built and shown with
        // the store available.
        delete dialog;
        if (store)
            store->unavailable = false;
    }
});

const ShotRegistration results(QStringLiteral("llm_config_test_results"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 700), QSize(500, 700))) {
        AppFixture f(false);
        ShotSupport::showForVariant(f, ctx, v);
        // One row per picture: the success flag, the two texts shown and the base name of the
        // file. The first row, for example, passes true and is saved under llm_test_success.
        const struct {
            bool success;
            const char *title;
            const char *message;
            const char *file;
        } cases[] = {
            { true, "Connection Success", "Connection successful! Loaded 2 model(s).", "llm_test_success" },
            { false, "Connection Failed", "Connection failed: Connection refused", "llm_test_failed" },
            { false, "Connection Error", "Test failed: HTTP client is closed", "llm_test_error" },
        };
        for (const auto &c : cases) {
            showResultDialog(
                f.window.get(), c.success, QString::fromUtf8(c.title), QString::fromUtf8(c.message));
            // Nothing is taken back from showResultDialog here, so the dialog is found by its
            // object name among the window's children.
            ShotContext::settleUntil(
                [&] { return f.window->findChild<QDialog *>(QStringLiteral("resultDialog")) != nullptr; });
            auto *dialog = f.window->findChild<QDialog *>(QStringLiteral("resultDialog"));
            if (dialog) {
                ShotContext::settle(dialog);
                ctx.save(dialog, v.fileName(QString::fromLatin1(c.file)));
                // Needed before the next case: the search goes by name alone, so a success dialog
                // left alive could be found again and saved as llm_test_failed.
                delete dialog;
            }
        }
    }
});

const ShotRegistration connection(QStringLiteral("connection_status"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 700), QSize(500, 700))) {
        AppFixture f(true);
        ShotSupport::showForVariant(f, ctx, v);
        // A bare strip as wide as the variant and 90 px high. It is declared after the fixture and
        // so destroyed before the app that its banner refers to.
        QWidget host;
        host.resize(v.size.width(), 90);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ConnectionStatusWidget(*f.app));
        // The stretch takes the height the banner does not need, which keeps the banner at the
        // top.
        layout->addStretch();
        host.show();
        ShotContext::settle(&host);
        ctx.save(&host, v.fileName(QStringLiteral("connection_banner")));

        auto *setup = new QuickSetupDialog(*f.app, f.window.get());
        setup->open();
        ShotContext::settle(setup);
        ctx.save(setup, v.fileName(QStringLiteral("quick_setup")));
        // Removed so that the status dialog opens over a window without the set-up dialog.
        delete setup;

        auto *status = new ConnectionStatusDialog(*f.app, f.window.get());
        status->open();
        ShotContext::settle(status);
        ctx.save(status, v.fileName(QStringLiteral("connection_status")));
        // After a reconnect: what it came to, said between the rows and the
        // buttons.
        status->reconnect();
        // One dialog serves both pictures, so the first had to be saved before reconnect() was
        // called. This wait ends when the attempt is over, whatever its result.
        ShotContext::settleUntil([status] { return !status->isReconnecting(); });
        ShotContext::settle(status);
        ctx.save(status, v.fileName(QStringLiteral("connection_status_reconnected")));
        delete status;
    }
});

} // namespace
