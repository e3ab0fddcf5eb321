// The program: one window, then the event loop until it is closed.
#include "KIVO_trm5.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(applicationTitle(QString::fromLocal8Bit(argv[0])));
    useGermanQtTexts();
    TForm1 Form1;
    Form1.show();
    return app.exec();
}
