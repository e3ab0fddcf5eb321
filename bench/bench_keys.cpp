// Key to wire: from a key event on the text entry view to the byte at the far
// end of a pseudo-terminal; and the monitor commands' pauses on the line.
#include "KeyTiming.h"
#include "support/PtyPair.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int keys = int(bench::arg(argc, argv, "keys", 1000));
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    QCoreApplication::processEvents();

    bench::keyLatency(w, pty.master(), keys, "keys: key event to byte at the far end");
    bench::commandGaps(w, pty.master(), "monitor commands: gaps between bytes at the far end");
    w.CloseClick();
    return 0;
}
