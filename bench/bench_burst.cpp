// A burst at full pseudo-terminal speed through the window and the real
// library: the RSS the views keep and the peak while it arrives, per MB
// received, the most the library held back meanwhile, and the RSS after
// "Alle Memos löschen" against the start. The writer is a process of its
// own, and so is each run, so the figures start from a fresh heap.
#include "BenchUtil.h"
#include "KIVOCOMdec.h"
#include "support/PtyPair.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <fstream>
#include <sys/wait.h>

namespace {

// The peak counts from here on (VmHWM is reset).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void child(double mb)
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
    settle(300);
    const double start = bench::rssMb();
    resetPeak();
    const double t0 = bench::nowMs();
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
    const double seconds = (bench::nowMs() - t0) / 1000.0;
    ::waitpid(feeder, nullptr, 0);
    settle(1000); // a second of idle ticks, then what stays
    const double peak = bench::peakRssMb(), kept = bench::rssMb();
    w.ClearClick();
    settle(400);
    const double cleared = bench::rssMb();
    std::printf("%f %f %f %f %f %f\n", start, peak, kept, cleared, backlog, seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 40);
    if (argc > 1 && std::string(argv[1]) == "--child") {
        child(mb);
        return 0;
    }
    const int runs = int(bench::arg(argc, argv, "runs", 3));
    std::vector<double> start, kept, peak, keptPerMb, peakPerMb, backlogPerMb, overStart, rate;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), { "--child", QString("--mb=%1").arg(mb) });
        p.waitForFinished(-1);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
        if (f.size() < 6)
            return 1;
        const double s = f[0].toDouble(), pk = f[1].toDouble(), k = f[2].toDouble(), c = f[3].toDouble();
        start.push_back(s);
        peak.push_back(pk);
        kept.push_back(k);
        keptPerMb.push_back((k - s) / mb);
        peakPerMb.push_back((pk - s) / mb);
        backlogPerMb.push_back(f[4].toDouble() / mb);
        overStart.push_back(c - s);
        rate.push_back(mb / f[5].toDouble());
    }
    using bench::fmt;
    using bench::median;
    bench::table("burst: " + fmt(mb, 0) + " MB at full pty speed through library and both views, CR LF every 60, "
            + "median of " + std::to_string(runs),
        { { "RSS at start MB", "peak MB", "kept MB", "kept MB per MB", "peak MB per MB", "largest backlog MB per MB",
              "after Clear - start MB", "MB/s" },
            { fmt(median(start), 1), fmt(median(peak), 1), fmt(median(kept), 1), fmt(median(keptPerMb), 2),
                fmt(median(peakPerMb), 2), fmt(median(backlogPerMb), 2), fmt(median(overStart), 1),
                fmt(median(rate), 1) } });
    return 0;
}
