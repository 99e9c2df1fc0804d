/*
 * Starts the Qt application, shows an empty main window and runs the event loop until it ends.
 */
#include "utils/http_client.h"
#include "utils/logger.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    // Qt reads this attribute when the application object is built, so it must be set before that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Dovrel"));
    QApplication::setApplicationName(QStringLiteral("DovrelAI"));
    MyHttpOverrides::install();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("PalvaneAI"));
    window.resize(1100, 760);
    window.show();
    initializeFileLogging();
    return app.exec();
}
