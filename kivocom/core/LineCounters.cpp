/*
 * Both functions walk kCounterOrder instead of naming fields; copyCounters with a null out copies
 * nothing yet still returns the full count.
 */
#include "core/LineCounters.h"

namespace kivocom {

LineCounters operator-(const LineCounters &now, const LineCounters &then)
{
    LineCounters d;
    for (auto f : kCounterOrder)
        d.*f = now.*f - then.*f;
    return d;
}

int32_t copyCounters(const LineCounters &c, uint32_t *out, int32_t n)
{
    for (int i = 0; out && i < n && i < kCounterCount; ++i)
        out[i] = c.*kCounterOrder[i];
    return kCounterCount;
}

} // namespace kivocom
