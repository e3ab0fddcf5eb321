// Soak: random bytes through a pseudo-terminal at about 115200 baud into the
// window's real handlers, a Clear every minute and a Close and Open every
// 30 s. Reports, per minute, what was sent, what the decimal view holds, and RSS.
#include "TickTimer.h"
#include "support/PtyPair.h"

#include <QApplication>
#include <QRandomGenerator>
#include <atomic>
#include <mutex>
#include <thread>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double minutes = bench::arg(argc, argv, "minutes", 10);
    const double minuteMs = bench::arg(argc, argv, "minute-ms", 60000); // shorter for a quick look
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();

    std::atomic<long long> sent { 0 }, refused { 0 };
    std::atomic<bool> stop { false };
    std::mutex pause; // held while the window closes and opens the port
    std::thread feeder([&] {
        QRandomGenerator rng(1);
        const double t0 = bench::nowMs();
        char buf[512];
        while (!stop) {
            const auto due = static_cast<long long>((bench::nowMs() - t0) * 11.52);
            long long want = due - sent - refused;
            std::lock_guard<std::mutex> hold(pause);
            while (want > 0) {
                const size_t n = size_t(std::min<long long>(want, sizeof buf));
                for (size_t i = 0; i < n; ++i)
                    buf[i] = char(rng.bounded(256));
                const ssize_t put = ::write(pty.master(), buf, n);
                if (put <= 0) {
                    refused += want;
                    break;
                }
                sent += put;
                want -= put;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<std::vector<std::string>> rows { { "minute", "bytes sent", "in the decimal view before Clear", "lost",
        "refused by the pty", "RSS MB after Clear" } };
    long long sentBefore = 0;
    for (int minute = 1; minute <= int(minutes); ++minute) {
        for (int half = 0; half < 2; ++half) {
            QEventLoop loop;
            QTimer::singleShot(int(minuteMs / 2), &loop, &QEventLoop::quit);
            loop.exec();
            if (half == 0) {
                // Close and Open as a user would; the feeder waits meanwhile,
                // as a line with nobody listening would lose what it sent.
                std::lock_guard<std::mutex> hold(pause);
                w.Timer1Timer();
                w.CloseClick();
                w.OpenClick();
            }
        }
        long long sentNow, inView;
        {
            // Hold the feeder, let what it sent arrive, count, then Clear.
            std::lock_guard<std::mutex> hold(pause);
            sentNow = sent;
            QEventLoop settle;
            QTimer::singleShot(300, &settle, &QEventLoop::quit);
            settle.exec();
            w.Timer1Timer();
            inView = bench::entries(*w.MemoBinIn);
            w.ClearClick();
        }
        const long long sentThisMinute = sentNow - sentBefore;
        sentBefore = sentNow;
        rows.push_back({ std::to_string(minute), std::to_string(sentThisMinute), std::to_string(inView),
            std::to_string(sentThisMinute - inView), std::to_string(refused.load()), bench::fmt(bench::rssMb(), 1) });
    }
    stop = true;
    feeder.join();
    w.CloseClick();
    bench::table("soak: random bytes at about 115200 baud, Clear every minute, Close and Open every 30 s", rows);
    return 0;
}
