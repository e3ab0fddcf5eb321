// A network port's address as KIVOCOM_COM<n> writes it:
// rfc2217://HOST:PORT or tcp://HOST:PORT, HOST a name, an IPv4 address or an
// IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <string>

namespace kivocom {

struct NetAddress {
    bool rfc2217 = true; // false: raw TCP, data only
    std::string host; // without brackets
    uint16_t port = 0;
};

// What a raw TCP port carries, in words for the port list and the open line.
inline constexpr char kRawTcpCarries[]
    = "nur Daten; Baudrate, Parität, Stoppbits und Modemleitungen gibt es hier nicht";

// True when value starts with one of the two schemes (in any case).
bool looksLikeNetAddress(const std::string &value);

// True when value is well formed; otherwise false with the reason in German.
bool parseNetAddress(const std::string &value, NetAddress &out, std::string &why);

} // namespace kivocom
