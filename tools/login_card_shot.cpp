// Renders the login card offscreen, light and dark, wide and narrow, into PNG
// files, so its layout can be checked without a display.
//
//   dovrelai_login_card_shot <out-dir> [--locale de] [--error]
//
// --error shows the card after a failed sign-in (the cloud is pointed at a
// closed loopback port, so the attempt ends as a connection error).

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_login_widget.h"
#include "core/palvaneai_config.h"
#include "core/app_localizations.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>

#include <memory>

namespace {

// Setting a colour by role alone applies it to the active, inactive and disabled groups alike, so
// disabled text looks the same as enabled text.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x12, 0x12, 0x12);
    const QColor base(0x1E, 0x1E, 0x1E);
    const QColor text(0xE6, 0xE6, 0xE6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x8A, 0x8A));
    p.setColor(QPalette::Highlight, QColor(0xFF, 0x8C, 0x00));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Mid, QColor(0x3C, 0x3C, 0x3C));
    return p;
}

// Runs the event loop by hand for at least ms milliseconds. main() never calls exec(), so layout,
// painting and network replies move on only in here. The limit of 10 ms per pass lets the elapsed
// time be checked even when the queue stays busy.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to happen before QApplication is constructed, which picks the platform plug-in. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTextStream err(stderr);

    QStringList args = app.arguments().mid(1);
    bool showError = false;
    QString locale = QStringLiteral("en");
    QString outDir;
    // The last argument that is not taken as an option becomes the output directory.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--error"))
            showError = true;
        else if (args[i] == QLatin1String("--locale") && i + 1 < args.size())
            locale = args[++i];
        else
            outDir = args[i];
    }
    if (outDir.isEmpty()) {
        err << "usage: dovrelai_login_card_shot <out-dir> [--locale de] [--error]\n";
        return 2;
    }
    if (!QDir().mkpath(outDir)) {
        err << "cannot create " << outDir << "\n";
        return 1;
    }

    // Stores in memory keep the run away from the user's own settings and secrets. They are
    // installed before any provider exists, and the address is written first because prefs is null
    // after the move.
    auto prefs = std::make_unique<MemoryPreferencesStore>();
    prefs->setValue(
        QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), QStringLiteral("demo@palvane.online"));
    Platform::setPreferences(std::move(prefs));
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    // Nothing listens on the discard port of loopback.
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::CloudOrigin, QStringLiteral("http://127.0.0.1:9"));
    AppLocalizations::setCurrentLocale(QLocale(locale));

    // Taken from the style rather than the application, whose palette the loop below replaces.
    const QPalette light = QApplication::style()->standardPalette();
    const struct {
        const char *theme;
        QPalette palette;
    } themes[] = { { "light", light }, { "dark", darkPalette() } };
    const struct {
        const char *name;
        QSize size;
    } sizes[] = { { "wide", QSize(900, 760) }, { "narrow", QSize(420, 820) } };

    int written = 0;
    for (const auto &theme : themes) {
        // Set before the card is built, so the card starts out with the colours of this theme.
        QApplication::setPalette(theme.palette);
        for (const auto &size : sizes) {
            // A new provider and card for each picture, so a failed sign-in does not carry over.
            // The provider is declared first and therefore outlives the card that points to it.
            PalvaneAIAuthProvider provider;
            PalvaneAILoginWidget card(&provider, [](bool) {});
            card.setAutoFillBackground(true);
            card.resize(size.size);
            card.show();
            settle(50);
            if (showError) {
                QMap<QString, QString> credentials { { QStringLiteral("field1"),
                                                         QStringLiteral("demo@palvane.online") },
                    { QStringLiteral("field2"), QStringLiteral("x") },
                    { QStringLiteral("rememberMe"), QStringLiteral("false") } };
                auto attempt = provider.authenticate(credentials);
                QElapsedTimer timer;
                timer.start();
                // main() cannot await the attempt, so it polls every 20 ms or so. After about five
                // seconds it gives up waiting and takes the picture anyway.
                while (provider.isLoading() && timer.elapsed() < 5000)
                    settle(20);
            }
            // Gives the card time to lay out and repaint after the attempt before it is grabbed.
            settle(50);
            // For example login_card_dark_narrow_error.png; without --error the third part is
            // empty. The suffix also selects the PNG format in save().
            const QString file
                = QDir(outDir).filePath(QStringLiteral("login_card_%1_%2%3.png")
                                            .arg(QLatin1String(theme.theme), QLatin1String(size.name),
                                                showError ? QStringLiteral("_error") : QString()));
            if (!card.grab().save(file)) {
                err << "cannot write " << file << "\n";
                return 1;
            }
            // The temporary stream flushes when it is destroyed, so each path is printed as soon
            // as its file is written.
            QTextStream(stdout) << file << "\n";
            ++written;
        }
    }
    // Two themes times two sizes make four files; a new entry in either table needs this number
    // changed too.
    return written == 4 ? 0 : 1;
}
