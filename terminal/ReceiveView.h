// One tick's bytes into a receive view: the lines they can touch are copied
// out, worked on by the line rules, and written back in one edit.
#pragma once

#include <cstddef>
#include <cstdint>

class CompactMemo;

namespace kivo {

class MemoLines;

void receiveInto(MemoLines &textView, int &textLine, const uint8_t *p, size_t n);
void receiveInto(CompactMemo &binView, int &binLine, const uint8_t *p, size_t n);

} // namespace kivo
