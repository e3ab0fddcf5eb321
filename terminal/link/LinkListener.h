// What the link tells those who want the port's bytes: each received piece
// and each byte sent, in the order they happened. Every part of the
// program that keeps, shows or waits for bytes is one of these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {

class LinkListener {
public:
    virtual ~LinkListener() = default;

    // Before a piece of at most n bytes is read from the library. False
    // leaves it waiting there until a later take (no memory for it here).
    virtual bool reserve(size_t /*n*/) { return true; }
    // A piece as the line brought it. False: no more pieces in this take;
    // every listener still gets this one.
    virtual bool received(const uint8_t * /*p*/, size_t /*n*/) { return true; }
    // Bytes handed to the library to send.
    virtual void sent(const uint8_t * /*p*/, size_t /*n*/) { }
};

} // namespace kivo
