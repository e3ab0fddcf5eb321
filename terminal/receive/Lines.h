// The line operations of every text view of the window, entry and receive
// views alike, and of the stores under the receive views. One rule for all:
// lines are numbered from 0 and counted between line breaks (never display
// rows); a read gives at most kReadCap characters of a line, and empty text
// for a missing one; a replace writes only what comes before a zero
// character and does nothing for a missing line; an empty view has one empty
// line 0; setting the empty text empties the view.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

constexpr int kReadCap = 4096;

// What a replace writes of s: the part before its first zero.
inline std::string_view beforeZero(std::string_view s)
{
    const size_t zero = s.find('\0');
    return zero == std::string_view::npos ? s : s.substr(0, zero);
}

// Text is the view's own text type, Arg how it is handed in.
template <typename Text, typename Arg = const Text &> class Lines {
public:
    virtual ~Lines() = default;

    virtual int lineCount() const = 0;
    bool has(int i) const { return i >= 0 && i < lineCount(); }
    virtual Text line(int i) const = 0;
    virtual void replaceLine(int i, Arg text) = 0;
    // A line break after the last line: a new empty line at the end.
    virtual void appendLine() = 0;
    virtual void setAll(Arg text) = 0;

protected:
    Lines() = default;
    Lines(const Lines &) = default;
    Lines &operator=(const Lines &) = default;
};

// The stores' lines: bytes of the line's 8-bit code page.
using ByteLines = Lines<std::string, std::string_view>;

// Room for `more` entries past the size, grown by doubling so that
// reserving before each batch stays cheap.
template <typename T> void roomFor(std::vector<T> &v, size_t more)
{
    if (v.capacity() - v.size() < more)
        v.reserve(std::max(v.size() + more, v.capacity() * 2));
}
// The same for any array with size, capacity and reserve.
template <typename A> void roomFor(A &a, size_t more)
{
    if (a.capacity() - a.size() < more)
        a.reserve(a.size() + more);
}

// A map by line number after lines 0..n-1 went: their entries go, the others
// move down by n, each in its own node (no copies, no allocation).
template <typename Map> void dropLinesBelow(Map &m, int n)
{
    m.erase(m.begin(), m.lower_bound(n));
    for (auto it = m.begin(); it != m.end();) {
        // The key moved down stays below every key still to move.
        const auto next = std::next(it);
        auto node = m.extract(it);
        node.key() -= n;
        m.insert(next, std::move(node));
        it = next;
    }
}

} // namespace kivo
