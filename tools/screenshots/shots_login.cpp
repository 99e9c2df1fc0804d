// The login card alone, and after a failed sign-in.
#include "shot_registry.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_login_widget.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QElapsedTimer>

namespace {

void render(ShotContext &ctx, bool showError)
{
    Platform::preferences().setValue(
        QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), QStringLiteral("demo@palvane.online"));
    for (const ShotVariant &v : ctx.variants(true, QSize(900, 760), QSize(420, 820))) {
        ctx.apply(v);
        PalvaneAIAuthProvider provider;
        PalvaneAILoginWidget card(&provider, [](bool) {});
        card.setAutoFillBackground(true);
        card.resize(v.size);
        card.show();
        ShotContext::settle(&card);
        if (showError) {
            QMap<QString, QString> credentials { { QStringLiteral("field1"),
                                                     QStringLiteral("demo@palvane.online") },
                { QStringLiteral("field2"), QStringLiteral("x") },
                { QStringLiteral("rememberMe"), QStringLiteral("false") } };
            auto attempt = provider.authenticate(credentials);
            QElapsedTimer timer;
            timer.start();
            while (provider.isLoading() && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ShotContext::settle(&card);
        ctx.save(
            &card, v.fileName(showError ? QStringLiteral("login_card_error") : QStringLiteral("login_card")));
    }
}

const ShotRegistration loginCard(QStringLiteral("login_card"), [](ShotContext &ctx) { render(ctx, false); });
const ShotRegistration loginCardError(
    QStringLiteral("login_card_error"), [](ShotContext &ctx) { render(ctx, true); });

} // namespace
