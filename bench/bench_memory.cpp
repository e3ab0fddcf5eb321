// Memory: RSS growth per MB received for each receive view and for both, each
// in a process of its own, fed tick by tick through the window's own code.
// The burst through the real library is bench_burst.
#include "BenchUtil.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QProcess>

namespace {

double measure(const std::string &which, double mb)
{
    TForm1 w;
    w.show();
    QCoreApplication::processEvents();
    std::vector<uint8_t> tick;
    int col = 0;
    const size_t perTick = 100000; // about 0.5 MB/s at 5 ticks a second
    const double before = bench::rssMb();
    for (size_t done = 0; done < size_t(mb * 1e6); done += perTick) {
        tick.clear();
        while (tick.size() < perTick) {
            if (col == 60) {
                tick.push_back('\r');
                tick.push_back('\n');
                col = 0;
            } else {
                tick.push_back(uint8_t('A' + tick.size() % 26));
                ++col;
            }
        }
        if (which != "text")
            w.MemoBinIn->receive(w.BinLine, tick.data(), tick.size());
        if (which != "decimal")
            w.MemoTextIn->receive(w.TextLine, tick.data(), tick.size());
        QCoreApplication::processEvents();
    }
    return (bench::rssMb() - before) / mb;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 20);
    if (argc > 1 && std::string(argv[1]) == "--child") {
        std::printf("%f\n", measure(argv[2], mb));
        return 0;
    }
    std::vector<std::vector<std::string>> rows { { "view", "RSS growth MB per MB received" } };
    for (const char *which : { "text", "decimal", "both" }) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), { "--child", which, QString("--mb=%1").arg(mb) });
        p.waitForFinished(-1);
        rows.push_back({ which, bench::fmt(p.readAllStandardOutput().trimmed().toDouble(), 2) });
    }
    bench::table("memory: " + bench::fmt(mb, 0) + " MB of text, CR LF every 60 characters", rows);
    return 0;
}
