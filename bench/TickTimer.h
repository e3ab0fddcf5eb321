// The window's side of the benchmarks: its own poll handler run on each
// tick and timed, and what its decimal view holds.
#pragma once

#include "BenchUtil.h"
#include "window/KIVO_trm5.h"

#include <QEventLoop>
#include <algorithm>
#include <functional>
#include <sys/wait.h>

namespace bench {

inline void timeTicks(TForm1 &w, const std::function<void(double tickMs)> &after)
{
    QObject::disconnect(w.Timer1, &QTimer::timeout, &w, &TForm1::Timer1Timer);
    QObject::connect(w.Timer1, &QTimer::timeout, &w, [&w, after] {
        const double t = nowMs();
        w.Timer1Timer();
        after(nowMs() - t);
    });
}

// Data written into farEnd by a feeder process, taken in by the window
// (open on the port's other end) with its real poll: the time and this
// process's CPU from the feeder's start until the text view's last line ends
// in "END!" (and, with bothViews, the decimal view's in its values), and the
// longest tick. atEnd runs at that moment, for figures of other processes.
struct Taken {
    double ms = 0, cpu = 0, longestTickMs = 0;
};
inline Taken takeAll(
    TForm1 &w, int farEnd, const QByteArray &data, bool bothViews, const std::function<void()> &atEnd = {})
{
    Taken r;
    QEventLoop loop;
    const double cpu0 = cpuSeconds(), t0 = nowMs();
    timeTicks(w, [&](double tickMs) {
        r.longestTickMs = std::max(r.longestTickMs, tickMs);
        const CompactMemo &text = *w.MemoTextIn;
        bool done = text.line(text.lineCount() - 1).endsWith("END!");
        if (done && bothViews) {
            // A decimal line holds 27 values, so "END!" may be split over the
            // last two lines, or be followed by an empty one.
            const DecimalMemo &bin = *w.MemoBinIn;
            const int n = bin.lineCount();
            done = ((n > 1 ? bin.line(n - 2) : QString()) + bin.line(n - 1)).endsWith("69 78 68 33 ");
        }
        if (done && r.ms == 0) {
            r.ms = nowMs() - t0;
            r.cpu = cpuSeconds() - cpu0;
            if (atEnd)
                atEnd();
            loop.quit();
        }
    });
    const pid_t feeder = startFeeder(farEnd, data.constData(), size_t(data.size()));
    loop.exec();
    ::waitpid(feeder, nullptr, 0);
    return r;
}

// Values in the decimal view: one blank each.
inline long long entries(const DecimalMemo &m)
{
    long long n = 0;
    for (int i = 0; i < m.lineCount(); ++i)
        for (char c : m.store().line(i))
            n += c == ' ';
    return n;
}

} // namespace bench
