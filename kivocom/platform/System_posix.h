// What System_posix.cpp asks of the file of its system (System_linux.cpp or
// System_unix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <termios.h>

namespace kivocom::posix {

// A speed code of termios and the rate it stands for.
struct Speed {
    speed_t code;
    int32_t baud;
};
// The speeds beyond POSIX's list that this system names; count says how many.
const Speed *moreSpeeds(size_t &count);

} // namespace kivocom::posix
