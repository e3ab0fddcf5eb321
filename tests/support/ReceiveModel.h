// The receive views on plain lines, for tests and the fuzz target to hold
// the real stores and rules against. The limits are written out here, not
// taken from the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

    int count() const;
    bool has(int i) const;
    std::string read(int i) const;
    // As read, without the copy.
    std::string_view view(int i) const;
    size_t readSize(int i) const;
    void replace(int i, std::string_view s);
    // replace(i, read(i) + more) for a `more` without line breaks, in place:
    // the receive rules do this for every byte.
    void extend(int i, const char *more, size_t n);
    void append();
    void dropFront(int n);
    void setAll(std::string_view s);
    std::string all() const;
    static std::vector<std::string> split(std::string_view s);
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

    void tick(const uint8_t *p, size_t n);
    void tick(const std::string &bytes);

private:
    static void write(Lines &l, int i, bool &settled, const char *more, size_t n);
    void byte(uint8_t b);

    bool textSettled_ = false;
    bool binSettled_ = false;
};

} // namespace model
