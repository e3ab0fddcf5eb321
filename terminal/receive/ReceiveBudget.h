// How much the two receive views may hold together. A board that talks
// without pause would otherwise fill the memory: beyond the budget the
// oldest lines of both views go, and where memory runs out anyway the tick
// takes no more bytes (they wait in the library's bounded queue and, behind
// it, in the line's flow control) until there is room again.
#pragma once

#include "receive/DecimalLines.h"
#include "receive/LineStore.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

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
    // The views: the text and the decimal receive view, each with its
    // store(), memoryHeld(), reserveFor(n) and dropFrontLines(n).
    //
    // Before the tick takes a piece of n bytes. False, and nothing is to be
    // taken, when the memory for it cannot be had.
    template <class Text, class Bin> bool reserve(Text &text, Bin &bin, size_t n);
    // Taking a piece failed for want of memory after all.
    void failed() { short_ = true; }
    // After a piece: beyond the budget, the oldest lines of both views go
    // (about an eighth of it, so that this is rare), never the current line
    // of either; textLine and binLine move down with their lines.
    template <class Text, class Bin> void keep(Text &text, int &textLine, Bin &bin, int &binLine);

    uint64_t linesDropped() const { return dropped_; }
    bool shortOfMemory() const { return short_; }
    // Lines for the tooltip of the status; empty while there is nothing to say.
    QString tip() const;

private:
    // How many lines of each store go for the held bytes to shrink by share.
    static int linesToDrop(const LineStore &t, int textLine, double share);
    static int linesToDrop(const DecimalLines &b, int binLine, double share);
    // The lines that hold received bytes before position cut.
    static int linesBefore(const DecimalLines &b, int binLine, uint64_t cut);

    uint64_t budget_ = kCeiling;
    uint64_t fixed_ = 0;
    uint64_t dropped_ = 0; // lines of the text view since Open
    bool short_ = false;
};

template <class Text, class Bin> bool ReceiveBudget::reserve(Text &text, Bin &bin, size_t n)
{
    try {
        text.reserveFor(n);
        bin.reserveFor(n);
    } catch (const std::bad_alloc &) {
        short_ = true;
        return false;
    }
    short_ = false;
    return true;
}

template <class Text, class Bin> void ReceiveBudget::keep(Text &text, int &textLine, Bin &bin, int &binLine)
{
    const uint64_t limit = budget();
    uint64_t held = text.memoryHeld() + bin.memoryHeld();
    if (held <= limit)
        return;
    const uint64_t target = limit - limit / 8;
    // The text view gives up a share of what it holds, the decimal view the
    // lines of the same received bytes; a second round when the lines were
    // not alike.
    for (int round = 0; round < 8 && held > target; ++round) {
        const double share = double(held - target) / double(held);
        const int textGo = linesToDrop(text.store(), textLine, share);
        const int binGo = textGo > 0 ? linesBefore(bin.store(), binLine, text.store().receivedFrom(textGo))
                                     : linesToDrop(bin.store(), binLine, share);
        if (textGo <= 0 && binGo <= 0)
            break; // what is left is the current lines
        if (textGo > 0) {
            text.dropFrontLines(textGo);
            textLine -= textGo;
            dropped_ += uint64_t(textGo);
        }
        if (binGo > 0) {
            bin.dropFrontLines(binGo);
            binLine -= binGo;
        }
        held = text.memoryHeld() + bin.memoryHeld();
    }
}

} // namespace kivo
