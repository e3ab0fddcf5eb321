/*
 * Drives one non-blocking TCP socket with poll, always watching a wake descriptor beside it while
 * connecting or in wait, so another thread can end either early. A successful connect stores the
 * descriptor that wait, receive and sendSome then use, until close resets it to -1.
 */
#include "network/Socket.h"

#include "platform/Clock.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivocom {
namespace {

// Without O_NONBLOCK, connect, recv and send could block where no wake-up reaches them.
bool nonBlocking(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

// wake_ is declared before setupErr_, so it is already constructed when its open() runs here.
Stream::Stream() : setupErr_(wake_.open())
{
}

Stream::~Stream()
{
    close();
}

bool Stream::ready(int &err) const
{
    err = setupErr_;
    return setupErr_ == 0;
}

Failure::Kind Stream::connect(const std::string &host, uint16_t port, int timeoutMs, int &err)
{
    err = 0;
    // Taken before the lookup and shared by all addresses: with 5000 ms, a lookup of 1200 ms
    // leaves 3800 ms for connecting.
    const int64_t deadline = nowMs() + timeoutMs;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) {
            err = errno;
            return Failure::System;
        }
        if (rc == EAI_MEMORY)
            return Failure::NoMemory;
        return Failure::NameNotFound;
    }
    // Each failed address overwrites kind, so the caller learns why the last one tried failed.
    Failure::Kind kind = Failure::ConnRefused;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            kind = Failure::System;
            continue;
        }
        if (!nonBlocking(fd)) {
            err = errno;
            ::close(fd);
            kind = Failure::System;
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int e = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            e = errno;
            if (e == EINPROGRESS) {
                pollfd p[2] = { { fd, POLLOUT, 0 }, { wake_.fd(), POLLIN, 0 } };
                const int64_t left = deadline - nowMs();
                const int n = left > 0 ? poll(p, 2, static_cast<int>(left)) : 0;
                if (n == 0) {
                    ::close(fd);
                    kind = Failure::TimedOut;
                    // The deadline covers the whole list, so no further address is tried.
                    break;
                }
                // Looked at before the socket's result: a wake-up wins even over a connection
                // completed in the same poll. It is not drained here.
                if (p[1].revents) {
                    ::close(fd);
                    kind = Failure::Other;
                    break;
                }
                socklen_t len = sizeof e;
                // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for
                // connected.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0)
                    e = errno;
            }
        }
        if (e == 0) {
            fd_ = fd;
            freeaddrinfo(list);
            return Failure::None;
        }
        ::close(fd);
        err = e;
        kind = e == ECONNREFUSED ? Failure::ConnRefused : e == ETIMEDOUT ? Failure::TimedOut : Failure::System;
    }
    freeaddrinfo(list);
    return kind;
}

int Stream::wait(bool read, bool write, int ms)
{
    pollfd p[2] = { { fd_, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0 }, { wake_.fd(), POLLIN, 0 } };
    int n;
    do
        n = poll(p, 2, ms);
    while (n < 0 && errno == EINTR);
    int out = 0;
    if (n > 0) {
        // poll reports POLLHUP and POLLERR unasked, so Readable can come back even when read is
        // false.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR))
            out |= Readable; // a hang-up shows when reading
        if (p[0].revents & POLLOUT)
            out |= Writable;
        if (p[1].revents) {
            wake_.drain();
            out |= Woken;
        }
    }
    return out;
}

bool Stream::waitWritable(int ms)
{
    pollfd p { fd_, POLLOUT, 0 };
    int n;
    do
        n = poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    // Also true on an error or hang-up; the next sendSome then reports it.
    return n > 0;
}

long Stream::receive(uint8_t *p, size_t n)
{
    const ssize_t got = recv(fd_, p, n, 0);
    if (got > 0)
        return got;
    if (got == 0)
        return 0;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

long Stream::sendSome(const uint8_t *p, size_t n)
{
    // MSG_NOSIGNAL turns a send to a closed connection into an EPIPE error, returned as -1,
    // instead of a SIGPIPE that would by default end the process.
    const ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (put >= 0)
        return put;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void Stream::wake()
{
    wake_.wake();
}

void Stream::close()
{
    // The -1 makes a second close harmless, as when the destructor follows an explicit one.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace kivocom
