// The clock the library's deadlines count on: milliseconds that only go
// forward, whatever the wall clock does.
#pragma once

#include <chrono>
#include <cstdint>

namespace kivocom {

inline int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace kivocom
