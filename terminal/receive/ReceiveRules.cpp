/*
 * Puts a received piece into a view's store, text in one call, decimal values line by line until
 * the piece is used up.
 */
#include "receive/ReceiveRules.h"

namespace kivo {

void applyText(LineStore &s, int &textLine, const uint8_t *p, size_t n)
{
    s.receive(textLine, p, n);
}

void applyBin(DecimalLines &s, int &binLine, const uint8_t *p, size_t n)
{
    // Comes before the check, so skipped bytes have arrived too.
    s.arrive(p, n);
    if (!s.has(binLine)) {
        s.skip(n); // no such line: nothing is written, nothing grows
        return;
    }
    for (size_t k = 0; k < n;) {
        bool closed = false;
        k += s.appendValues(binLine, p + k, n - k, size_t(kBinLineMax), closed);
        if (closed) {
            s.appendLine();
            binLine = s.lineCount() - 1;
        }
    }
}

} // namespace kivo
