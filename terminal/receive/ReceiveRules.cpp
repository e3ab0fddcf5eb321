#include "receive/ReceiveRules.h"

#include <algorithm>
#include <cstring>

namespace kivo {

void applyText(LineStore &s, int &textLine, const uint8_t *p, size_t n)
{
    if (n == 0)
        return;
    if (!s.has(textLine))
        textLine = s.lineCount() - 1;
    // Whether line textLine may still hold a zero or run past the read cap:
    // true for lines already in the view until their first write settles them.
    bool raw = true;
    for (size_t k = 0; k < n;) {
        const size_t len = std::min(s.lineLength(textLine), size_t(kReadCap));
        // A run of ordinary bytes that does not overfill the line goes in at once.
        if (!raw && len <= size_t(kTextLineMax)) {
            const size_t room = size_t(kTextLineMax) + 1 - len;
            size_t run = 0;
            while (run < room && k + run < n && p[k + run] != 13 && p[k + run] != 10 && p[k + run] != 0)
                ++run;
            if (run > 0) {
                s.appendTo(textLine, std::string_view(reinterpret_cast<const char *>(p + k), run));
                k += run;
                if (len + run > size_t(kTextLineMax)) {
                    s.appendLine();
                    ++textLine; // a new line, or one the user typed after this one
                    raw = textLine + 1 < s.lineCount();
                }
                continue;
            }
        }
        const uint8_t b = p[k++];
        if (b != 10) {
            const char c = static_cast<char>(b);
            s.appendTo(textLine, std::string_view(&c, 1));
            raw = false;
        }
        if (b == 13) {
            s.appendLine();
            ++textLine;
            raw = textLine + 1 < s.lineCount();
        }
        if (std::min(s.lineLength(textLine), size_t(kReadCap)) > size_t(kTextLineMax)) {
            s.appendLine();
            ++textLine;
            raw = textLine + 1 < s.lineCount();
        }
    }
}

void applyBin(DecimalLines &s, int &binLine, const uint8_t *p, size_t n)
{
    if (!s.has(binLine))
        return; // no such line: nothing is written, nothing grows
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
