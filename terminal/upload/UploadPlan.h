// A file to be sent to the board, worked out before the first byte goes:
// its lines as the bytes that go out, and for Intel HEX and S-record files
// each record checked. No Qt: the tests and a fuzz target call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::upload {

constexpr size_t kMaxFileBytes = size_t(16) * 1024 * 1024;

enum class Kind { Text, IntelHex, SRecord };

struct FileInfo {
    size_t size = 0;
    size_t lines = 0;
    Kind kind = Kind::Text;
    size_t records = 0;
    bool hasAddresses = false; // a data record was there
    uint64_t lowAddress = 0;
    uint64_t highAddress = 0; // the last byte's address
};

struct Plan {
    // Empty when the file may be sent; otherwise one German sentence, naming
    // "Zeile <n>" (and "Zeichen <n>") from 1 where a place is to blame.
    std::string error;
    FileInfo info;
    // Each line as it goes out, its line end included (raw: the last line
    // may have none). Indexes are the file's lines from 0.
    std::vector<std::vector<uint8_t>> lines;
    size_t bytes = 0;
};

// A place in the file in words, counted from 1: "Zeile 3", "Zeile 3, Zeichen 7";
// line and column count from 0.
std::string lineWords(size_t line);
std::string placeWords(size_t line, size_t column);

// Why a file over kMaxFileBytes is refused.
std::string tooLarge();

// raw: the bytes as they are, a line ending at each LF. Otherwise as typed:
// each code through the keys' rule, LF, CR LF or CR as one 13.
Plan plan(const uint8_t *data, size_t n, bool raw);

// The record check alone, on the file's lines (without their line ends).
// Sets info's kind, records and addresses; returns the error or "".
std::string checkRecords(const std::vector<std::string> &lines, FileInfo &info);

// "Intel-HEX, 12 Datensätze, Adressen 0000–02FF" and the like; size and
// lines first.
std::string describe(const FileInfo &info);

} // namespace kivo::upload
