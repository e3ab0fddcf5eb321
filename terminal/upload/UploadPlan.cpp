/*
 * Turns a file's bytes into the lines that go out and, where they look like Intel HEX or
 * S-records, checks the records. plan() walks the bytes once and builds two sets of lines side by
 * side: the bytes to send, and the same lines without CR and LF for checkRecords(). That picks the
 * format from the first line that holds anything, and checkHex() or checkSRecord() fills in the
 * FileInfo that describe() puts into words. Faults travel as German sentences, an empty string
 * meaning none, and the first one found ends the check.
 */
#include "upload/UploadPlan.h"

#include "keys/KeyCodesSent.h"
#include "text/ByteWords.h"

#include <algorithm>
#include <cstdio>

namespace kivo::upload {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The record's hex digits from `from` as bytes; "" or the complaint.
std::string hexBytes(const std::string &s, size_t line, size_t from, std::vector<uint8_t> &out)
{
    out.clear();
    // Every character is checked before the digits are counted, so a stray one is named by its
    // place and not reported as an odd number of digits. `from` must not lie past the end of s, or
    // the subtraction below wraps.
    for (size_t i = from; i < s.size(); ++i)
        if (hexDigit(s[i]) < 0)
            return placeWords(line, i) + ": „" + std::string(1, s[i]) + "“ ist keine Hexadezimalziffer.";
    if ((s.size() - from) % 2 != 0)
        return lineWords(line) + ": ungerade Anzahl Hexadezimalziffern.";
    for (size_t i = from; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(hexDigit(s[i]) * 16 + hexDigit(s[i + 1])));
    return {};
}

std::string hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

void noteRange(FileInfo &info, uint64_t first, uint64_t count)
{
    // A record without data covers no address; with first 0 the subtraction below would wrap to
    // the largest uint64_t.
    if (count == 0)
        return;
    // The range includes its last byte: 16 bytes from 0x0100 end at 0x010F.
    const uint64_t last = first + count - 1;
    if (!info.hasAddresses) {
        info.lowAddress = first;
        info.highAddress = last;
        info.hasAddresses = true;
        return;
    }
    info.lowAddress = std::min(info.lowAddress, first);
    info.highAddress = std::max(info.highAddress, last);
}

// What the two record formats share, in the same words.
std::string afterTheEnd(size_t line)
{
    return lineWords(line) + ": Datensatz nach dem Endesatz.";
}

std::string tooShort(size_t line)
{
    return lineWords(line) + ": Datensatz zu kurz.";
}

std::string lengthWrong(size_t line, size_t said, size_t there, const std::string &unit)
{
    return lineWords(line) + ": Länge passt nicht (angegeben " + std::to_string(said) + unit + ", vorhanden "
        + std::to_string(there) + ").";
}

std::string sumWrong(size_t line, unsigned read, unsigned right)
{
    return lineWords(line) + ": Prüfsumme falsch (gelesen " + hex2(read) + ", richtig wäre " + hex2(right) + ").";
}

std::string checkHex(const std::vector<std::string> &lines, FileInfo &info)
{
    // Set by the latest 02 or 04 record, each replacing the other's value, and added to the 16-bit
    // address of the data records that follow.
    uint64_t base = 0;
    bool ended = false;
    std::vector<uint8_t> b;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &s = lines[i];
        // Blank lines are allowed, even after the end record, but i still counts them, so a
        // complaint names the line of the file.
        if (s.empty())
            continue;
        if (ended)
            return afterTheEnd(i);
        if (s[0] != ':')
            return lineWords(i)
                + ": Zeile beginnt nicht mit „:“, in einer Intel-HEX-Datei muss jede Zeile ein Datensatz sein.";
        if (std::string e = hexBytes(s, i, 1, b); !e.empty())
            return e;
        // Length, two address bytes, type and checksum make five bytes even without data; the
        // reads of b[1] to b[3] rely on this.
        if (b.size() < 5)
            return tooShort(i);
        const size_t length = b[0];
        if (b.size() != length + 5)
            return lengthWrong(i, length, b.size() - 5, " Datenbytes");
        unsigned sum = 0;
        for (size_t k = 0; k + 1 < b.size(); ++k)
            sum += b[k];
        // All bytes of a record, checksum included, add up to 0 modulo 256. In :00000001FF the sum
        // is 1, so FF is wanted; the outer mask turns 0x100 into 0 when the sum's low byte is 0.
        const unsigned want = (0x100u - (sum & 0xFFu)) & 0xFFu;
        if (b.back() != want)
            return sumWrong(i, b.back(), want);
        ++info.records;
        const unsigned address = unsigned(b[1]) << 8 | b[2];
        const auto wrongLength = [&](size_t n) {
            return lineWords(i) + ": Datensatzart " + hex2(b[3]) + " braucht " + std::to_string(n) + " Datenbytes.";
        };
        switch (b[3]) {
        case 0x00:
            noteRange(info, base + address, length);
            break;
        case 0x01:
            if (length != 0)
                return wrongLength(0);
            ended = true;
            break;
        case 0x02:
            // Must come before the base is worked out: only with two data bytes do b[4] and b[5]
            // both hold data.
            if (length != 2)
                return wrongLength(2);
            // Data bytes 12 00 give 0x1200 << 4, a base of 0x12000.
            base = uint64_t(unsigned(b[4]) << 8 | b[5]) << 4;
            break;
        case 0x04:
            if (length != 2)
                return wrongLength(2);
            // Data bytes 08 00 become the upper 16 bits, a base of 0x08000000.
            base = uint64_t(unsigned(b[4]) << 8 | b[5]) << 16;
            break;
        case 0x03:
        case 0x05:
            // Only the length is checked; these records hold no data for the address range.
            if (length != 4)
                return wrongLength(4);
            break;
        default:
            return lineWords(i) + ": unbekannte Datensatzart " + hex2(b[3]) + ".";
        }
    }
    if (!ended)
        return "Der Endesatz (:00000001FF) fehlt.";
    return {};
}

