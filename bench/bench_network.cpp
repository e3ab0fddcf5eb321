// A network port through ser2net on 127.0.0.1, in front of a pseudo-terminal:
// what receiving costs (against the same pty opened locally, in the same
// run), key to byte at the far end, and the monitor commands' gaps there.
#include "BenchUtil.h"
#include "KeyTiming.h"
#include "TickTimer.h"
#include "support/NetServers.h"
#include "support/PtyPair.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <kivocom/kivocom.h>

namespace {

using bench::makeText;

struct Result {
    double mbps = 0, cpuPerMb = 0, serverCpuPerMb = 0;
};

// A server is connected to after Open returned: the event loop runs until it is there.
void untilConnected()
{
    while (COMSTATE() == KIVOCOM_CONNECTING)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The window takes data in from COM2 as set; the feeder writes into pty.
Result receive(PtyPair &pty, const QByteArray &data, qint64 serverPid)
{
    TForm1 w;
    w.show();
    w.OpenClick();
    untilConnected();
    const double server0 = serverPid ? bench::cpuSecondsOf(pid_t(serverPid)) : 0;
    double server = 0;
    const bench::Taken t = bench::takeAll(w, pty.master(), data, false,
        [&] { server = serverPid ? bench::cpuSecondsOf(pid_t(serverPid)) - server0 : 0; });
    w.CloseClick();
    const double mb = double(data.size()) / 1e6;
    return { mb / (t.ms / 1000), t.cpu / mb, server / mb };
}

// A server that accepts and never speaks: a socket that listens on
// 127.0.0.1 and never takes a connection (the system completes the connect).
struct SilentServer {
    SilentServer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    int fd = -1;
    quint16 port = 0;
};

struct ConnectHold {
    double openMs = 0, longestMs = 0, closeMs = 0, untilFailedMs = 0;
};

// Open on a silent server: how long the click takes, the longest the event
// loop is held until the connect fails (or, with closeAfterMs, until Close
// is clicked then) and how long that Close takes.
ConnectHold connectToSilence(int closeAfterMs)
{
    SilentServer server;
    qputenv("KIVOCOM_COM2", "rfc2217://127.0.0.1:" + QByteArray::number(server.port));
    TForm1 w;
    w.show();
    QElapsedTimer t;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    qint64 last = 0, longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, t.nsecsElapsed() - last);
        last = t.nsecsElapsed();
    });
    ConnectHold h;
    t.start();
    w.OpenClick();
    h.openMs = double(t.nsecsElapsed()) / 1e6;
    last = t.nsecsElapsed();
    tick.start(1);
    while (COMSTATE() == KIVOCOM_CONNECTING && (closeAfterMs == 0 || t.elapsed() < closeAfterMs))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    h.untilFailedMs = double(t.nsecsElapsed()) / 1e6;
    tick.stop();
    h.longestMs = double(std::max(longest, t.nsecsElapsed() - last)) / 1e6;
    QElapsedTimer c;
    c.start();
    w.CloseClick();
    h.closeMs = double(c.nsecsElapsed()) / 1e6;
    return h;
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

    std::vector<std::vector<std::string>> holds { { "", "Open click ms", "longest hold ms", "connect ms",
        "Close click ms" } };
    for (const auto &[what, closeAfter] : { std::pair<const char *, int> { "until it fails (3 s)", 0 },
             std::pair<const char *, int> { "Close after 500 ms", 500 } }) {
        std::vector<double> open, longest, until, close;
        for (int r = 0; r < runs; ++r) {
            const ConnectHold h = connectToSilence(closeAfter);
            open.push_back(h.openMs);
            longest.push_back(h.longestMs);
            until.push_back(h.untilFailedMs);
            close.push_back(h.closeMs);
        }
        holds.push_back({ what, bench::fmt(*std::max_element(open.begin(), open.end()), 2),
            bench::fmt(*std::max_element(longest.begin(), longest.end()), 2), bench::fmt(bench::median(until), 0),
            bench::fmt(*std::max_element(close.begin(), close.end()), 2) });
    }
    bench::table("network connect to a server that accepts and stays silent: the window's event loop, worst of "
            + std::to_string(runs) + " runs",
        holds);

    PtyPair far;
    net::Ser2net server(far.slave());
    if (!server.start())
        return 1;
    qputenv("KIVOCOM_COM2", server.url());
    TForm1 w;
    w.show();
    w.OpenClick();
    untilConnected();
    QCoreApplication::processEvents();
    bench::keyLatency(w, far.master(), keys, "network keys: key event to byte at the far pty through ser2net");
    bench::commandGaps(w, far.master(), "network monitor commands: gaps between bytes at the far pty through ser2net");
    w.CloseClick();
    return 0;
}
