// The text form of a session log: the bytes as they went, in lines that each
// start with a time stamp. A line ends after LF, CR LF or CR (written as one
// LF); a CR LF split between two calls is still one line end. What the window
// sent stands in lines of its own, after "> ", with the same line ends.
//
// Each direction keeps its own open line, so a board that echoes while a
// line is typed or sent gives one "> " line and one line of echo, not a
// line for each change of direction. A line is written when it ends, stamped
// when it began; a pause of more than kPauseMs ends it as well. Times are
// milliseconds on the caller's steady clock. Qt-free, so tests call it
// directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {

class LogText {
public:
    enum Direction { Received = 0, Sent = 1 };
    static constexpr double kPauseMs = 500;
    // An open line this long is written as it is, the rest on the next line.
    static constexpr size_t kMaxOpen = size_t(64) * 1024;

    // Appends to out the lines that end with these n bytes; stamp heads each
    // line begun here.
    void add(Direction d, const uint8_t *p, size_t n, double nowMs, const std::string &stamp, std::string &out);
    // Writes the open lines that have had no byte for more than kPauseMs.
    void idle(double nowMs, std::string &out);
    // A line of its own that is no data ("-- Verbindung verloren"), after the open lines.
    void note(const std::string &text, const std::string &stamp, std::string &out);
    // Writes the open lines, as at the end of a log.
    void finish(std::string &out);

private:
    struct Open {
        std::string text; // stamp and marker included
        bool open = false;
        bool afterCr = false;
        double lastMs = 0;
        uint64_t began = 0; // which line began first
    };
    void end(Open &l, std::string &out);
    std::array<Open, 2> line_;
    uint64_t lines_ = 0;
};

} // namespace kivo
