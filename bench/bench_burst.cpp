// A burst at full pseudo-terminal speed through the window and the real
// library: the peak RSS while it arrives against what the views keep, and
// the RSS after "Alle Memos löschen" against the start. Each run in a
// process of its own, so the figures start from a fresh heap.
#include "../tests/PtyPair.h"
#include "BenchUtil.h"
#include "KIVO_trm5.h"

#include <QApplication>
#include <QProcess>
#include <atomic>
#include <fstream>
#include <thread>

namespace {

// Peak RSS in MB since the last reset (VmHWM).
double peakMb()
{
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            f >> kb;
            return kb / 1024.0;
        }
        f.ignore(1 << 16, '\n');
    }
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void settle(int ms)
{
    const double end = bench::nowMs() + ms;
    while (bench::nowMs() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void child(double mb)
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    settle(300);
    const double start = bench::rssMb();
    resetPeak();
    const size_t total = size_t(mb * 1e6);
    std::atomic<bool> done { false };
    std::thread writer([&] {
        std::vector<char> chunk(65536);
        int col = 0;
        size_t sent = 0;
        while (sent < total) {
            const size_t n = std::min(chunk.size(), total - sent);
            for (size_t i = 0; i < n; ++i) {
                if (col == 60)
                    chunk[i] = '\r';
                else if (col == 61)
                    chunk[i] = '\n';
                else
                    chunk[i] = char('A' + (sent + i) % 26);
                col = col == 61 ? 0 : col + 1;
            }
            size_t off = 0;
            while (off < n) {
                const ssize_t k = ::write(pty.master(), chunk.data() + off, n - off);
                if (k > 0) {
                    off += size_t(k);
                } else {
                    pollfd p { pty.master(), POLLOUT, 0 };
                    ::poll(&p, 1, 50);
                }
            }
            sent += n;
        }
        done = true;
    });
    const double t0 = bench::nowMs();
    size_t held = 0;
    int still = 0;
    // Until everything is in and three ticks brought nothing new.
    while (still < 3) {
        settle(200);
        const size_t now = w.MemoTextIn->bytesHeld();
        still = done && now == held ? still + 1 : 0;
        held = now;
    }
    writer.join();
    const double seconds = (bench::nowMs() - t0) / 1000.0 - 0.6;
    const double peak = peakMb(), kept = bench::rssMb();
    w.ClearClick();
    settle(400);
    const double cleared = bench::rssMb();
    std::printf("%f %f %f %f %f %f\n", start, peak, kept, cleared, double(held) / 1e6, seconds);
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
    std::vector<double> start, peak, kept, cleared, overKept, overStart, rate;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), { "--child", QString("--mb=%1").arg(mb) });
        p.waitForFinished(-1);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
        if (f.size() < 6)
            return 1;
        start.push_back(f[0].toDouble());
        peak.push_back(f[1].toDouble());
        kept.push_back(f[2].toDouble());
        cleared.push_back(f[3].toDouble());
        overKept.push_back(f[1].toDouble() - f[2].toDouble());
        overStart.push_back(f[3].toDouble() - f[0].toDouble());
        rate.push_back(f[4].toDouble() / f[5].toDouble());
    }
    using bench::fmt;
    using bench::median;
    bench::table("burst: " + fmt(mb, 0) + " MB at full pty speed, CR LF every 60, median of " + std::to_string(runs),
        { { "RSS at start", "peak", "kept", "peak - kept", "after Clear", "after Clear - start", "MB/s" },
            { fmt(median(start), 1), fmt(median(peak), 1), fmt(median(kept), 1), fmt(median(overKept), 1),
                fmt(median(cleared), 1), fmt(median(overStart), 1), fmt(median(rate), 1) } });
    return 0;
}
