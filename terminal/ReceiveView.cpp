/*
 * Rewrites a view only from the first line the rule changed; bytes that change nothing leave the
 * view alone.
 */
#include "ReceiveView.h"

#include "CompactMemo.h"

#include <algorithm>

namespace kivo {

void receiveInto(CompactMemo &view, int &current, const uint8_t *p, size_t n, LineRule rule)
{
    Tail t;
    const int count = view.lineCount();
    // A current line past the end gives an empty tail.
    t.base = std::min(current, count);
    for (int i = t.base; i < count; ++i)
        t.load(view.rawLine(i));
    rule(t, current, p, n);
    if (!t.changed())
        return;
    t.lines.erase(t.lines.begin(), t.lines.begin() + (t.firstChanged - t.base));
    view.replaceFrom(t.firstChanged, t.lines);
}

} // namespace kivo
