// How received bytes land in the two receive views, worked on a copy of the
// lines they can touch so that a whole tick writes each view once.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

constexpr int kTextLineMax = 64; // a text line is closed once it is longer
constexpr int kBinLineMax = 80; // likewise a decimal line

// Lines base.. to the end of a view, as bytes. Lines before base are never
// touched: the current line only moves down.
struct Tail {
    int base = 0;
    std::vector<std::string> lines;
    std::vector<char> raw; // loaded from the view: may still exceed the read cap or hold a zero
    int firstChanged = INT_MAX;

    bool has(int i) const { return i >= base && i - base < static_cast<int>(lines.size()); }
    int last() const { return base + static_cast<int>(lines.size()) - 1; }
    // The caller sets base first, then loads the lines base.. of the view.
    void load(std::string line)
    {
        lines.push_back(std::move(line));
        raw.push_back(1);
    }
    void append()
    {
        lines.emplace_back();
        lines.back().reserve(96); // a closed line holds at most 84: one allocation, not three
        raw.push_back(0);
        mark(last());
    }
    void mark(int i)
    {
        if (i < firstChanged)
            firstChanged = i;
    }
    bool changed() const { return firstChanged != INT_MAX; }
};

// Per byte: every byte but LF is added to line textLine when it exists (a
// zero adds nothing), CR then opens a new line, and so does a line grown past
// kTextLineMax.
void applyText(Tail &t, int &textLine, const uint8_t *p, size_t n);
// Per byte: its decimal value and a blank go to line binLine; a line grown
// past kBinLineMax is followed by a new last line, which becomes binLine.
void applyBin(Tail &t, int &binLine, const uint8_t *p, size_t n);

} // namespace kivo
