// One tick's bytes into a receive view: the lines they can touch are copied
// out, worked on by the line rules, and written back in one edit.
#pragma once

#include "ReceiveRules.h"

class CompactMemo;

namespace kivo {

using LineRule = void (*)(Tail &, int &, const uint8_t *, size_t);

// rule: applyText for the text view, applyBin for the decimal view.
void receiveInto(CompactMemo &view, int &current, const uint8_t *p, size_t n, LineRule rule);

} // namespace kivo
