// The lenient conversion on any text, against its rules read plainly in
// 64-bit arithmetic.
#include "text/Lenient.h"

#include <QString>
#include <cstdlib>

namespace {

// Before each digit, reading stops once the value exceeds these: 2^28 less
// 1 for hexadecimal, a tenth of 2^31 (rounded down) for decimal.
constexpr uint64_t kHexStop = (uint64_t(1) << 28) - 1;
constexpr uint64_t kDecimalStop = (uint64_t(1) << 31) / 10;

int digitOf(char16_t c, int base)
{
    const int d = c >= u'0' && c <= u'9' ? c - u'0'
        : c >= u'a' && c <= u'z'         ? c - u'a' + 10
        : c >= u'A' && c <= u'Z'         ? c - u'A' + 10
                                         : 99;
    return d < base ? d : -1;
}

int32_t reference(const QString &t)
{
    const std::u16string s = t.toStdU16String();
    size_t i = s.find_first_not_of(u' ');
    if (i == std::u16string::npos)
        return 0;
    int base = 10;
    uint64_t stop = kDecimalStop;
    bool minus = false;
    for (const std::u16string prefix : { u"0x", u"0X", u"$", u"x", u"X" })
        if (s.compare(i, prefix.size(), prefix) == 0) {
            base = 16;
            stop = kHexStop;
            i += prefix.size();
            break;
        }
    if (base == 10 && i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        minus = s[i++] == u'-';
    uint64_t value = 0;
    size_t digits = 0;
    while (i < s.size() && digitOf(s[i], base) >= 0 && value <= stop) {
        value = value * uint64_t(base) + uint64_t(digitOf(s[i], base));
        ++i, ++digits;
    }
    const bool toTheEnd = i == s.size() && digits > 0;
    // The low 32 bits, as a two's-complement pattern.
    const auto pattern = uint32_t(value & 0xffffffffu);
    return int32_t(toTheEnd && minus ? 0u - pattern : pattern);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString t = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    if (kivo::lenientToInt(t) != reference(t))
        std::abort();
    return 0;
}
