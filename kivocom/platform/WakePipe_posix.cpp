/*
 * Wakes a polling thread by a byte written to a non-blocking pipe, which stays readable until
 * drain() empties it, so a wake before the poll is not lost.
 */
#include "platform/WakePipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kivocom {

int WakePipe::open()
{
    close();
    if (::pipe(fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return errno != 0 ? errno : EMFILE;
    }
    for (const int fd : fds_)
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
            // Saved first, since close() may overwrite errno.
            const int e = errno;
            close();
            return e != 0 ? e : EMFILE;
        }
    return 0;
}

void WakePipe::close()
{
    for (int &fd : fds_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

void WakePipe::wake()
{
    const char c = 0;
    if (fds_[1] >= 0 && ::write(fds_[1], &c, 1) < 0) {
        // Full already: the waiting thread wakes anyway.
    }
}

void WakePipe::drain()
{
    char buf[64];
    // Ends when the empty non-blocking pipe makes read() fail.
    while (fds_[0] >= 0 && ::read(fds_[0], buf, sizeof buf) > 0) { }
}

} // namespace kivocom
