/*
 * Turns a mode string into a LineMode and formats such values back into text, partly in the German
 * wording shown to users. parseMode cuts the string from left to right: the COM prefix, the number
 * up to the colon, then four comma-separated fields, each checked in turn. The first failure ends
 * the parse with a German reason that quotes the whole input. The text functions build on each
 * other, so stopText decides the decimal comma for frameText and stopWords alike.
 */
#include "core/ModeString.h"

#include <cstring>
#include <string_view>

namespace kivocom {
namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Decimal digits only, with an optional minus, no overflow past int32.
bool toInt(std::string_view s, int32_t &out)
{
    bool neg = false;
    if (!s.empty() && s.front() == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    // Ten digits are enough for any int32, and at most 9999999999 fits easily in the int64 sum
    // below, so the range check after the loop sees the true value.
    if (s.empty() || s.size() > 10)
        return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (neg)
        v = -v;
    // Checked after the sign is applied, because -2147483648 is valid while +2147483648 is not.
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

std::string comName(int32_t n)
{
    return "COM" + std::to_string(n);
}

std::string stopText(int stopHalves)
{
    // Works in halves to stay in integers: 2 gives "1", 3 gives "1,5" and 4 gives "2".
    return stopHalves == 3 ? "1,5" : std::to_string(stopHalves / 2);
}

std::string frameText(const LineMode &m)
{
    return std::string(1, m.parity) + ", " + std::to_string(m.bits) + ", " + stopText(m.stopHalves);
}

std::string baudWords(int32_t baud)
{
    return std::to_string(baud) + " Baud";
}

std::string parityWords(char letter)
{
    return std::string("Parität ") + letter;
}

std::string bitsWords(int bits)
{
    return std::to_string(bits) + " Datenbits";
}

std::string stopWords(int stopHalves)
{
    return stopText(stopHalves) + (stopHalves == 2 ? " Stoppbit" : " Stoppbits");
}

bool parseMode(const char *mode, LineMode &out, std::string &why)
{
    if (!mode) {
        why = "kein Modus angegeben";
        return false;
    }
    const std::string_view all(mode, std::strlen(mode));
    auto fail = [&](const std::string &what) {
        why = "Modus „" + std::string(all) + "“: " + what;
        return false;
    };

    std::string_view s = trim(all);
    if (s.size() < 3 || (s[0] | 0x20) != 'c' || (s[1] | 0x20) != 'o' || (s[2] | 0x20) != 'm')
        return fail("muss mit COM beginnen");
    s.remove_prefix(3);
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        return fail("kein „:“ nach der Portnummer");
    LineMode m;
    if (!toInt(trim(s.substr(0, colon)), m.com))
        return fail("die Portnummer ist keine ganze Zahl");
    s.remove_prefix(colon + 1);

    std::string_view f[4];
    for (int i = 0; i < 4; ++i) {
        const size_t comma = s.find(',');
        if (i < 3 && comma == std::string_view::npos)
            return fail("braucht Baudrate, Parität, Datenbits und Stoppbits, durch Kommas getrennt");
        // The last field takes everything left, so a surplus comma lands in it:
        // "COM1:9600,N,8,1,5" yields "1,5" here and is refused as stop bits.
        f[i] = trim(s.substr(0, i < 3 ? comma : s.size()));
        if (i < 3)
            s.remove_prefix(comma + 1);
    }

    // Only picks the message: 99999999999 is all digits but does not fit, so it is called too
    // large, while "-5", "0" and "96x" fall to the next check.
    const bool digitsOnly = !f[0].empty() && f[0].find_first_not_of("0123456789") == std::string_view::npos;
    if (digitsOnly && !toInt(f[0], m.baud))
        return fail("Baudrate „" + std::string(f[0]) + "“ ist zu groß");
    if (!toInt(f[0], m.baud) || m.baud <= 0)
        return fail("Baudrate „" + std::string(f[0]) + "“ ist keine positive ganze Zahl");

    if (f[1].size() != 1 || !std::strchr("NOEMSnoems", f[1][0]))
        return fail("Parität „" + std::string(f[1]) + "“ muss N, O, E, M oder S sein");
    // Clearing bit 0x20 makes an ASCII letter upper case, so 'e' is stored as 'E'.
    m.parity = static_cast<char>(f[1][0] & ~0x20);

    if (f[2].size() != 1 || f[2][0] < '5' || f[2][0] > '8')
        return fail("Datenbits „" + std::string(f[2]) + "“ müssen 5, 6, 7 oder 8 sein");
    m.bits = f[2][0] - '0';

    if (f[3] == "1")
        m.stopHalves = 2;
    else if (f[3] == "1.5")
        m.stopHalves = 3;
    else if (f[3] == "2")
        m.stopHalves = 4;
    else
        return fail("Stoppbits „" + std::string(f[3]) + "“ müssen 1, 1.5 oder 2 sein");

    // Written only once every field has passed, so a failed parse leaves the caller's LineMode as
    // it was.
    out = m;
    return true;
}

} // namespace kivocom
