// The reference of the start-up benchmark: a bare Qt Widgets window with one
// label, at the size of the program's window.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("A bare window"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(1100, 760);
    label.show();
    return app.exec();
}
