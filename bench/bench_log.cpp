// What a session log costs: the same text (CR LF every 60 characters) is
// written into a pseudo-terminal as fast as it takes it, by a process of its
// own, and the real library and window take it in with their real poll:
// without a log, with the raw log and with the stamped text form, in turn
// within one run. CPU is the whole receiving process, the log's writer
// thread included; the tick is the window's poll handler from start to end.
// Then how long the window's event loop is held while a log is started on a
// FIFO (nobody reading, a reader that never reads) and on a new file.
#include "BenchUtil.h"
#include "TickTimer.h"
#include "sessionlog/SessionLogUi.h"
#include "support/PtyPair.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using bench::makeText;

struct Result {
    double cpuPerMb = 0, mbps = 0, tickMsPerMb = 0, medianTickMs = 0, longestTickMs = 0;
};

// Writes data into fd at about bytesPerSecond, in pieces every 20 ms, as a
// board at a fixed baud rate would.
pid_t startPacedFeeder(int fd, const char *data, size_t size, double bytesPerSecond)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const size_t piece = std::max<size_t>(1, size_t(bytesPerSecond / 50));
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(piece, size - done);
        for (size_t put = 0; put < n;) {
            const ssize_t k = ::write(fd, data + done + put, n - put);
            if (k > 0)
                put += size_t(k);
        }
        done += n;
        ::usleep(20000);
    }
    ::_exit(0);
}

enum Mode { NoLog, Raw, Text };

Result receive(const QByteArray &data, Mode mode, const QString &file, double paced)
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    w.OpenClick();
    if (mode != NoLog) {
        kivo::SessionLog::Options o;
        o.stamps = mode == Text;
        o.append = false;
        w.sessionLog()->start(file, o);
    }
    std::vector<double> ticks;
    double tickSum = 0;
    double ms = 0, cpu = 0;
    CompactMemo &text = *w.MemoTextIn;
    QEventLoop loop;
    const double cpu0 = bench::cpuSeconds(), t0 = bench::nowMs();
    bench::timeTicks(w, [&](double tickMs) {
        ticks.push_back(tickMs);
        tickSum += tickMs;
        if (text.line(text.lineCount() - 1).endsWith("END!")) {
            w.sessionLog()->log().drain(); // the file has it too
            ms = bench::nowMs() - t0;
            cpu = bench::cpuSeconds() - cpu0;
            loop.quit();
        }
    });
    const pid_t feeder = paced > 0 ? startPacedFeeder(pty.master(), data.constData(), size_t(data.size()), paced)
                                   : bench::startFeeder(pty.master(), data.constData(), size_t(data.size()));
    loop.exec();
    ::waitpid(feeder, nullptr, 0);
    w.CloseClick();
    QFile::remove(file);
    const double mb = double(data.size()) / 1e6;
    return { cpu / mb, mb / (ms / 1000), tickSum / mb, bench::median(ticks),
        *std::max_element(ticks.begin(), ticks.end()) };
}

} // namespace

void report(const std::string &title, const QByteArray &data, int runs, const QString &file, double paced)
{
    const char *names[] = { "no log", "raw log", "text log (time stamps)" };
    std::vector<double> cpu[3], mbps[3], perMb[3], tick[3], longest[3], ratio[3];
    for (int r = 0; r < runs; ++r) {
        Result res[3];
        for (int m = 0; m < 3; ++m)
            res[m] = receive(data, Mode(m), file, paced);
        for (int m = 0; m < 3; ++m) {
            cpu[m].push_back(res[m].cpuPerMb);
            mbps[m].push_back(res[m].mbps);
            perMb[m].push_back(res[m].tickMsPerMb);
            tick[m].push_back(res[m].medianTickMs);
            longest[m].push_back(res[m].longestTickMs);
            ratio[m].push_back(res[m].cpuPerMb / res[0].cpuPerMb);
        }
    }
    std::vector<std::vector<std::string>> rows { { "", "CPU ms per MB", "CPU vs no log", "MB/s", "tick ms per MB",
        "median tick ms", "longest tick ms" } };
    for (int m = 0; m < 3; ++m)
        rows.push_back({ names[m], bench::fmt(bench::median(cpu[m]) * 1000, 1), bench::fmt(bench::median(ratio[m]), 3),
            bench::fmt(bench::median(mbps[m]), 2), bench::fmt(bench::median(perMb[m]), 1),
            bench::fmt(bench::median(tick[m]), 3), bench::fmt(bench::median(longest[m]), 2) });
    bench::table(title + ", median of " + std::to_string(runs) + " runs, the three in turn in each; log file in "
            + QDir::currentPath().toStdString(),
        rows);
}

// Starts `opens` logs on path from within the event loop, a 1 ms timer
// beside them: the longest start() call, its median, and the longest gap
// between the timer's shots.
void openTimes(const std::string &name, const QString &path, int opens, std::vector<std::vector<std::string>> &rows)
{
    TForm1 w;
    std::vector<double> calls;
    double longestGap = 0;
    QElapsedTimer gap;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    int started = 0;
    QEventLoop loop;
    QTimer next;
    next.setInterval(20);
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (int(calls.size()) == opens) {
            loop.quit();
            return;
        }
        const double t0 = bench::nowMs();
        started += w.sessionLog()->start(path, {}) ? 1 : 0;
        calls.push_back(bench::nowMs() - t0);
        w.sessionLog()->stop();
    });
    gap.start();
    beat.start();
    next.start();
    loop.exec();
    rows.push_back(
        { name, std::to_string(started) + " of " + std::to_string(opens), bench::fmt(bench::median(calls), 3),
            bench::fmt(*std::max_element(calls.begin(), calls.end()), 3), bench::fmt(longestGap, 2) });
}

void reportOpens(int opens)
{
    QTemporaryDir dir;
    const QString lonely = dir.filePath("nobody.fifo");
    const QString stuck = dir.filePath("stuck.fifo");
    ::mkfifo(lonely.toLocal8Bit().constData(), 0600);
    ::mkfifo(stuck.toLocal8Bit().constData(), 0600);
    const int reader = ::open(stuck.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    std::vector<std::vector<std::string>> rows { { "", "started", "median start() ms", "longest start() ms",
        "longest gap of a 1 ms timer" } };
    openTimes("FIFO nobody reads", lonely, opens, rows);
    openTimes("FIFO whose reader never reads", stuck, opens, rows);
    openTimes("a new file", dir.filePath("new.log"), opens, rows);
    ::close(reader);
    bench::table("starting a log, " + std::to_string(opens) + " times each", rows);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 20);
    const int runs = int(bench::arg(argc, argv, "runs", 5));
    const double seconds = bench::arg(argc, argv, "seconds", 5);
    const int opens = int(bench::arg(argc, argv, "opens", 50));
    if (bench::arg(argc, argv, "opens-only", 0) != 0) {
        reportOpens(opens);
        return 0;
    }
    const QString file = QDir::current().filePath(QStringLiteral("bench_log.tmp"));
    report("session log at full speed: " + bench::fmt(mb, 0) + " MB of text, CR LF every 60 characters",
        makeText(size_t(mb * 1e6)), runs, file, 0);
    // 115200 baud, 8N1: 11520 bytes a second.
    report("session log at 115200 baud: " + bench::fmt(seconds, 0) + " s of the same text",
        makeText(size_t(11520 * seconds)), runs, file, 11520);
    reportOpens(opens);
    return 0;
}
