// The Telnet/RFC 2217 parser on anything a server might send: never crashes,
// never gives out more than came in, and comes to the same result whether
// the bytes arrive at once or in pieces. The address form on the same bytes.
#include "core/NetAddress.h"
#include "network/Telnet.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Count : kivocom::telnet::Client::Events {
    size_t n = 0;
    std::vector<uint32_t> seen;
    void answer(uint8_t c, uint32_t v) override { seen.insert(seen.end(), { 1, c, v }), ++n; }
    void lineState(uint8_t b) override { seen.insert(seen.end(), { 2, b }), ++n; }
    void modemState(uint8_t b) override { seen.insert(seen.end(), { 3, b }), ++n; }
    void comPort(bool a) override { seen.insert(seen.end(), { 4, a }), ++n; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using kivocom::telnet::Client;
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 7) + 1;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;

    Client whole(true), pieces(true);
    std::vector<uint8_t> hello1, hello2, d1, d2, o1, o2;
    whole.start(hello1);
    pieces.start(hello2);
    Count e1, e2;
    whole.feed(p, n, d1, o1, e1);
    for (size_t i = 0; i < n; i += piece)
        pieces.feed(p + i, std::min(piece, n - i), d2, o2, e2);
    if (d1 != d2 || o1 != o2 || e1.seen != e2.seen)
        std::abort();
    // Data only shrinks; each three-byte negotiation earns at most one reply.
    if (d1.size() > n || o1.size() > n || e1.n > n)
        std::abort();

    const std::string s(reinterpret_cast<const char *>(data), size);
    kivocom::NetAddress a;
    std::string why;
    if (kivocom::parseNetAddress(s, a, why)) {
        if (a.host.empty() || a.port == 0 || !kivocom::looksLikeNetAddress(s))
            std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