std::string checkSRecord(const std::vector<std::string> &lines, FileInfo &info)
{
    bool ended = false;
    uint64_t dataRecords = 0; // S1 to S3 so far
    std::vector<uint8_t> b;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &s = lines[i];
        if (s.empty())
            continue;
        if (ended)
            return afterTheEnd(i);
        if (s.size() < 2 || s[0] != 'S' || s[1] < '0' || s[1] > '9')
            return lineWords(i)
                + ": Zeile beginnt nicht mit S0 bis S9, in einer S-Record-Datei muss jede Zeile ein Datensatz sein.";
        const int type = s[1] - '0';
        if (type == 4)
            return lineWords(i) + ": Datensatzart S4 gibt es nicht.";
        if (std::string e = hexBytes(s, i, 2, b); !e.empty())
            return e;
        if (b.empty())
            return tooShort(i);
        // Counts the address, the data and the checksum, but not itself.
        const size_t count = b[0];
        if (b.size() != count + 1)
            return lengthWrong(i, count, b.size() - 1, std::string(" ") + byteWord(count));
        // Indexed by the digit after the S; the 0 at index 4 is not used, as S4 is refused above.
        static const size_t kAddressBytes[10] = { 2, 2, 3, 4, 0, 2, 3, 4, 3, 2 };
        const size_t width = kAddressBytes[type];
        // Also keeps the address loop inside b and count - width - 1 from wrapping.
        if (count < width + 1)
            return lineWords(i) + ": Datensatz zu kurz für seine Adresse.";
        unsigned sum = 0;
        for (size_t k = 0; k + 1 < b.size(); ++k)
            sum += b[k];
        // The checksum is the inverted low byte of the sum: S9030000FC adds up to 03, so FC is
        // wanted.
        const unsigned want = ~sum & 0xFFu;
        if (b.back() != want)
            return sumWrong(i, b.back(), want);
        ++info.records;
        uint64_t address = 0;
        // The high byte comes first: 01 20 gives 0x0120.
        for (size_t k = 0; k < width; ++k)
            address = address << 8 | b[1 + k];
        if (type >= 1 && type <= 3) {
            // A count of 0x13 (19) with a two-byte address leaves 16 data bytes.
            noteRange(info, address, count - width - 1);
            ++dataRecords;
        }
        // A count record holds the number of data records before it.
        if ((type == 5 || type == 6) && address != dataRecords)
            return lineWords(i) + ": S" + std::to_string(type) + " zählt " + std::to_string(address)
                + " Datensätze, davor stehen " + std::to_string(dataRecords) + ".";
        if (type >= 7)
            ended = true;
    }
    if (!ended)
        return "Der Endesatz (S7, S8 oder S9) fehlt.";
    return {};
}

} // namespace

std::string tooLarge()
{
    // The limit is written out here and set in kMaxFileBytes; change both together.
    return "Die Datei ist größer als 16 MB.";
}

std::string lineWords(size_t line)
{
    return "Zeile " + std::to_string(line + 1);
}

std::string placeWords(size_t line, size_t column)
{
    return lineWords(line) + ", Zeichen " + std::to_string(column + 1);
}

