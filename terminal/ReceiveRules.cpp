#include "ReceiveRules.h"

#include "MemoLines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kivo {
namespace {

// What replacing a line by its read text does to a line loaded from the view:
// the read stops at the cap, the write at a zero. True when the line held a
// zero: then what was added after it is cut too.
bool settle(std::string &s)
{
    if (s.size() > size_t(kReadCap))
        s.resize(kReadCap);
    const size_t zero = s.find('\0');
    if (zero == std::string::npos)
        return false;
    s.resize(zero);
    return true;
}

// The current line of a tail, settled on its first write.
class Cursor {
public:
    Cursor(Tail &t, int &index) : t_(t), index_(index) { locate(); }
    void locate()
    {
        line_ = t_.has(index_) ? &t_.lines[static_cast<size_t>(index_ - t_.base)] : nullptr;
        ready_ = false;
    }
    // The line to write to, or null when it does not exist or the write is
    // cut away. A write replaces the line by its read text plus the addition.
    std::string *write()
    {
        if (!line_)
            return nullptr;
        if (!ready_) {
            ready_ = true;
            t_.mark(index_);
            char &raw = t_.raw[static_cast<size_t>(index_ - t_.base)];
            if (raw) {
                raw = 0;
                if (settle(*line_))
                    return nullptr;
            }
        }
        if (line_->size() > size_t(kReadCap))
            line_->resize(kReadCap);
        return line_;
    }
    bool exists() const { return line_ != nullptr; }
    // The length a read of the line gives.
    int length() const { return line_ ? static_cast<int>(std::min(line_->size(), size_t(kReadCap))) : 0; }

private:
    Tail &t_;
    int &index_;
    std::string *line_ = nullptr;
    bool ready_ = false;
};

struct Decimal {
    char text[5];
    uint8_t len;
};

const std::array<Decimal, 256> &decimals()
{
    static const std::array<Decimal, 256> d = [] {
        std::array<Decimal, 256> a {};
        for (int b = 0; b < 256; ++b) {
            const std::string s = std::to_string(b) + ' ';
            std::copy(s.begin(), s.end(), a[b].text);
            a[b].len = static_cast<uint8_t>(s.size());
        }
        return a;
    }();
    return d;
}

} // namespace

void applyText(Tail &t, int &textLine, const uint8_t *p, size_t n)
{
    Cursor cur(t, textLine);
    for (size_t k = 0; k < n; ++k) {
        // A run of ordinary bytes that does not fill the line goes in at once.
        if (cur.exists() && cur.length() < kTextLineMax) {
            const size_t room = static_cast<size_t>(kTextLineMax - cur.length());
            size_t run = 0;
            while (run < room && k + run < n && p[k + run] != 13 && p[k + run] != 10 && p[k + run] != 0)
                ++run;
            if (run > 0) {
                std::string *line = cur.write();
                if (!line)
                    run = 1; // this write was cut away; the next ones land
                else
                    line->append(reinterpret_cast<const char *>(p + k), run);
                k += run;
                if (k == n)
                    break;
            }
        }
        const uint8_t b = p[k];
        if (b != 10) {
            std::string *line = cur.write();
            if (line && b != 0)
                line->push_back(static_cast<char>(b));
        }
        if (b == 13) {
            t.append();
            ++textLine;
            cur.locate();
        }
        if (cur.length() > kTextLineMax) {
            t.append();
            ++textLine;
            cur.locate();
        }
    }
}

void applyBin(Tail &t, int &binLine, const uint8_t *p, size_t n)
{
    const auto &dec = decimals();
    Cursor cur(t, binLine);
    char pending[kBinLineMax + 8];
    for (size_t k = 0; k < n;) {
        if (!cur.exists())
            return; // no such line: nothing is written, nothing grows
        std::string *line = cur.write();
        if (!line) {
            ++k; // this write was cut away
            continue;
        }
        // Gather the values that fit before the line closes, then add them at once.
        const size_t have = line->size();
        size_t len = 0;
        while (k < n) {
            const Decimal &d = dec[p[k++]];
            std::memcpy(pending + len, d.text, 4); // a fixed size copies in one move
            len += d.len;
            if (have + len > size_t(kBinLineMax))
                break;
        }
        line->append(pending, len);
        if (cur.length() > kBinLineMax) {
            t.append();
            binLine = t.last();
            cur.locate();
        }
    }
}

} // namespace kivo
