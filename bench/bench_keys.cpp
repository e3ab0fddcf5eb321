// Key to wire: from a key event on the text entry view to the byte at the far
// end of a pseudo-terminal; and the monitor commands' pauses on the line.
#include "PtyPair.h"
#include "BenchUtil.h"
#include "KIVO_trm5.h"

#include <QApplication>
#include <QKeyEvent>
#include <thread>

namespace {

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
    const int keys = int(bench::arg(argc, argv, "keys", 1000));
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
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
        lat.push_back(readOne(pty.master()) - t);
    }
    bench::table("keys: key event to byte at the far end, " + std::to_string(keys) + " keys",
        { { "median ms", "99th percentile ms", "max ms" },
            { bench::fmt(bench::median(lat), 3), bench::fmt(bench::percentile(lat, 99), 3),
                bench::fmt(*std::max_element(lat.begin(), lat.end()), 3) } });

    std::vector<std::vector<std::string>> rows { { "command", "gap", "nominal ms", "measured ms", "over by ms" } };
    auto gaps = [&](const std::string &name, const std::vector<double> &at, const std::vector<double> &nominal) {
        for (size_t i = 1; i < at.size(); ++i)
            rows.push_back({ name, std::to_string(i) + "-" + std::to_string(i + 1), bench::fmt(nominal[i - 1], 0),
                bench::fmt(at[i] - at[i - 1], 2), bench::fmt(at[i] - at[i - 1] - nominal[i - 1], 2) });
    };
    gaps("RESET", arrivals(pty.master(), 3, [&] { w.Button3Click(); }), { 20, 200 });
    gaps("Disassembliere", arrivals(pty.master(), 8, [&] { w.Button4Click(); }), std::vector<double>(7, 40));
    bench::table("monitor commands: gaps between bytes at the far end", rows);
    w.CloseClick();
    return 0;
}
