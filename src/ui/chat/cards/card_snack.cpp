#include "ui/chat/cards/card_snack.h"

#include "ui/widgets/snack_bar.h"

namespace CardSnack {

void show(QWidget *anchor, const QString &text, Tone tone, int milliseconds)
{
    if (!anchor)
        return;
    SnackBar::Options options;
    options.kind = tone == Tone::success ? SnackBar::Kind::success
        : tone == Tone::warning          ? SnackBar::Kind::refusal
        : tone == Tone::failure          ? SnackBar::Kind::failure
                                         : SnackBar::Kind::plain;
    options.durationMs = milliseconds;
    // One that stays is closed by its "OK".
    if (milliseconds <= 0)
        options.actionLabel = QStringLiteral("OK");
    SnackBar::show(anchor, text, std::move(options));
}

} // namespace CardSnack
