// Key to wire, and the monitor commands' pauses on the wire: timed at the
// far end of the port the window has open.
#pragma once

#include "BenchUtil.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QKeyEvent>
#include <functional>
#include <thread>

namespace bench {

// When the next byte arrives at fd, blocking.
inline double readOne(int fd)
{
    char c;
    for (;;) {
        if (::read(fd, &c, 1) == 1)
            return nowMs();
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, 100);
    }
}

// When each of the n bytes that act sends arrives at fd.
inline std::vector<double> arrivals(int fd, size_t n, const std::function<void()> &act)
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

// Letters typed into the text entry view one key event at a time, each
// timed until its byte is at the far end; prints the table.
inline void keyLatency(TForm1 &w, int farEnd, int keys, const std::string &title)
{
    std::vector<double> lat;
    for (int i = 0; i < keys; ++i) {
        if (i % 200 == 0)
            w.MemoTextOut->clear();
        const QChar c('a' + i % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
        const double t = nowMs();
        QApplication::sendEvent(w.MemoTextOut, &press);
        lat.push_back(readOne(farEnd) - t);
    }
    table(title + ", " + std::to_string(keys) + " keys",
        { { "median ms", "99th percentile ms", "max ms" },
            { fmt(median(lat), 3), fmt(percentile(lat, 99), 3), fmt(*std::max_element(lat.begin(), lat.end()), 3) } });
}

// RESET and Disassembliere: the gaps between their bytes at the far end
// against the pauses they ask for; prints the table.
inline void commandGaps(TForm1 &w, int farEnd, const std::string &title)
{
    std::vector<std::vector<std::string>> rows { { "command", "gap", "nominal ms", "measured ms", "over by ms" } };
    auto gaps = [&](const std::string &name, const std::vector<double> &at, const std::vector<double> &nominal) {
        for (size_t i = 1; i < at.size(); ++i)
            rows.push_back({ name, std::to_string(i) + "-" + std::to_string(i + 1), fmt(nominal[i - 1], 0),
                fmt(at[i] - at[i - 1], 2), fmt(at[i] - at[i - 1] - nominal[i - 1], 2) });
    };
    gaps("RESET", arrivals(farEnd, 3, [&] { w.Button3Click(); }), { 20, 200 });
    gaps("Disassembliere", arrivals(farEnd, 8, [&] { w.Button4Click(); }), std::vector<double>(7, 40));
    table(title, rows);
}

} // namespace bench
