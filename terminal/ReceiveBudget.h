// How much the two receive views may hold together. A board that talks
// without pause would otherwise fill the memory: beyond the budget the
// oldest lines of both views go, and where memory runs out anyway the tick
// takes no more bytes (they wait in the library's bounded queue and, behind
// it, in the line's flow control) until there is room again.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

class CompactMemo;
class DecimalMemo;

namespace kivo {

class ReceiveBudget {
public:
    static constexpr uint64_t kCeiling = uint64_t(2) << 30;

    // A quarter of the physical memory, or of the address-space limit where
    // one is set (the smaller), at most kCeiling; 0 stands for not known.
    static uint64_t fromLimits(uint64_t physical, uint64_t addressSpace);

    ReceiveBudget();
    uint64_t budget() const { return fixed_ ? fixed_ : budget_; }
    // For tests: a budget of their own, kept across Open.
    void setBudget(uint64_t bytes) { fixed_ = bytes; }

    // At Open: the limits read again, nothing dropped or refused yet.
    void restart();
    // Before the tick takes a piece of n bytes. False, and nothing is to be
    // taken, when the memory for it cannot be had.
    bool reserve(CompactMemo &text, DecimalMemo &bin, size_t n);
    // Taking a piece failed for want of memory after all.
    void failed() { short_ = true; }
    // After a piece: beyond the budget, the oldest lines of both views go
    // (about an eighth of it, so that this is rare), never the current line
    // of either; textLine and binLine move down with their lines.
    void keep(CompactMemo &text, int &textLine, DecimalMemo &bin, int &binLine);

    uint64_t linesDropped() const { return dropped_; }
    bool shortOfMemory() const { return short_; }
    // Lines for the tooltip of the status; empty while there is nothing to say.
    QString tip() const;

private:
    uint64_t budget_ = kCeiling;
    uint64_t fixed_ = 0;
    uint64_t dropped_ = 0; // lines of the text view since Open
    bool short_ = false;
};

} // namespace kivo
