// Owns the X clipboard with the text of a file, as another program the user
// copied from would, until its standard input closes. Prints "ready" once it
// owns it. With "slow" after the file, it names its formats at once but
// takes 8 s to hand the text over, as a busy program with megabytes does.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

class SlowText final : public QMimeData
{
protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        if (format.startsWith(QLatin1String("text/")))
            QThread::sleep(8);
        return QMimeData::retrieveData(format, type);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(file.readAll());
    if (argc > 2 && qstrcmp(argv[2], "slow") == 0) {
        auto *data = new SlowText;
        data->setText(text);
        QApplication::clipboard()->setMimeData(data);
    } else {
        QApplication::clipboard()->setText(text);
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
