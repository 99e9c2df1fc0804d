#include "ui/chat/cards/card_snack.h"

#include "ui/widgets/snack_bar.h"

namespace CardSnack {

void show(QWidget *anchor, const QString &text, SnackBar::Kind kind, int milliseconds)
{
    if (!anchor)
        return;
    SnackBar::Options options;
    options.kind = kind;
    options.durationMs = milliseconds;
    // One that stays is closed by its "OK".
    if (milliseconds <= 0)
        options.actionLabel = QStringLiteral("OK");
    SnackBar::show(anchor, text, std::move(options));
}

} // namespace CardSnack