std::string checkRecords(const std::vector<std::string> &lines, FileInfo &info)
{
    info.kind = Kind::Text;
    info.records = 0;
    // The two addresses keep their old values and mean something only while this flag is set.
    info.hasAddresses = false;
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string &s) { return !s.empty(); });
    if (first == lines.end())
        return {};
    const auto isSRecord
        = [](const std::string &s) { return s.size() >= 2 && s[0] == 'S' && s[1] >= '0' && s[1] <= '9'; };
    std::string error;
    // The first line that is not empty commits the whole file: from here on a line of another form
    // is an error, not plain text.
    if ((*first)[0] == ':') {
        info.kind = Kind::IntelHex;
        error = checkHex(lines, info);
    } else if (isSRecord(*first)) {
        info.kind = Kind::SRecord;
        error = checkSRecord(lines, info);
    } else {
        return {};
    }
    if (error.empty())
        return error;
    // The summary still counts every record of the file, also those after
    // the fault; a range that stops at the fault would say too little.
    info.records = size_t(std::count_if(lines.begin(), lines.end(),
        [&](const std::string &s) { return info.kind == Kind::IntelHex ? !s.empty() && s[0] == ':' : isSRecord(s); }));
    info.hasAddresses = false;
    return error;
}

Plan plan(const uint8_t *data, size_t n, bool raw)
{
    Plan p;
    // Set before anything can be refused, so the size is known even for a file that may not go.
    p.info.size = n;
    if (n == 0) {
        p.error = "Die Datei ist leer.";
        return p;
    }
    if (n > kMaxFileBytes) {
        p.error = tooLarge();
        return p;
    }
    // The file's lines, as the editor shows them, for the checks.
    std::vector<std::string> text;
    std::string current;
    std::vector<uint8_t> out;
    const auto endLine = [&](bool withEnd) {
        text.push_back(current);
        current.clear();
        if (!withEnd && out.empty())
            return;
        p.bytes += out.size();
        p.lines.push_back(std::move(out));
        // A moved-from vector is valid but its content is unspecified; clearing it makes the next
        // line start empty.
        out.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        // A CR goes out but stays out of the checked line, so records ending in CR LF still pass.
        // A CR alone ends no line here.
        if (raw) {
            out.push_back(c);
            if (c == '\n')
                endLine(true);
            else if (c != '\r')
                current.push_back(char(c));
            continue;
        }
        if (c == '\r' || c == '\n') {
            out.push_back(13);
            // Skips the LF of a CR LF, so the pair gives one 13; LF followed by CR counts as two
            // line ends.
            if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
                ++i;
            endLine(true);
            continue;
        }
        if (c < 32 && c != '\t') {
            // Both sizes are places counted from 0: after two full lines and four characters this
            // says "Zeile 3, Zeichen 5". The lines gathered so far stay in the plan, so look at
            // error before using them.
            p.error = placeWords(text.size(), current.size()) + ": Steuerzeichen " + std::to_string(c)
                + " in einer Textdatei; eine Binärdatei geht nur mit „Bytes unverändert senden“.";
            return p;
        }
        current.push_back(char(c));
        // One byte goes out for each character read, so a position in the sent line is also the
        // position in the file's line.
        out.push_back(uint8_t(sentAsTyped(c)));
    }
    // A last line without its end is a line like the others; only the raw
    // form sends the file's bytes and nothing else.
    if (!current.empty() || !out.empty()) {
        if (!raw)
            out.push_back(13);
        endLine(!raw);
    }
    p.info.lines = p.lines.size();
    // A fault in the records leaves lines and info filled in, so the file can still be described.
    p.error = checkRecords(text, p.info);
    return p;
}

std::string describe(const FileInfo &info)
{
    std::string s
        = countedBytes(info.size) + ", " + std::to_string(info.lines) + (info.lines == 1 ? " Zeile" : " Zeilen");
    if (info.kind == Kind::Text)
        return s;
    s += info.kind == Kind::IntelHex ? "; Intel-HEX, " : "; S-Record, ";
    s += std::to_string(info.records) + (info.records == 1 ? " Datensatz" : " Datensätze");
    if (info.hasAddresses) {
        // Both ends take the width the higher one needs: 0x100 to 0x12FFF is shown as 000100 and
        // 012FFF.
        const int width = info.highAddress > 0xFFFFFF ? 8 : info.highAddress > 0xFFFF ? 6 : 4;
        char b[64];
        // No break inside the range: a no-break space and a word joiner
        // after the dash.
        std::snprintf(b, sizeof b, ", Adressen\u00A0%0*llX–\u2060%0*llX", width,
            static_cast<unsigned long long>(info.lowAddress), width, static_cast<unsigned long long>(info.highAddress));
        s += b;
    }
    return s;
}

} // namespace kivo::upload
