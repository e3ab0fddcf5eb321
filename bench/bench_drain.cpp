// How fast the terminal empties the kernel's buffer: a process of its own
// writes text into a pseudo-terminal, at a set rate or as fast as the pty
// takes it, with blocking writes; the real library and window take it in
// with their real poll. The drain rate is what the writer got: the bytes
// over the time until its last byte was in. Below the offered rate the
// writer was held back, as a sender with flow control would be.
#include "BenchUtil.h"
#include "support/PtyPair.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QTimer>
#include <sys/wait.h>

namespace {

struct Result {
    double mbps = 0, cpuPerMb = 0;
};

Result drain(const QByteArray &data, double rate)
{
    PtyPair pty;
    // Blocking on the writer's side, as the side-by-side harness writes.
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) & ~O_NONBLOCK);
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    QEventLoop loop;
    double writtenMs = 0, shownCpu = 0;
    const double cpu0 = bench::cpuSeconds(), t0 = bench::nowMs();
    const pid_t feeder = bench::startFeeder(pty.master(), data.constData(), size_t(data.size()), rate);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (writtenMs == 0 && ::waitpid(feeder, nullptr, WNOHANG) == feeder)
            writtenMs = bench::nowMs() - t0;
        if (writtenMs == 0)
            return;
        // Counted until the window has it all: the last line in the text view.
        const CompactMemo &text = *w.MemoTextIn;
        if (text.line(text.lineCount() - 1).endsWith("END!")) {
            shownCpu = bench::cpuSeconds() - cpu0;
            loop.quit();
        }
    });
    watch.start(2);
    loop.exec();
    w.CloseClick();
    const double mb = double(data.size()) / 1e6;
    return { mb / (writtenMs / 1000), shownCpu / mb };
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 30);
    const int runs = int(bench::arg(argc, argv, "runs", 3));
    const QByteArray data = bench::makeText(size_t(mb * 1e6));
    std::vector<std::vector<std::string>> rows { { "offered", "drain MB/s", "CPU s per MB" } };
    // --rate=N: only N MB/s (0: as fast as the pty takes it).
    const double only = bench::arg(argc, argv, "rate", -1);
    const std::vector<double> rates
        = only >= 0 ? std::vector<double> { only * 1e6 } : std::vector<double> { 5e6, 10e6, 20e6, 40e6, 0 };
    for (const double offered : rates) {
        std::vector<double> mbps, cpu;
        for (int r = 0; r < runs; ++r) {
            const Result got = drain(data, offered);
            mbps.push_back(got.mbps);
            cpu.push_back(got.cpuPerMb);
        }
        rows.push_back({ offered > 0 ? bench::fmt(offered / 1e6, 0) + " MB/s" : "as fast as the pty takes it",
            bench::fmt(bench::median(mbps), 1), bench::fmt(bench::median(cpu), 4) });
    }
    bench::table("drain: " + bench::fmt(mb, 0) + " MB of text, CR LF every 60 characters, median of "
            + std::to_string(runs) + " runs; CPU of the receiving process until the text view shows the last byte",
        rows);
    return 0;
}
