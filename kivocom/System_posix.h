// What System_posix.cpp asks of the file of its system (System_linux.cpp or
// System_unix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <termios.h>

namespace kivocom::posix {

// When the node last changed, as finely as the system keeps it.
uint64_t changeStamp(const struct stat &s);

// A speed code of termios and the rate it stands for.
struct Speed {
    speed_t code;
    int32_t baud;
};
// The speeds beyond POSIX's list that this system names; count says how many.
const Speed *moreSpeeds(size_t &count);

} // namespace kivocom::posix
