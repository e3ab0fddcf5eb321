// Start: from process start to the window shown, median of 10 starts.
#include "BenchUtil.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QProcess>
#include <QWindow>
#include <ctime>

namespace {

// The monotonic clock is common to all processes of the system, so a reading from the child can be
// set against one from the parent.
double monotonicMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // The program starts itself with this argument, so parent and child share one executable.
    if (argc > 1 && std::string(argv[1]) == "--child") {
        // What the program does, then the moment the window is on the screen.
        QApplication app(argc, argv);
        QApplication::setApplicationName(applicationTitle(QString::fromLocal8Bit(argv[0])));
        TForm1 w;
        w.show();
        // windowHandle() is null until the native window exists, hence the test before
        // isExposed().
        while (!w.windowHandle() || !w.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
        // An absolute clock reading, not a duration: the child can't know when the parent started
        // it.
        std::printf("%f\n", monotonicMs());
        return 0;
    }
    QCoreApplication app(argc, argv);
    const int runs = int(bench::arg(argc, argv, "runs", 10));
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        // Taken before start(), so creating the process and loading its libraries count too.
        const double t0 = monotonicMs();
        p.start(QCoreApplication::applicationFilePath(), { "--child" });
        p.waitForFinished(-1);
        // With t0 at 5000 and 5180.5 printed, the start took 180.5 ms; the child's shutdown is
        // left out, as it printed before leaving.
        ms.push_back(p.readAllStandardOutput().trimmed().toDouble() - t0);
    }
    bench::table("start: process start to window shown (" + std::string(qgetenv("QT_QPA_PLATFORM")) + "), "
            + std::to_string(runs) + " starts",
        { { "median ms", "min ms", "max ms" },
            { bench::fmt(bench::median(ms), 1), bench::fmt(*std::min_element(ms.begin(), ms.end()), 1),
                bench::fmt(*std::max_element(ms.begin(), ms.end()), 1) } });
    return 0;
}
