// The received bytes, kept once in the order they came. Both receive views'
// stores read their lines out of one of these by position; each says how far
// it still needs the bytes, and what neither needs goes.
#pragma once

#include "receive/ByteBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kivo {

class ReceivedBytes {
public:
    // Positions count every byte since the first, also the ones gone.
    uint64_t begin() const { return base_; }
    uint64_t end() const { return base_ + bytes_.size(); }
    size_t held() const { return bytes_.size(); }
    char at(uint64_t pos) const { return bytes_[static_cast<size_t>(pos - base_)]; }
    std::string_view view(uint64_t pos, size_t n) const
    {
        return std::string_view(bytes_.data() + static_cast<size_t>(pos - base_), n);
    }
    void append(const uint8_t *p, size_t n) { bytes_.append(reinterpret_cast<const char *>(p), n); }
    // Throws std::bad_alloc when the memory for n more is not there.
    void reserveFor(size_t n) { bytes_.reserve(bytes_.size() + n); }

    // A store that reads from here; it needs everything from end() on.
    int addReader()
    {
        lows_.push_back(end());
        return static_cast<int>(lows_.size()) - 1;
    }
    // Reader r needs nothing before pos any more.
    void release(int r, uint64_t pos)
    {
        lows_[static_cast<size_t>(r)] = pos;
        const uint64_t low = *std::min_element(lows_.begin(), lows_.end());
        if (low <= base_)
            return;
        bytes_.eraseFront(static_cast<size_t>(low - base_));
        base_ = low;
        if (bytes_.size() == 0)
            bytes_.shrink(); // gives the memory back, as after a Clear
    }

private:
    ByteBuffer bytes_;
    uint64_t base_ = 0;
    std::vector<uint64_t> lows_;
};

} // namespace kivo
