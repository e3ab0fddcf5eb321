// The two receive views as one listener of the link: each piece goes to the
// decimal view at BinLine and to the text view at TextLine, and the budget
// keeps what both hold within bounds.
#pragma once

#include "link/LinkListener.h"
#include "receive/ReceiveBudget.h"

#include <cstdint>

class CompactMemo;
class DecimalMemo;

namespace kivo {

class PortLink;

class ReceiveViews : public LinkListener {
public:
    // textLine and binLine: the window's current lines, moved on by each
    // piece and by the budget. Registers with the link.
    ReceiveViews(PortLink &link, CompactMemo &text, int32_t &textLine, DecimalMemo &bin, int32_t &binLine);

    bool reserve(size_t n) override;
    bool received(const uint8_t *p, size_t n) override;

    ReceiveBudget &budget() { return budget_; }

private:
    CompactMemo &text_;
    int32_t &textLine_;
    DecimalMemo &bin_;
    int32_t &binLine_;
    ReceiveBudget budget_;
};

} // namespace kivo
