// The text form of a session log: the bytes as they went, in lines that each
// start with a time stamp. A line ends after LF, CR LF or CR (written as one
// LF); a CR LF split between two calls is still one line end. What the window
// sent stands in lines of its own, after "> ", with the same line ends; a
// change of direction ends the open line. Qt-free, so tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {

class LogText {
public:
    enum Direction { Received = 0, Sent = 1 };

    // Appends to out the text form of n bytes; stamp heads each line begun here.
    void add(Direction d, const uint8_t *p, size_t n, const std::string &stamp, std::string &out);
    // A line of its own that is no data ("-- Verbindung verloren").
    void note(const std::string &text, const std::string &stamp, std::string &out);
    // Ends an open line, as at the end of a log.
    void finish(std::string &out);

private:
    bool open_ = false;
    Direction dir_ = Received;
    bool afterCr_[2] = { false, false };
};

} // namespace kivo
