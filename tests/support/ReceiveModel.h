// The receive views on plain lines, for tests and the fuzz target to hold
// the real stores and rules against. The limits are written out here, not
// taken from the code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace model {

constexpr size_t kReadCap = 4096; // a read gives at most this many characters
constexpr size_t kTextWidth = 64; // a text line longer than this is closed
constexpr size_t kDecimalWidth = 80; // likewise a decimal line

// Lines by the line operations as written: a read gives at most kReadCap
// characters, a replace writes what comes before a zero (a line break in it
// makes new lines) and does nothing for a missing line.
struct Lines {
    std::vector<std::string> lines { std::string() };

    int count() const { return int(lines.size()); }
    bool has(int i) const { return i >= 0 && i < count(); }
    std::string read(int i) const { return has(i) ? lines[size_t(i)].substr(0, kReadCap) : std::string(); }
    size_t readSize(int i) const { return has(i) ? std::min(lines[size_t(i)].size(), kReadCap) : 0; }
    void replace(int i, const std::string &s)
    {
        if (!has(i))
            return;
        std::vector<std::string> parts = split(s.substr(0, s.find('\0')));
        lines[size_t(i)] = std::move(parts[0]);
        lines.insert(lines.begin() + i + 1, std::make_move_iterator(parts.begin() + 1),
            std::make_move_iterator(parts.end()));
    }
    // replace(i, read(i) + more) for a `more` without line breaks, in place:
    // the receive rules do this for every byte.
    void extend(int i, const char *more, size_t n)
    {
        if (!has(i))
            return;
        std::string &line = lines[size_t(i)];
        if (line.size() > kReadCap)
            line.resize(kReadCap);
        if (const void *zero = std::memchr(line.data(), 0, line.size())) {
            line.resize(size_t(static_cast<const char *>(zero) - line.data()));
            return;
        }
        const void *zero = std::memchr(more, 0, n);
        line.append(more, zero ? size_t(static_cast<const char *>(zero) - more) : n);
    }
    void append() { lines.emplace_back(); }
    void dropFront(int n) { lines.erase(lines.begin(), lines.begin() + std::clamp(n, 0, count() - 1)); }
    void setAll(const std::string &s) { lines = split(s); }
    std::string all() const
    {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i)
            (i ? out.append(1, '\n') : out).append(lines[i]);
        return out;
    }
    static std::vector<std::string> split(const std::string &s)
    {
        std::vector<std::string> out { std::string() };
        for (char c : s)
            if (c == '\n')
                out.emplace_back();
            else
                out.back().push_back(c);
        return out;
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

    void tick(const uint8_t *p, size_t n)
    {
        if (n == 0)
            return;
        if (!text.has(textLine))
            textLine = text.count() - 1;
        for (size_t k = 0; k < n; ++k)
            byte(p[k]);
    }
    void tick(const std::string &bytes) { tick(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()); }

private:
    void byte(uint8_t b)
    {
        char value[4];
        size_t len = 0;
        if (b >= 100)
            value[len++] = char('0' + b / 100);
        if (b >= 10)
            value[len++] = char('0' + b / 10 % 10);
        value[len++] = char('0' + b % 10);
        value[len++] = ' ';
        bin.extend(binLine, value, len);
        if (bin.readSize(binLine) > kDecimalWidth) {
            bin.append();
            binLine = bin.count() - 1;
        }
        const char c = char(b);
        if (b != 10)
            text.extend(textLine, &c, 1);
        if (b == 13) {
            text.append();
            ++textLine;
        }
        if (text.readSize(textLine) > kTextWidth) {
            text.append();
            ++textLine;
        }
    }
};

} // namespace model
