// The receive rules on the views' stores: random bytes in random ticks, with
// line operations and drops of the oldest lines between them, against a
// per-byte reading of the rules on plain lines. The limits are written out
// here, not taken from the code.
#include "LineStore.h"
#include "ReceiveRules.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kCap = 4096;
constexpr size_t kText = 64;
constexpr size_t kDecimal = 80;

struct Plain {
    std::vector<std::string> lines { std::string() };
    bool has(int i) const { return i >= 0 && i < int(lines.size()); }
    std::string read(int i) const { return has(i) ? lines[size_t(i)].substr(0, kCap) : std::string(); }
    void replace(int i, std::string s)
    {
        if (!has(i))
            return;
        s.resize(std::min(s.size(), s.find('\0')));
        if (s.find('\n') == std::string::npos) {
            lines[size_t(i)] = std::move(s);
            return;
        }
        std::vector<std::string> parts { std::string() };
        for (char c : s)
            if (c == '\n')
                parts.emplace_back();
            else
                parts.back().push_back(c);
        lines[size_t(i)] = parts[0];
        lines.insert(lines.begin() + i + 1, parts.begin() + 1, parts.end());
    }
    void append() { lines.emplace_back(); }
};

template <class Store> void check(const Store &s, const Plain &p)
{
    if (s.lineCount() != int(p.lines.size()))
        std::abort();
    for (int i = -1; i <= s.lineCount(); ++i)
        if (s.line(i) != p.read(i))
            std::abort();
}

const std::string &someText(uint8_t pick)
{
    static const std::vector<std::string> texts { "255", std::string("a\0b", 3), std::string(90, '9'),
        std::string(4100, 'L'), "x\ny", "", std::string(64, 'q') };
    return texts[pick % texts.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First bytes: where the current lines start and how the views look; the
    // rest, split by the bytes' own values into ticks and line operations.
    Plain text, bin;
    std::string first(data[1] % 2 ? 4100 : 3, 'q');
    if (data[1] & 2)
        first[1] = '\0';
    text.lines = { first, "typed" };
    bin.lines = { data[1] & 4 ? std::string(85, '7') : std::string("1 2 ") };
    kivo::LineStore ts;
    kivo::DecimalLines bs;
    ts.setAll(first + "\ntyped");
    bs.setAll(bin.lines[0]);
    int textLine = data[0] % 4, refText = textLine;
    int binLine = (data[0] / 4) % 2, refBin = binLine;
    size_t k = 2;
    while (k < size) {
        const uint8_t c = data[k];
        if (c % 8 == 0 && k + 1 < size) {
            // A line operation on one of the views.
            const uint8_t arg = data[k + 1];
            const bool decimal = c & 16;
            Plain &p = decimal ? bin : text;
            const int i = int(arg % (p.lines.size() + 2)) - 1;
            if (c & 64) {
                // The oldest lines dropped, as the memory budget drops them;
                // the current line moves down with its line.
                const int n = std::min(int(arg % 5), int(p.lines.size()) - 1);
                p.lines.erase(p.lines.begin(), p.lines.begin() + n);
                decimal ? bs.dropFront(n) : void(ts.dropFront(n));
                (decimal ? binLine : textLine) -= n;
                (decimal ? refBin : refText) -= n;
            } else if (c & 32) {
                p.append();
                decimal ? bs.appendLine() : ts.appendLine();
            } else {
                p.replace(i, someText(arg / 8));
                decimal ? bs.replaceLine(i, someText(arg / 8)) : ts.replaceLine(i, someText(arg / 8));
            }
            k += 2;
            continue;
        }
        const size_t n = std::min(size - k, size_t(1 + c % 97));
        if (!text.has(refText))
            refText = int(text.lines.size()) - 1;
        for (size_t j = k; j < k + n; ++j) {
            const uint8_t b = data[j];
            bin.replace(refBin, bin.read(refBin) + std::to_string(b) + ' ');
            if (bin.read(refBin).size() > kDecimal) {
                bin.append();
                refBin = int(bin.lines.size()) - 1;
            }
            if (b != 10)
                text.replace(refText, text.read(refText) + char(b));
            if (b == 13) {
                text.append();
                ++refText;
            }
            if (text.read(refText).size() > kText) {
                text.append();
                ++refText;
            }
        }
        kivo::applyText(ts, textLine, data + k, n);
        kivo::applyBin(bs, binLine, data + k, n);
        if (textLine != refText || binLine != refBin)
            std::abort();
        // Each tick: the lines it wrote; at the end: every line.
        if (ts.lineCount() != int(text.lines.size()) || bs.lineCount() != int(bin.lines.size())
            || ts.line(textLine) != text.read(refText) || bs.line(binLine) != bin.read(refBin))
            std::abort();
        k += n;
    }
    check(ts, text);
    check(bs, bin);
    return 0;
}
