// The receive views on plain lines, for tests and the fuzz target to hold
// the real stores and rules against. The limits are written out here, not
// taken from the code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The model is the yardstick, not what is fuzzed: its per-byte steps carry
// no coverage or sanitizer checks of their own, so that a fuzz run's time
// goes to the stores and rules it is held against.
#if defined(__clang__)
#define MODEL_UNCHECKED __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define MODEL_UNCHECKED
#endif

namespace model {

constexpr size_t kReadCap = 4096; // a read gives at most this many characters
constexpr size_t kTextWidth = 64; // a text line longer than this is closed
constexpr size_t kDecimalWidth = 80; // likewise a decimal line

// Lines by the line operations as written: a read gives at most kReadCap
// characters, a replace writes what comes before a zero (a line break in it
// makes new lines) and does nothing for a missing line.
struct Lines {
    std::vector<std::string> lines { std::string() };

    MODEL_UNCHECKED int count() const { return int(lines.size()); }
    MODEL_UNCHECKED bool has(int i) const { return i >= 0 && i < count(); }
    std::string read(int i) const { return has(i) ? lines[size_t(i)].substr(0, kReadCap) : std::string(); }
    // As read, without the copy.
    std::string_view view(int i) const
    {
        return has(i) ? std::string_view(lines[size_t(i)]).substr(0, kReadCap) : std::string_view();
    }
    MODEL_UNCHECKED size_t readSize(int i) const { return has(i) ? std::min(lines[size_t(i)].size(), kReadCap) : 0; }
    void replace(int i, std::string_view s)
    {
        if (!has(i))
            return;
        std::vector<std::string> parts = split(s.substr(0, s.find('\0')));
        lines[size_t(i)] = std::move(parts[0]);
        lines.insert(
            lines.begin() + i + 1, std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    }
    // replace(i, read(i) + more) for a `more` without line breaks, in place:
    // the receive rules do this for every byte.
    MODEL_UNCHECKED void extend(int i, const char *more, size_t n)
    {
        if (!has(i))
            return;
        std::string &line = lines[size_t(i)];
        if (line.size() > kReadCap)
            line.resize(kReadCap);
        if (const size_t zero = line.find('\0'); zero != std::string::npos) {
            line.resize(zero);
            return;
        }
        const void *zero = std::memchr(more, 0, n);
        line.append(more, zero ? size_t(static_cast<const char *>(zero) - more) : n);
    }
    MODEL_UNCHECKED void append() { lines.emplace_back(); }
    void dropFront(int n) { lines.erase(lines.begin(), lines.begin() + std::clamp(n, 0, count() - 1)); }
    void setAll(std::string_view s) { lines = split(s); }
    std::string all() const
    {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i)
            (i ? out.append(1, '\n') : out).append(lines[i]);
        return out;
    }
    static std::vector<std::string> split(std::string_view s)
    {
        std::vector<std::string> out;
        for (;;) {
            const size_t end = s.find('\n');
            out.emplace_back(s.substr(0, end));
            if (end == std::string_view::npos)
                return out;
            s.remove_prefix(end + 1);
        }
    }
};

// The receive rules straight from their wording, one byte at a time: every
// byte's decimal value and a blank go to line binLine, and a decimal line
// grown past kDecimalWidth is followed by a new last line that becomes
// binLine; every byte but LF goes to line textLine (a zero adds nothing), CR
// then adds a line and moves textLine on, and so does a text line grown past
// kTextWidth. When line textLine is gone as a tick starts, the bytes go to
// the last line.
struct Receiver {
    Lines text, bin;
    int textLine = 0;
    int binLine = 0;

    MODEL_UNCHECKED void tick(const uint8_t *p, size_t n)
    {
        if (n == 0)
            return;
        if (!text.has(textLine))
            textLine = text.count() - 1;
        // Each line as it stands may hold a zero or run past the read cap,
        // until the first write settles it; nothing else touches the lines
        // within a tick.
        textSettled_ = binSettled_ = false;
        for (size_t k = 0; k < n; ++k)
            byte(p[k]);
    }
    void tick(const std::string &bytes) { tick(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()); }

private:
    // Lines::extend, with the settled line's shortcut: a plain append.
    MODEL_UNCHECKED static void write(Lines &l, int i, bool &settled, const char *more, size_t n)
    {
        if (settled) {
            l.lines[size_t(i)].append(more, n);
            return;
        }
        l.extend(i, more, n);
        settled = l.has(i);
    }
    MODEL_UNCHECKED void byte(uint8_t b)
    {
        char value[4];
        size_t len = 0;
        if (b >= 100)
            value[len++] = char('0' + b / 100);
        if (b >= 10)
            value[len++] = char('0' + b / 10 % 10);
        value[len++] = char('0' + b % 10);
        value[len++] = ' ';
        write(bin, binLine, binSettled_, value, len);
        if (bin.readSize(binLine) > kDecimalWidth) {
            bin.append();
            binLine = bin.count() - 1;
            binSettled_ = false;
        }
        const char c = char(b);
        if (b != 10)
            write(text, textLine, textSettled_, &c, b == 0 && textSettled_ ? 0 : 1);
        if (b == 13) {
            text.append();
            ++textLine;
            textSettled_ = false;
        }
        if (text.readSize(textLine) > kTextWidth) {
            text.append();
            ++textLine;
            textSettled_ = false;
        }
    }

    bool textSettled_ = false;
    bool binSettled_ = false;
};

} // namespace model
