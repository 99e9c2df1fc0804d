// The one snack bar of the screens and cards: a success, the plain grey with
// an action and a subtitle, and a card's notice that stays until its "OK",
// each at the foot of a window.
#include "shot_registry.h"

#include "core/app_localizations.h"
#include "ui/chat/cards/card_snack.h"
#include "ui/widgets/notice_views.h"
#include "ui/widgets/snack_bar.h"

#include <QWidget>

namespace {

const ShotRegistration snackBars(QStringLiteral("snack_bars"), [](ShotContext &ctx) {
    const QList<std::pair<QString, std::function<void(QWidget *)>>> cases {
        { QStringLiteral("snack_bar_success"),
            [](QWidget *w) {
                showSnackBar(w, QStringLiteral("Conversation reset successfully"), SnackBar::Kind::success);
            } },
        { QStringLiteral("snack_bar_plain_action"),
            [](QWidget *w) {
                SnackBar::Options options;
                options.subtitle = QStringLiteral("00:12");
                options.actionLabel = QStringLiteral("STOP");
                options.action = [] {};
                options.leadingMic = true;
                SnackBar::show(w, QStringLiteral("Recording..."), std::move(options));
            } },
        // A paste the clipboard did not hand over, as the input field says it.
        { QStringLiteral("snack_bar_paste_not_taken"),
            [](QWidget *w) {
                SnackBar::show(w,
                    localized(&AppLocalizations::pasteNotTaken,
                        QStringLiteral(
                            "The copied text is too large to paste: the clipboard did not hand it over "
                            "in time. Save it to a file and attach the file instead.")),
                    SnackBar::Kind::failure, 0);
            } },
        { QStringLiteral("card_snack_sticky"),
            [](QWidget *w) {
                CardSnack::show(w, QStringLiteral("File saved: /home/user/Downloads/report.pdf"),
                    SnackBar::Kind::plain, 0);
            } },
    };
    for (const auto &[name, showIn] : cases) {
        QWidget window;
        window.resize(640, 240);
        window.show();
        showIn(&window);
        ShotContext::settle(&window);
        ctx.save(&window, name + QStringLiteral(".png"));
    }
});

} // namespace
