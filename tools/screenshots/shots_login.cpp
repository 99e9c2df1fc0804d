// The login card alone, after a failed sign-in, and after a logout whose
// password the credential store kept.
#include "shot_registry.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_login_widget.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

namespace {

// Puts the login card into one of three states and saves a picture of it for each variant. Each
// registration passes one Shown value to render, and fileFor turns the same value into the
// picture's base name. render first writes the shared preferences and, for the kept password,
// makes the shared store unavailable, so a provider meets that state from its construction.
// Provider and card are new for each variant. At the end the forget-password flag and the store's
// switch are put back, because both outlive the function.
enum class Shown { plain, error, passwordKept };

QString fileFor(Shown shown)
{
    switch (shown) {
    case Shown::plain:
        return QStringLiteral("login_card");
    case Shown::error:
        return QStringLiteral("login_card_error");
    case Shown::passwordKept:
        return QStringLiteral("login_card_password_kept");
    }
    // No Shown value gets here; the return covers the path after the switch.
    return {};
}

void render(ShotContext &ctx, Shown shown)
{
    Platform::preferences().setValue(
        QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), QStringLiteral("demo@palvane.online"));
    // Null when the platform's store is of another type, so each use of it is guarded.
    auto *store = dynamic_cast<MemorySecureStore *>(&Platform::secureStore());
    if (shown == Shown::passwordKept) {
        // The logout before could not remove the password; neither can this start.
        Platform::preferences().setValue(
            QString::fromLatin1(PalvaneAIAuthProvider::kForgetPasswordKey), true);
        if (store)
            store->unavailable = true;
    }
    for (const ShotVariant &v : ctx.variants(true, QSize(900, 760), QSize(420, 820))) {
        ctx.apply(v);
        // Declared before the card, so the card goes first and its provider pointer stays valid
        // until then.
        PalvaneAIAuthProvider provider;
        PalvaneAILoginWidget card(&provider, [](bool) {});
        card.setAutoFillBackground(true);
        card.resize(v.size);
        card.show();
        ShotContext::settle(&card);
        if (shown == Shown::error) {
            QMap<QString, QString> credentials { { QStringLiteral("field1"),
                                                     QStringLiteral("demo@palvane.online") },
                { QStringLiteral("field2"), QStringLiteral("x") },
                { QStringLiteral("rememberMe"), QStringLiteral("false") } };
            // Held in a variable so that the returned object lives past the wait below.
            auto attempt = provider.authenticate(credentials);
            ShotContext::settleUntil([&provider] { return !provider.isLoading(); });
        }
        if (shown == Shown::passwordKept)
            ShotContext::settleUntil([&provider] { return provider.passwordLeftInStore(); });
        ShotContext::settle(&card);
        ctx.save(&card, v.fileName(fileFor(shown)));
    }
    Platform::preferences().remove(QString::fromLatin1(PalvaneAIAuthProvider::kForgetPasswordKey));
    if (store)
        store->unavailable = false;
}

const ShotRegistration loginCard(
    QStringLiteral("login_card"), [](ShotContext &ctx) { render(ctx, Shown::plain); });
const ShotRegistration loginCardError(
    QStringLiteral("login_card_error"), [](ShotContext &ctx) { render(ctx, Shown::error); });
const ShotRegistration loginCardPasswordKept(
    QStringLiteral("login_card_password_kept"), [](ShotContext &ctx) { render(ctx, Shown::passwordKept); });

} // namespace
