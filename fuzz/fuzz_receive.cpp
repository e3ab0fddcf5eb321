// The receive rules on the views' stores: random bytes in random ticks, with
// line operations and drops of the oldest lines between them, against the
// rules read byte by byte on plain lines.
#include "receive/LineStore.h"
#include "receive/ReceiveRules.h"
#include "support/ReceiveModel.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <class Store> void check(const Store &s, const model::Lines &p)
{
    if (s.lineCount() != p.count())
        std::abort();
    for (int i = -1; i <= s.lineCount(); ++i)
        if (s.readView(i) != p.view(i))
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
    // Each start's texts are made once: a fuzz run's time goes to the stores.
    static const auto starts = [] {
        struct Start {
            std::string first, typed, joined;
        };
        std::vector<Start> all;
        for (int v = 0; v < 8; ++v) {
            std::string first(v % 2 ? 4100 : 3, 'q');
            if (v & 2)
                first[1] = '\0';
            // A typed line below may hold a zero too, as a pasted one can.
            std::string typed = v & 4 ? std::string("ty\0ped", 6) : std::string("typed");
            std::string joined = first;
            joined.append(1, '\n').append(typed);
            all.push_back({ std::move(first), std::move(typed), std::move(joined) });
        }
        return all;
    }();
    static const std::string binFirst[2] = { "1 2 ", std::string(85, '7') };
    const auto &start = starts[(data[1] & 3) | (data[1] & 8) / 2];
    model::Receiver ref;
    ref.text.lines.reserve(64); // an input's lines, most of the time
    ref.bin.lines.reserve(64);
    ref.text.lines.resize(2);
    ref.text.lines[0] = start.first;
    ref.text.lines[1] = start.typed;
    ref.bin.lines[0] = binFirst[(data[1] & 4) / 4];
    // Both stores read from one copy of the received bytes, as the views do.
    // Some inputs with the text index holding most received offsets the far
    // way, as only lines of gigabytes would otherwise make it.
    kivo::LineStore ts(data[1] & 16 ? 24 : UINT32_MAX);
    kivo::DecimalLines bs;
    bs.shareReceived(ts.received());
    ts.setAll(start.joined);
    bs.setAll(ref.bin.lines[0]);
    int textLine = data[0] % 4;
    int binLine = (data[0] / 4) % 2;
    ref.textLine = textLine;
    ref.binLine = binLine;
    size_t k = 2;
    while (k < size) {
        const uint8_t c = data[k];
        if (c % 8 == 0 && k + 1 < size) {
            // A line operation on one of the views.
            const uint8_t arg = data[k + 1];
            const bool decimal = c & 16;
            model::Lines &p = decimal ? ref.bin : ref.text;
            const int i = int(arg % (p.lines.size() + 2)) - 1;
            if (c & 64) {
                // The oldest lines dropped, as the memory budget drops them;
                // the current line moves down with its line.
                const int n = std::min(int(arg % 5), p.count() - 1);
                p.dropFront(n);
                decimal ? bs.dropFront(n) : void(ts.dropFront(n));
                (decimal ? binLine : textLine) -= n;
                (decimal ? ref.binLine : ref.textLine) -= n;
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
        ref.tick(data + k, n);
        kivo::applyText(ts, textLine, data + k, n);
        kivo::applyBin(bs, binLine, data + k, n);
        if (textLine != ref.textLine || binLine != ref.binLine)
            std::abort();
        // Each tick: the lines it wrote; at the end: every line.
        if (ts.lineCount() != ref.text.count() || bs.lineCount() != ref.bin.count()
            || ts.readView(textLine) != ref.text.view(ref.textLine)
            || bs.readView(binLine) != ref.bin.view(ref.binLine))
            std::abort();
        k += n;
    }
    check(ts, ref.text);
    check(bs, ref.bin);
    return 0;
}
