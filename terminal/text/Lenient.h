// The selectors' number conversion: forgiving, never fails.
#pragma once

#include <QString>
#include <cstdint>

namespace kivo {

// Leading blanks skipped; "$", "x", "X", "0x", "0X" read hexadecimal, else an
// optional sign and decimal digits. Only a number that runs to the end of the
// text keeps its minus; anything else gives the digits read so far. 32-bit
// wrap-around, as the window has always shown it.
int32_t lenientToInt(const QString &text);

} // namespace kivo
