/*
 * Converts between QString's UTF-16 and the line's single bytes, and names the codes that have no
 * glyph. One table serves both directions for 0x80..0x9F; the other bytes equal their Unicode
 * number. Encoding puts a question mark for a character the code page lacks, whereas lineBytes()
 * refuses the whole text.
 */
#include "text/Codepage.h"

#include <QList>
#include <array>
#include <utility>

namespace kivo {
namespace {

// 0x80..0x9F; the five holes keep their C1 code, as Windows maps them.
const char16_t high[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
    0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };

// Indexed by the code, so the order matters; "CR" only holds its place, as controlName() gives
// null for 13.
const char *const names[32]
    = { "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF", "VT", "FF", "CR", "SO", "SI", "DLE",
          "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US" };

} // namespace

QChar fromCp1252(uint8_t b)
{
    if (b >= 0x80 && b < 0xA0)
        return QChar(high[b - 0x80]);
    return QChar(char16_t(b));
}

int toCp1252(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u < 0x100))
        return u;
    // The euro sign, 0x20AC, is found at i = 0 and gives 0x80. The holes match themselves, so a
    // byte decoded by fromCp1252() always comes back unchanged.
    for (int i = 0; i < 32; ++i)
        if (high[i] == u)
            return 0x80 + i;
    return '?';
}

QByteArray encodeCp1252(const QString &s)
{
    QByteArray out;
    out.reserve(s.size());
    for (QChar c : s)
        out.append(static_cast<char>(toCp1252(c)));
    return out;
}

const char *controlName(uint8_t b)
{
    if (b < 32)
        return b == 13 ? nullptr : names[b];
    switch (b) {
    case 127:
        return "DEL";
    case 0x81:
        return "81";
    case 0x8D:
        return "8D";
    case 0x8F:
        return "8F";
    case 0x90:
        return "90";
    case 0x9D:
        return "9D";
    default:
        return nullptr;
    }
}

std::string cp1252Bytes(const QString &s)
{
    const QByteArray b = encodeCp1252(s);
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString lineBytes(const QString &text, std::string &bytes)
{
    bytes.clear();
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    // Taken by code point, so that a character outside the 16-bit range is named whole in the
    // message, not as two surrogates.
    for (const uint u32 : text.toUcs4()) {
        const auto u = char32_t(u32);
        const int b = u > 0xFFFF ? '?' : toCp1252(QChar(char16_t(u)));
        // A question mark that was typed passes; one standing in for another character does not.
        if (b == '?' && u != U'?')
            return QStringLiteral("„%1“ gibt es in der Codepage der Leitung (Windows-1252) nicht; es lässt sich "
                                  "nicht senden und nicht empfangen.")
                .arg(QString::fromUcs4(&u, 1));
        out.push_back(static_cast<char>(b));
    }
    bytes = std::move(out);
    return {};
}

QString decodeCp1252(const char *p, size_t n)
{
    QString out;
    out.resize(static_cast<qsizetype>(n));
    QChar *d = out.data();
    for (size_t k = 0; k < n; ++k)
        d[k] = fromCp1252(static_cast<uint8_t>(p[k]));
    return out;
}

} // namespace kivo
