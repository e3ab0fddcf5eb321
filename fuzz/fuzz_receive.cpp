// The receive line rules: random bytes in random ticks through the batched
// rules, against a per-byte reading of the rules on plain lines.
#include "MemoLines.h"
#include "ReceiveRules.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Lines as bytes; a read caps, a replace cuts at a zero.
struct Plain {
    std::vector<std::string> lines;
    std::string read(int i) const
    {
        return i < int(lines.size()) ? lines[size_t(i)].substr(0, kivo::kReadCap) : std::string();
    }
    void replace(int i, std::string s)
    {
        if (i >= int(lines.size()))
            return;
        const size_t zero = s.find('\0');
        if (zero != std::string::npos)
            s.resize(zero);
        lines[size_t(i)] = s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First bytes: where the current line starts and how the view looks;
    // the rest, split by the bytes' own values into ticks.
    const int start = data[0] % 3;
    Plain ref;
    std::string first(data[1] % 2 ? 4100 : 3, 'q');
    if (data[1] & 2)
        first[1] = '\0';
    ref.lines = { first, "typed" };
    std::vector<std::string> doc = ref.lines;
    int refLine = start, line = start;
    size_t k = 2;
    while (k < size) {
        const size_t n = std::min(size - k, size_t(1 + data[k] % 97));
        for (size_t j = k; j < k + n; ++j) {
            const uint8_t b = data[j];
            if (b != 10)
                ref.replace(refLine, ref.read(refLine) + char(b));
            if (b == 13) {
                ref.lines.emplace_back();
                ++refLine;
            }
            if (ref.read(refLine).size() > size_t(kivo::kTextLineMax)) {
                ref.lines.emplace_back();
                ++refLine;
            }
        }
        kivo::Tail t;
        t.base = std::min(line, int(doc.size()));
        for (size_t i = size_t(t.base); i < doc.size(); ++i)
            t.load(doc[i]);
        kivo::applyText(t, line, data + k, n);
        if (t.changed()) {
            doc.resize(size_t(t.firstChanged));
            for (size_t i = size_t(t.firstChanged - t.base); i < t.lines.size(); ++i)
                doc.push_back(t.lines[i]);
        }
        if (line != refLine || doc != ref.lines)
            std::abort();
        k += n;
    }
    return 0;
}
