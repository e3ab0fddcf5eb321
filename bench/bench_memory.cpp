// Memory: RSS growth per MB received for each receive view and for both, each
// in a process of its own, fed tick by tick through the window's own code;
// then end to end: a full-speed burst through a pseudo-terminal, the real
// library and window, with the RSS kept once all is in and the peak.
#include "../tests/PtyPair.h"
#include "BenchUtil.h"
#include "KIVOCOMdec.h"
#include "KIVO_trm5.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <tuple>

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

// The burst's growth of RSS per MB: kept after the terminal went idle, and the peak.
std::tuple<double, double, double> burst(double mb)
{
    QByteArray data;
    data.reserve(qsizetype(mb * 1e6) + 64);
    for (int col = 0; size_t(data.size()) + 4 < size_t(mb * 1e6);) {
        if (col == 60) {
            data.append("\r\n");
            col = 0;
        } else {
            data.append(char('A' + data.size() % 26));
            ++col;
        }
    }
    data.append("END!");
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    QCoreApplication::processEvents();
    const double before = bench::rssMb();
    const pid_t feeder = bench::startFeeder(pty.master(), data.constData(), size_t(data.size()));
    QEventLoop loop;
    QTimer check;
    double backlog = 0; // the most the library held while the views took it in
    QObject::connect(&check, &QTimer::timeout, [&] {
        backlog = std::max(backlog, double(INBUFFER()) / 1e6);
        if (w.MemoTextIn->line(w.MemoTextIn->lineCount() - 1).endsWith("END!")
            && w.MemoBinIn->line(w.MemoBinIn->lineCount() - 1).endsWith("69 78 68 33 "))
            loop.quit();
    });
    check.start(50);
    loop.exec();
    ::waitpid(feeder, nullptr, 0);
    // A second of idle ticks, then what stays.
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double kept = (bench::rssMb() - before) / mb, peak = (bench::peakRssMb() - before) / mb;
    w.CloseClick();
    return { kept, peak, backlog / mb };
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 20);
    if (argc > 1 && std::string(argv[1]) == "--burst") {
        const auto [kept, peak, backlog] = burst(mb);
        std::printf("%f %f %f\n", kept, peak, backlog);
        return 0;
    }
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
    const double burstMb = bench::arg(argc, argv, "burst", 40);
    std::vector<double> kept, peak, backlog;
    for (int r = 0; r < 3; ++r) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), { "--burst", QString("--mb=%1").arg(burstMb) });
        p.waitForFinished(-1);
        const QStringList f = QString::fromLatin1(p.readAllStandardOutput()).split(' ');
        if (f.size() == 3) {
            kept.push_back(f[0].toDouble());
            peak.push_back(f[1].toDouble());
            backlog.push_back(f[2].toDouble());
        }
    }
    bench::table("memory end to end: " + bench::fmt(burstMb, 0)
            + " MB at full speed through a pty, library and both views, median of 3",
        { { "RSS kept MB per MB received (idle after)", "RSS peak MB per MB received",
              "largest backlog in the library, MB per MB" },
            { bench::fmt(bench::median(kept), 2), bench::fmt(bench::median(peak), 2),
                bench::fmt(bench::median(backlog), 2) } });
    return 0;
}
