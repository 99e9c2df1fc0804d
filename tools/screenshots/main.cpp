// Renders every registered screen and dialog from fixtures into PNG files,
// light and dark, wide and narrow, German where texts differ, so layouts can
// be checked without a display.
//
//   dovrelai_screenshots <out-dir> [--only NAME] [--list] [--check] [--shard K/N]
//
// --only renders the shots whose name starts with NAME; --check also fails on
// what the layout check finds in what is saved (shot_layout_check.h), naming
// the shot; --shard
// renders every Nth shot from the Kth (from 0), so N runs share the work.

#include "shot_registry.h"
#include "shot_support.h"
#include "startup/app_startup.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Windows are kept inside their screen: the shots' screen holds the
    // largest of them, and a second one is as small as a user's can be.
    QTemporaryDir screens;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.isValid()) {
        const QString config = screens.filePath(QStringLiteral("screens.json"));
        if (ShotSupport::writeScreenConfig(config))
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    }
    // The HTML thumbnails and previews run the web engine, whose sandbox
    // refuses to start for root: a run as root (a container, a build
    // machine) goes without it rather than stop at the first HTML shot.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    prepareToolkit();
    QTextStream err(stderr);

    const QStringList args = app.arguments().mid(1);
    QString outDir;
    QString only;
    bool list = false;
    bool check = false;
    int shard = 0;
    int shards = 1;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == QLatin1String("--list"))
            list = true;
        else if (args[i] == QLatin1String("--check"))
            check = true;
        else if (args[i] == QLatin1String("--shard") && i + 1 < args.size()) {
            const QStringList parts = args[++i].split(QLatin1Char('/'));
            shard = parts.value(0).toInt();
            shards = std::max(1, parts.value(1).toInt());
        } else
            outDir = args[i];
    }
    if (list) {
        for (const ShotDef &shot : shotRegistry())
            QTextStream(stdout) << shot.name << "\n";
        return 0;
    }
    if (outDir.isEmpty()) {
        err << "usage: dovrelai_screenshots <out-dir> [--only NAME[,NAME...]] [--list] [--check] [--shard "
               "K/N]\n";
        return 2;
    }
    if (!QDir().mkpath(outDir)) {
        err << "cannot create " << outDir << "\n";
        return 1;
    }
    ShotContext context(outDir);
    context.setCheckLayouts(check);
    // Each shot starts from empty stores: one shot's saved settings (a
    // task-server address, say) must not leak into the next.
    const int ran = runShots(context, shotRegistry(), only, shard, shards, &ShotSupport::prepareEnvironment);
    if (ran == 0) {
        err << "no shot named " << only << "\n";
        return 2;
    }
    // End the way the program does, so the web views go before the engine.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return context.failures() == 0 && !context.written().isEmpty() ? 0 : 1;
}
