// A TCP stream for the network port, the only place that knows the
// operating system's sockets. One thread connects and reads; any thread may
// send, one at a time.
#pragma once

#include "core/Failure.h"
#include "platform/WakePipe.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivocom {

class Stream {
public:
    Stream();
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // False when the stream cannot even be set up (no descriptors); err says why.
    bool ready(int &err) const;

    // Resolves host and connects within timeoutMs, with Nagle off. A wake()
    // ends it early. On failure the kind (name not found, refused, time-out,
    // system) with err.
    Failure::Kind connect(const std::string &host, uint16_t port, int timeoutMs, int &err);

    enum Ready : int { Readable = 1, Writable = 2, Woken = 4 };
    // Waits at most ms (-1: without limit) until the stream can be read (when
    // read), written (when write) or wake() was called; the wake-up is used up.
    int wait(bool read, bool write, int ms);
    // Waits only for room to write, without using up a wake-up.
    bool waitWritable(int ms);

    // > 0 bytes read, 0 the server closed, -1 nothing now, -2 broken.
    long receive(uint8_t *p, size_t n);
    // Bytes handed over (0 when there is no room now), -1 broken.
    long sendSome(const uint8_t *p, size_t n);

    // From any thread: ends a wait or a connect.
    void wake();
    void close();

private:
    int fd_ = -1;
    WakePipe wake_;
    int setupErr_ = 0;
};

} // namespace kivocom
