// Receive cost: text with CR LF every 60 characters is written into a
// pseudo-terminal as fast as it takes it, by a process of its own; the real
// library and window take it in with their real poll. A plain read loop on a
// second pty is the yardstick.
#include "BenchUtil.h"
#include "TickTimer.h"
#include "support/PtyPair.h"

#include <QApplication>

namespace {

using bench::makeText;

// Both receivers return this, so the rows compare like with like; rates are in MB of 1e6 bytes.
struct Result {
    double mbps = 0, cpuPerMb = 0, longestTickMs = 0;
};

// Reads into one 64 KB buffer and stops at the byte count, not at end of file, since the pty stays
// open after the feeder's last write.
Result plainReadLoop(const QByteArray &data)
{
    PtyPair pty;
    const int fd = ::open(pty.slave().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    // Raw mode keeps the line discipline from holding data back until a line end, turning CR into
    // LF or echoing it to the writer.
    termios t {};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const double cpu0 = bench::cpuSeconds(), t0 = bench::nowMs();
    const pid_t feeder = bench::startFeeder(pty.master(), data.constData(), size_t(data.size()));
    std::vector<char> buf(65536);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0)
            got += n;
    }
    // Both clocks are read before waitpid, so waiting for the feeder to exit adds nothing to the
    // time.
    const double ms = bench::nowMs() - t0, cpu = bench::cpuSeconds() - cpu0;
    ::waitpid(feeder, nullptr, 0);
    ::close(fd);
    const double mb = double(data.size()) / 1e6;
    // 20 MB in 400 ms gives 20 / 0.4 = 50 MB/s; 0.1 s of CPU gives 0.005 s per MB. The tick stays
    // 0 because no window runs here.
    return { mb / (ms / 1000), cpu / mb, 0 };
}

Result terminalReceive(const QByteArray &data)
{
    PtyPair pty;
    // Points COM2 at this run's fresh pty, so it has to come before OpenClick.
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    const bench::Taken t = bench::takeAll(w, pty.master(), data, true);
    w.CloseClick();
    const double mb = double(data.size()) / 1e6;
    return { mb / (t.ms / 1000), t.cpu / mb, t.longestTickMs };
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 20);
    const int runs = int(bench::arg(argc, argv, "runs", 3));
    // Built once and shared by all runs, so both receivers take in the same bytes.
    const QByteArray data = makeText(size_t(mb * 1e6));
    std::vector<double> mbps, cpu, tick, refMbps, refCpu, ratio;
    const bool withReference = bench::arg(argc, argv, "reference", 1) != 0; // 0: for profiling
    for (int r = 0; r < runs; ++r) {
        // Without the reference, the ones keep the division below valid: the ratio column then
        // merely repeats the terminal's MB/s.
        const Result ref = withReference ? plainReadLoop(data) : Result { 1, 1, 0 };
        const Result t = terminalReceive(data);
        mbps.push_back(t.mbps);
        cpu.push_back(t.cpuPerMb);
        tick.push_back(t.longestTickMs);
        refMbps.push_back(ref.mbps);
        refCpu.push_back(ref.cpuPerMb);
        // The ratio is taken within a run, where both sides met similar machine load, and its
        // median may differ from the quotient of the medians: 40/80, 50/50 and 60/100 give 0.6,
        // the medians 50/80 give 0.625.
        ratio.push_back(t.mbps / ref.mbps);
    }
    std::vector<std::vector<std::string>> rows { { "", "MB/s", "CPU s per MB", "longest tick ms",
                                                     "MB/s vs plain read loop" },
        { "terminal (library + window)", bench::fmt(bench::median(mbps), 1), bench::fmt(bench::median(cpu), 4),
            bench::fmt(bench::median(tick), 1), bench::fmt(bench::median(ratio), 3) },
        { "plain read loop", bench::fmt(bench::median(refMbps), 1), bench::fmt(bench::median(refCpu), 4), "-", "1" } };
    bench::table("receive: " + bench::fmt(mb, 0) + " MB of text, CR LF every 60 characters, median of "
            + std::to_string(runs) + " runs; CPU of the receiving process only (the writer is a process of its own)",
        rows);
    return 0;
}
