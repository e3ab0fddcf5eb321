// The mode-string parser on any bytes: never crashes, and what it accepts is
// within the ranges it promises.
#include "core/ModeString.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string s(reinterpret_cast<const char *>(data), size);
    kivocom::LineMode m;
    std::string why;
    if (kivocom::parseMode(s.c_str(), m, why)) {
        if (m.baud <= 0 || m.bits < 5 || m.bits > 8 || m.stopHalves < 2 || m.stopHalves > 4)
            std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
