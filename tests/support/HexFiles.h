// Intel HEX and S-record files made up for the upload's tests and benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hexfiles {

// Returns one record without a line end. The count field has two digits, so `data` must stay
// within 255 bytes. The end record (type 1, address 0, no data) sums to 1 and gives ":00000001FF".
inline std::string hexRecord(unsigned type, unsigned address, const std::string &data)
{
    char b[16];
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(b, sizeof b, ":%02X%04X%02X", unsigned(data.size()), address & 0xFFFF, type);
    std::string r = b;
    // Reading as unsigned char keeps bytes from 0x80 up from sign-extending into eight hex digits.
    for (unsigned char c : data) {
        std::snprintf(b, sizeof b, "%02X", c);
        r += b;
        sum += c;
    }
    // The outer mask turns 0x100 into 00 when the sum's low byte is zero.
    std::snprintf(b, sizeof b, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return r + b;
}

// `records` data records of `width` bytes from address 0, then the end
// record; lines end with `eol`.
inline std::string intelHex(int records, int width, const std::string &eol = "\r\n")
{
    std::string f;
    for (int i = 0; i < records; ++i) {
        std::string data;
        for (int k = 0; k < width; ++k)
            data.push_back(char((i * 7 + k * 13) & 0xFF));
        // Addresses wrap to 0 past 0xFFFF, as no extended address record is written.
        f += hexRecord(0, unsigned(i * width), data) + eol;
    }
    return f + hexRecord(1, 0, std::string()) + eol;
}

inline std::string sRecord(unsigned type, unsigned address, int addressBytes, const std::string &data)
{
    char b[16];
    // The count covers address, data and the checksum byte: S9 with two address bytes and no data
    // gives 3, hence "S9030000FC".
    const unsigned count = unsigned(addressBytes) + unsigned(data.size()) + 1;
    std::snprintf(b, sizeof b, "S%u%02X", type, count);
    std::string r = b;
    unsigned sum = count;
    // Address bytes go out most significant first.
    for (int k = addressBytes - 1; k >= 0; --k) {
        const unsigned byte = (address >> (8 * k)) & 0xFF;
        std::snprintf(b, sizeof b, "%02X", byte);
        r += b;
        sum += byte;
    }
    for (unsigned char c : data) {
        std::snprintf(b, sizeof b, "%02X", c);
        r += b;
        sum += c;
    }
    std::snprintf(b, sizeof b, "%02X", ~sum & 0xFF);
    return r + b;
}

} // namespace hexfiles
