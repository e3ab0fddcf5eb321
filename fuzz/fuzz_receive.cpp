// The receive line rules: random bytes in random ticks through the batched
// rules, against a per-byte reading of the rules on plain lines.
#include "Codepage.h"
#include "MemoLines.h"
#include "ReceiveRules.h"

#include <cstdlib>
#include <vector>

namespace {

// Lines in stored form; read caps, replace cuts at a zero code.
struct Plain {
    std::vector<QString> lines {QString()};
    QString read(int i) const { return i < int(lines.size()) ? lines[size_t(i)].left(kivo::kReadCap) : QString(); }
    void replace(int i, QString s)
    {
        if (i >= int(lines.size()))
            return;
        for (qsizetype k = 0; k < s.size(); ++k)
            if (kivo::codeChar(s[k]).unicode() == 0) {
                s.truncate(k);
                break;
            }
        lines[size_t(i)] = s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: where the current line starts; the rest, split by the
    // bytes' own values into ticks.
    const int start = data[0] % 3;
    Plain ref;
    ref.lines.assign(2, QString(data[1] % 2 ? 4100 : 3, QChar(u'q')));
    int refLine = start;
    kivo::TextTail tail;
    std::vector<QString> doc = ref.lines;
    int line = start;
    size_t k = 2;
    while (k < size) {
        const size_t n = std::min(size - k, size_t(1 + data[k] % 97));
        for (size_t j = k; j < k + n; ++j) {
            const uint8_t b = data[j];
            if (b != 10)
                ref.replace(refLine, ref.read(refLine) + (b ? kivo::displayChar(b) : QChar(0)));
            if (b == 13) {
                ref.lines.emplace_back();
                ++refLine;
            }
            if (ref.read(refLine).size() > kivo::kTextLineMax) {
                ref.lines.emplace_back();
                ++refLine;
            }
        }
        kivo::TextTail t;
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
