// The receive stores alone: text lines as a terminal shows them (a counter,
// words, CR LF every 62 bytes; then LF alone, as many boards end lines)
// handed to the text rule, then to both rules over one copy of the bytes, in
// the window's 64 KB pieces. No device, no widget: what the rules cost per
// byte, best of the runs, on one core.
#include "BenchUtil.h"
#include "receive/DecimalLines.h"
#include "receive/LineStore.h"
#include "receive/ReceiveRules.h"

#include <cstdio>
#include <string>

namespace {

std::string terminalText(size_t bytes, const std::string &end)
{
    const std::string words = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:-_+=*/()[]<>!?#%&";
    std::string text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%07d ", i);
        const size_t k = size_t(i) * 7 % words.size();
        text += counter;
        text += (words.substr(k) + words).substr(0, 52);
        text += end;
    }
    return text;
}

// Nanoseconds per byte for one pass of the rules over text.
double pass(const std::string &text, bool decimal)
{
    kivo::LineStore lines;
    kivo::DecimalLines values;
    values.shareReceived(lines.received());
    int textLine = 0;
    int binLine = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const double t0 = bench::nowMs();
    for (size_t at = 0; at < text.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, text.size() - at);
        kivo::applyText(lines, textLine, p + at, n);
        if (decimal)
            kivo::applyBin(values, binLine, p + at, n);
    }
    return (bench::nowMs() - t0) * 1e6 / double(text.size());
}

} // namespace

int main(int argc, char **argv)
{
    const double mb = bench::arg(argc, argv, "mb", 20);
    const int runs = int(bench::arg(argc, argv, "runs", 5));
    for (const char *end : { "\r\n", "\n" }) {
        const std::string text = terminalText(size_t(mb * 1e6), end);
        double textOnly = 1e9;
        double both = 1e9;
        for (int r = 0; r < runs; ++r) {
            textOnly = std::min(textOnly, pass(text, false));
            both = std::min(both, pass(text, true));
        }
        std::printf("lines ending in %s: text rule %.2f ns/byte, both rules %.2f ns/byte (%g MB, best of %d)\n",
            end[0] == '\r' ? "CR LF" : "LF", textOnly, both, mb, runs);
    }
    return 0;
}
