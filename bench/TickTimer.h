// The window's side of the benchmarks: its own poll handler run on each
// tick and timed, and what its decimal view holds.
#pragma once

#include "BenchUtil.h"
#include "KIVO_trm5.h"

#include <functional>

namespace bench {

inline void timeTicks(TForm1 &w, std::function<void(double tickMs)> after)
{
    QObject::disconnect(w.Timer1, &QTimer::timeout, &w, &TForm1::Timer1Timer);
    QObject::connect(w.Timer1, &QTimer::timeout, &w, [&w, after] {
        const double t = nowMs();
        w.Timer1Timer();
        after(nowMs() - t);
    });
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
