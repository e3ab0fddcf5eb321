/*
 * Reads the number at the start of a text, hexadecimal or decimal by its prefix, up to the first
 * character that does not fit; without digits the result is 0.
 */
#include "text/Lenient.h"

namespace kivo {

int32_t lenientToInt(const QString &text)
{
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n && text[i] == u' ')
        ++i;

    auto at = [&](int k) { return k < n ? text[k].unicode() : char16_t(0); };
    uint32_t value = 0;
    bool negative = false;
    int digits = 0;

    const bool hex = at(i) == u'$' || at(i) == u'x' || at(i) == u'X';
    const bool hex0 = at(i) == u'0' && (at(i + 1) == u'x' || at(i + 1) == u'X');
    if (hex || hex0) {
        i += hex ? 1 : 2;
        for (; i < n; ++i, ++digits) {
            const char16_t c = text[i].unicode();
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                break;
            // 268435455 is 0x0FFFFFFF, the largest value that times 16 still fits 32 bits; a digit
            // after 0x12345678 ends the reading.
            if (value > 268435455u)
                break;
            value = value * 16 + static_cast<uint32_t>(d);
        }
    } else {
        if (at(i) == u'+' || at(i) == u'-') {
            negative = at(i) == u'-';
            ++i;
        }
        for (; i < n; ++i, ++digits) {
            const char16_t c = text[i].unicode();
            // The limit lets "2147483648" through, which the cast turns into -2147483648.
            if (c < u'0' || c > u'9' || value > 214748364u)
                break;
            value = value * 10 + static_cast<uint32_t>(c - u'0');
        }
    }
    // "-12" gives -12, but "-12a" gives 12.
    if (i == n && digits > 0 && negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

} // namespace kivo
