// Fixed line rates with non-blocking writes, as a UART without flow control
// delivers them: what the pty refused (a full buffer, loss on a real line),
// what reached the decimal view, and the CPU it took.
#include "TickTimer.h"
#include "support/PtyPair.h"

#include <QApplication>
#include <atomic>
#include <thread>

namespace {

struct Row {
    double rate, seconds;
    long long written = 0, refused = 0, inView = 0;
    double cpuPercent = 0, longestTickMs = 0;
};

Row run(double bytesPerSecond, double seconds)
{
    Row row { bytesPerSecond, seconds };
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    bench::timeTicks(w, [&](double ms) { row.longestTickMs = std::max(row.longestTickMs, ms); });
    std::atomic<bool> stop { false };
    double feederCpu = 0; // the writer's own CPU is not the terminal's
    const double cpu0 = bench::cpuSeconds(), t0 = bench::nowMs();
    std::thread feeder([&] {
        const double own0 = bench::threadCpuSeconds();
        // Bursts every 2 ms, each as large as the rate asks for by then.
        char chunk[65536];
        for (size_t i = 0; i < sizeof chunk; ++i)
            chunk[i] = char(i % 251);
        while (bench::nowMs() - t0 < seconds * 1000) {
            const auto due = static_cast<long long>((bench::nowMs() - t0) / 1000.0 * bytesPerSecond);
            long long want = due - row.written - row.refused;
            while (want > 0) {
                const ssize_t n = ::write(pty.master(), chunk, size_t(std::min<long long>(want, sizeof chunk)));
                if (n <= 0) {
                    row.refused += want; // the line does not wait
                    break;
                }
                row.written += n;
                want -= n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        feederCpu = bench::threadCpuSeconds() - own0;
        stop = true;
    });
    // Run the event loop for the whole time, then a little more for the last bytes.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000) + 600, &loop, &QEventLoop::quit);
    loop.exec();
    feeder.join();
    row.cpuPercent = 100.0 * (bench::cpuSeconds() - cpu0 - feederCpu) / ((bench::nowMs() - t0) / 1000.0);
    w.Timer1Timer();
    row.inView = bench::entries(*w.MemoBinIn);
    w.CloseClick();
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double seconds = bench::arg(argc, argv, "seconds", 20);
    std::vector<std::vector<std::string>> rows { { "rate", "seconds", "bytes written", "refused by the pty",
        "in the decimal view", "CPU % (receiving side)", "longest tick ms" } };
    for (double rate : { 11520.0, 300e3, 1e6 }) {
        const Row r = run(rate, seconds);
        rows.push_back({ bench::fmt(rate / 1000, 1) + " kB/s", bench::fmt(seconds, 0), std::to_string(r.written),
            std::to_string(r.refused), std::to_string(r.inView), bench::fmt(r.cpuPercent, 1),
            bench::fmt(r.longestTickMs, 1) });
    }
    bench::table("rate: non-blocking writes at fixed rates", rows);
    return 0;
}
