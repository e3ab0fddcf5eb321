/*
 * Recognises and splits the network addresses a COM number can be mapped to. looksLikeNetAddress
 * tests the scheme alone, so a caller can tell a malformed address from a device path;
 * parseNetAddress then checks the rest and gives a German reason for the first fault. Nothing is
 * resolved or connected here: host characters are checked, not whether the host exists.
 */
#include "core/NetAddress.h"

#include <cctype>

namespace kivocom {
namespace {

// The prefix must be given in lower case, as only s is lowered. On a match len is the prefix's
// length, which is where the host begins.
bool startsWithNoCase(const std::string &s, const char *prefix, size_t &len)
{
    len = 0;
    for (; prefix[len]; ++len)
        if (len >= s.size() || std::tolower(static_cast<unsigned char>(s[len])) != prefix[len])
            return false;
    return true;
}

bool nameChar(char c)
{
    // The cast matters: the ctype functions are undefined for negative values, which bytes of
    // UTF-8 text are where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

} // namespace

bool looksLikeNetAddress(const std::string &value)
{
    size_t len = 0;
    return startsWithNoCase(value, "rfc2217://", len) || startsWithNoCase(value, "tcp://", len);
}

bool parseNetAddress(const std::string &value, NetAddress &out, std::string &why)
{
    size_t len = 0;
    NetAddress a;
    if (startsWithNoCase(value, "rfc2217://", len)) {
        a.rfc2217 = true;
    } else if (startsWithNoCase(value, "tcp://", len)) {
        a.rfc2217 = false;
    } else {
        why = "die Adresse beginnt weder mit rfc2217:// noch mit tcp://";
        return false;
    }
    const std::string form = std::string(a.rfc2217 ? "rfc2217" : "tcp") + "://RECHNER:PORT";
    std::string rest = value.substr(len);
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            why = "die schließende Klammer der IPv6-Adresse fehlt";
            return false;
        }
        // For "[::1]:3001" close is 4, so the host is the three characters "::1" and the port text
        // starts at index 6.
        a.host = rest.substr(1, close - 1);
        for (char c : a.host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                why = "in der IPv6-Adresse steht ein Zeichen, das dort nicht hingehört";
                return false;
            }
        if (a.host.find(':') == std::string::npos) {
            why = "in eckigen Klammern steht nur eine IPv6-Adresse";
            return false;
        }
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = "nach der IPv6-Adresse fehlt der Port (Form: " + form + ")";
            return false;
        }
        portText = rest.substr(close + 2);
    } else {
        const size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            why = "der Port fehlt (Form: " + form + ")";
            return false;
        }
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        // Runs before the empty-host check so that an unbracketed "::1:3001", whose host part is
        // empty, gets the hint about brackets.
        if (portText.find(':') != std::string::npos) {
            why = "eine IPv6-Adresse steht in eckigen Klammern (etwa [::1]:3001)";
            return false;
        }
        for (char c : a.host)
            if (!nameChar(c)) {
                why = "im Rechnernamen steht ein Zeichen, das dort nicht hingehört";
                return false;
            }
    }
    if (a.host.empty()) {
        why = "der Rechner fehlt (Form: " + form + ")";
        return false;
    }
    if (portText.empty()) {
        why = "der Port fehlt (Form: " + form + ")";
        return false;
    }
    unsigned long port = 0;
    for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            why = "der Port ist keine Zahl (Form: " + form + ")";
            return false;
        }
        port = port * 10 + unsigned(c - '0');
        // Stopping at the first value above 65535 keeps a long run of digits from overflowing
        // port; 70000 ends here and the range check below refuses it.
        if (port > 65535)
            break;
    }
    if (port < 1 || port > 65535) {
        why = "der Port liegt nicht zwischen 1 und 65535";
        return false;
    }
    a.port = static_cast<uint16_t>(port);
    // out changes only on success; on failure the caller keeps its old address.
    out = a;
    return true;
}

} // namespace kivocom
