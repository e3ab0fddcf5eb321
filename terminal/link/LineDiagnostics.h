// The driver's counters of the open port, worded for the tooltips of the
// input-line indicators and of the status line.
#pragma once

#include "KIVOCOMdec.h"

#include <QString>
#include <cstdint>

namespace kivo {

// What the library counted since Open, as COMCOUNTERS hands it out.
struct LineCounts {
    enum Kind { NoPort, NotKept, Kept };
    static constexpr int kSize = KIVOCOM_COUNTERS;

    Kind kind = NoPort;
    uint32_t cts = 0, dsr = 0, ri = 0, dcd = 0; // changes
    uint32_t rx = 0, tx = 0; // bytes
    uint32_t frame = 0, parity = 0, overrun = 0, bufOverrun = 0, brk = 0;

    // result: what COMCOUNTERS returned; counts: the kSize values it filled.
    static LineCounts fromLibrary(int32_t result, const uint32_t *counts);
};

enum class InputLine { Cts, Dsr, Ri, Dcd };

// Fed once a poll. Keeps the previous counts, so it can tell when framing or
// parity errors are growing.
class LineDiagnostics {
public:
    // How long the hint stays after errors last grew, in polls (5 s at 200 ms).
    static constexpr int kHintPolls = 25;

    void update(const LineCounts &now);
    bool errorsGrowing() const { return hintPolls_ > 0; }

    // The line's state as its indicator shows it, and how often it changed.
    QString lineTip(InputLine line, bool on) const;
    // reason: the port's own line; the counts follow it.
    QString successTip(const QString &reason) const;

private:
    LineCounts now_;
    int hintPolls_ = 0;
};

} // namespace kivo
