// A count of bytes in words, as every message of the program says it:
// "0 Bytes", "1 Byte", "2 Bytes".
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace kivo {

// The word after the count.
constexpr const char *byteWord(uint64_t n)
{
    return n == 1 ? "Byte" : "Bytes";
}

// The count and its word, for the messages built as std::string.
inline std::string countedBytes(uint64_t n)
{
    return std::to_string(n) + ' ' + byteWord(n);
}

inline QString countedBytesText(uint64_t n)
{
    return QString::number(n) + u' ' + QLatin1String(byteWord(n));
}

} // namespace kivo
