#include "receive/RowLayout.h"

#include <algorithm>

namespace kivo {

template <typename OnBreak> void RowLayout::eachBreak(std::string_view line, uint32_t room, OnBreak onBreak) const
{
    uint32_t x = 0; // the row so far
    uint32_t word = 0; // of that, what follows its last blank
    size_t afterBlank = 0; // where the row's last blank ends; 0: none yet
    for (size_t k = 0; k < line.size(); ++k) {
        const uint32_t w = advance_[static_cast<uint8_t>(line[k])];
        if (line[k] == ' ') {
            x += w;
            word = 0;
            afterBlank = k + 1;
            continue;
        }
        if (x + w > room && x > 0) {
            if (afterBlank > 0 && word > 0) {
                onBreak(afterBlank); // the word goes down whole
                x = word;
            }
            if (x + w > room && x > 0) { // too long for any row
                onBreak(k);
                x = 0;
                word = 0;
            }
            afterBlank = 0;
        }
        x += w;
        word += w;
    }
}

void RowLayout::setAdvances(const std::array<uint32_t, 256> &advance)
{
    advance_ = advance;
    widest_ = *std::max_element(advance_.begin(), advance_.end());
}

// A line that fits even if each character were the widest is one row; most
// received lines are, and they need no walk.
bool RowLayout::fits(std::string_view line, uint32_t room) const
{
    return uint64_t(line.size()) * widest_ <= room;
}

std::vector<size_t> RowLayout::breaks(std::string_view line, uint32_t room) const
{
    std::vector<size_t> at { 0 };
    if (!fits(line, room))
        eachBreak(line, room, [&](size_t k) { at.push_back(k); });
    return at;
}

int RowLayout::rows(std::string_view line, uint32_t room) const
{
    if (fits(line, room))
        return 1;
    int n = 1;
    eachBreak(line, room, [&](size_t) { ++n; });
    return n;
}

size_t RowLayout::rowOf(const std::vector<size_t> &breaks, size_t col)
{
    return static_cast<size_t>(std::upper_bound(breaks.begin(), breaks.end(), col) - breaks.begin()) - 1;
}

} // namespace kivo
