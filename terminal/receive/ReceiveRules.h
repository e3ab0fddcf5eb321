// How received bytes land in the two receive views' stores.
#pragma once

#include "receive/DecimalLines.h"
#include "receive/LineStore.h"

#include <cstddef>
#include <cstdint>

namespace kivo {

constexpr int kTextLineMax = 64; // a text line is closed once it is longer
constexpr int kBinLineMax = 80; // likewise a decimal line

// Both stores may read from one ReceivedBytes (shareReceived): the first to
// take a piece keeps it, the other reads it there.
//
// Per byte: every byte but LF is added to line textLine (a zero adds
// nothing), CR then opens a new line, and so does a line grown past
// kTextLineMax. When line textLine is gone as the bytes arrive (the user
// removed it), they go to the last line instead: received text is never
// dropped because the view was edited.
void applyText(LineStore &s, int &textLine, const uint8_t *p, size_t n);
// Per byte: its decimal value and a blank go to line binLine; a line grown
// past kBinLineMax is followed by a new last line, which becomes binLine.
void applyBin(DecimalLines &s, int &binLine, const uint8_t *p, size_t n);

} // namespace kivo
