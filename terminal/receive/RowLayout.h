// Where a line breaks into rows when a view wraps at its right edge, worked
// out from the width of each character code alone (no widget, no font).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kivo {

// A row ends after the last blank that fits, as a text view wraps; blanks at
// its end hang past the edge. Only a word longer than a row is broken, where
// the row is full. Widths are in 1/256 pixel, each rounded up: integer sums
// are quick, and a row never holds more than its width as drawn.
class RowLayout {
public:
    // How wide each code is drawn.
    void setAdvances(const std::array<uint32_t, 256> &advance);
    // Where the rows of line start, as offsets within it: 0 first, then one
    // for each break, in a row of width `room`.
    std::vector<size_t> breaks(std::string_view line, uint32_t room) const;
    int rows(std::string_view line, uint32_t room) const;
    // Which row holds column col of a line that breaks at `breaks`.
    static size_t rowOf(const std::vector<size_t> &breaks, size_t col);

private:
    template <typename OnBreak> void eachBreak(std::string_view line, uint32_t room, OnBreak onBreak) const;
    bool fits(std::string_view line, uint32_t room) const;

    std::array<uint32_t, 256> advance_ {};
    uint32_t widest_ = 0;
};

} // namespace kivo
