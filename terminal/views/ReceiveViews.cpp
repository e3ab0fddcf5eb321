/*
 * Passes each received piece to both views and then lets the budget trim what they hold. The
 * current lines are references to the window's own counters, so the views and the budget move them
 * on directly.
 */
#include "views/ReceiveViews.h"

#include "link/PortLink.h"
#include "views/CompactMemo.h"
#include "views/DecimalMemo.h"

#include <new>

namespace kivo {

ReceiveViews::ReceiveViews(PortLink &link, CompactMemo &text, int32_t &textLine, DecimalMemo &bin, int32_t &binLine)
    : text_(text), textLine_(textLine), bin_(bin), binLine_(binLine)
{
    // Comes before the registration, so the views already share one store of bytes when the first
    // piece arrives.
    bin_.shareReceived(text_.received());
    link.addListener(this);
}

bool ReceiveViews::reserve(size_t n)
{
    return budget_.reserve(text_, bin_, n);
}

bool ReceiveViews::received(const uint8_t *p, size_t n)
{
    try {
        bin_.receive(binLine_, p, n);
        text_.receive(textLine_, p, n);
    } catch (const std::bad_alloc &) {
        bin_.catchUp();
        text_.catchUp();
        budget_.failed();
        return false;
    }
    // Reached only when both views have taken the piece.
    budget_.keep(text_, textLine_, bin_, binLine_);
    return true;
}

} // namespace kivo
