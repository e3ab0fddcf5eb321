// A network port through ser2net on 127.0.0.1, in front of a pseudo-terminal:
// what receiving costs (against the same pty opened locally, in the same
// run), key to byte at the far end, and the monitor commands' gaps there.
#include "NetServers.h"
#include "PtyPair.h"
#include "BenchUtil.h"
#include "KIVO_trm5.h"
#include "TickTimer.h"

#include <QApplication>
#include <QKeyEvent>
#include <thread>

namespace {

using bench::makeText;

struct Result {
    double mbps = 0, cpuPerMb = 0, serverCpuPerMb = 0;
};

// The window takes data in from COM2 as set; the feeder writes into pty.
Result receive(PtyPair &pty, const QByteArray &data, qint64 serverPid)
{
    TForm1 w;
    w.show();
    w.OpenClick();
    double ms = 0, cpu = 0, server = 0;
    CompactMemo &text = *w.MemoTextIn;
    QEventLoop loop;
    const double cpu0 = bench::cpuSeconds(), t0 = bench::nowMs();
    const double server0 = serverPid ? bench::cpuSecondsOf(pid_t(serverPid)) : 0;
    bench::timeTicks(w, [&](double) {
        if (text.line(text.lineCount() - 1).endsWith("END!")) {
            ms = bench::nowMs() - t0;
            cpu = bench::cpuSeconds() - cpu0;
            server = serverPid ? bench::cpuSecondsOf(pid_t(serverPid)) - server0 : 0;
            loop.quit();
        }
    });
    const pid_t feeder = bench::startFeeder(pty.master(), data.constData(), size_t(data.size()));
    loop.exec();
    ::waitpid(feeder, nullptr, 0);
    w.CloseClick();
    const double mb = double(data.size()) / 1e6;
    return { mb / (ms / 1000), cpu / mb, server / mb };
}

double readOne(int fd)
{
    char c;
    for (;;) {
        if (::read(fd, &c, 1) == 1)
            return bench::nowMs();
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, 100);
    }
}

std::vector<double> arrivals(int fd, size_t n, const std::function<void()> &act)
{
    std::vector<double> at;
    std::thread reader([&] {
        for (size_t i = 0; i < n; ++i)
            at.push_back(readOne(fd));
    });
    act();
    reader.join();
    return at;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double mb = bench::arg(argc, argv, "mb", 20);
    const int runs = int(bench::arg(argc, argv, "runs", 3));
    const int keys = int(bench::arg(argc, argv, "keys", 1000));
    const QByteArray data = makeText(size_t(mb * 1e6));

    std::vector<double> netMbps, netCpu, serverCpu, localMbps, localCpu, ratio;
    for (int r = 0; r < runs; ++r) {
        PtyPair local;
        qputenv("KIVOCOM_COM2", local.slave().toLocal8Bit());
        const Result l = receive(local, data, 0);
        PtyPair far;
        net::Ser2net server(far.slave());
        if (!server.start()) {
            std::fprintf(stderr, "ser2net does not start\n");
            return 1;
        }
        qputenv("KIVOCOM_COM2", server.url());
        const Result n = receive(far, data, server.pid());
        netMbps.push_back(n.mbps);
        netCpu.push_back(n.cpuPerMb);
        serverCpu.push_back(n.serverCpuPerMb);
        localMbps.push_back(l.mbps);
        localCpu.push_back(l.cpuPerMb);
        ratio.push_back(n.mbps / l.mbps);
    }
    bench::table("network receive: " + bench::fmt(mb, 0) + " MB of text through ser2net (RFC 2217) on 127.0.0.1, "
            + "median of " + std::to_string(runs) + " runs",
        { { "", "MB/s", "CPU s per MB (terminal)", "CPU s per MB (ser2net)", "MB/s vs local pty" },
            { "rfc2217://127.0.0.1", bench::fmt(bench::median(netMbps), 1), bench::fmt(bench::median(netCpu), 4),
                bench::fmt(bench::median(serverCpu), 4), bench::fmt(bench::median(ratio), 3) },
            { "the same pty, local", bench::fmt(bench::median(localMbps), 1), bench::fmt(bench::median(localCpu), 4),
                "-", "1" } });

    PtyPair far;
    net::Ser2net server(far.slave());
    if (!server.start())
        return 1;
    qputenv("KIVOCOM_COM2", server.url());
    TForm1 w;
    w.show();
    w.OpenClick();
    QCoreApplication::processEvents();
    std::vector<double> lat;
    for (int i = 0; i < keys; ++i) {
        if (i % 200 == 0)
            w.MemoTextOut->clear();
        const QChar c('a' + i % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
        const double t = bench::nowMs();
        QApplication::sendEvent(w.MemoTextOut, &press);
        lat.push_back(readOne(far.master()) - t);
    }
    bench::table("network keys: key event to byte at the far pty through ser2net, " + std::to_string(keys) + " keys",
        { { "median ms", "99th percentile ms", "max ms" },
            { bench::fmt(bench::median(lat), 3), bench::fmt(bench::percentile(lat, 99), 3),
                bench::fmt(*std::max_element(lat.begin(), lat.end()), 3) } });

    std::vector<std::vector<std::string>> rows { { "command", "gap", "nominal ms", "measured ms", "over by ms" } };
    auto gaps = [&](const std::string &name, const std::vector<double> &at, const std::vector<double> &nominal) {
        for (size_t i = 1; i < at.size(); ++i)
            rows.push_back({ name, std::to_string(i) + "-" + std::to_string(i + 1), bench::fmt(nominal[i - 1], 0),
                bench::fmt(at[i] - at[i - 1], 2), bench::fmt(at[i] - at[i - 1] - nominal[i - 1], 2) });
    };
    gaps("RESET", arrivals(far.master(), 3, [&] { w.Button3Click(); }), { 20, 200 });
    gaps("Disassembliere", arrivals(far.master(), 8, [&] { w.Button4Click(); }), std::vector<double>(7, 40));
    bench::table("network monitor commands: gaps between bytes at the far pty through ser2net", rows);
    w.CloseClick();
    return 0;
}
