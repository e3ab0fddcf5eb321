// Runs the window's own poll handler on each tick and reports how long it took.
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

} // namespace bench
