#include "ReceiveRules.h"

#include "Codepage.h"
#include "MemoLines.h"

#include <algorithm>
#include <array>

namespace kivo {
namespace {

// What replacing a line by its read text does to a line loaded from the view:
// the read stops at the cap, the write at a zero.
void settle(QString &s)
{
    if (s.size() > kReadCap)
        s.truncate(kReadCap);
    for (qsizetype k = 0; k < s.size(); ++k)
        if (codeChar(s[k]).unicode() == 0) {
            s.truncate(k);
            break;
        }
}

void settle(std::string &s)
{
    if (s.size() > size_t(kReadCap))
        s.resize(kReadCap);
    const size_t zero = s.find('\0');
    if (zero != std::string::npos)
        s.resize(zero);
}

// The current line of a tail, settled on its first write.
template <class Str>
class Cursor {
public:
    Cursor(Tail<Str> &t, int &index) : t_(t), index_(index) { locate(); }
    void locate()
    {
        line_ = t_.has(index_) ? &t_.lines[static_cast<size_t>(index_ - t_.base)] : nullptr;
        ready_ = false;
    }
    // The line to write to, or null when it does not exist.
    Str *write()
    {
        if (line_ && !ready_) {
            char &raw = t_.raw[static_cast<size_t>(index_ - t_.base)];
            if (raw) {
                settle(*line_);
                raw = 0;
            }
            t_.mark(index_);
            ready_ = true;
        }
        return line_;
    }
    bool exists() const { return line_ != nullptr; }
    // The length a read of the line gives.
    int length() const { return line_ ? static_cast<int>(std::min<qsizetype>(qsizetype(line_->size()), kReadCap)) : 0; }

private:
    Tail<Str> &t_;
    int &index_;
    Str *line_ = nullptr;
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

void applyText(TextTail &t, int &textLine, const uint8_t *p, size_t n)
{
    Cursor<QString> cur(t, textLine);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t b = p[k];
        if (b != 10 && cur.exists()) {
            QString *line = cur.write();
            if (b != 0)
                line->append(displayChar(b));
        }
        bool moved = false;
        if (b == 13) {
            t.append();
            ++textLine;
            moved = true;
        }
        if (moved)
            cur.locate();
        if (cur.length() > kTextLineMax) {
            t.append();
            ++textLine;
            cur.locate();
        }
    }
}

void applyBin(BinTail &t, int &binLine, const uint8_t *p, size_t n)
{
    const auto &dec = decimals();
    Cursor<std::string> cur(t, binLine);
    for (size_t k = 0; k < n; ++k) {
        std::string *line = cur.write();
        if (!line)
            continue; // no such line: nothing is written, nothing grows
        const Decimal &d = dec[p[k]];
        line->append(d.text, d.len);
        if (cur.length() > kBinLineMax) {
            t.append();
            binLine = t.last();
            cur.locate();
        }
    }
}

} // namespace kivo
