// A pipe that a thread's poll() watches beside its own descriptors, so that
// another thread can end the wait. Where the system has no pipes, open()
// fails with ENOSYS.
#pragma once

namespace kivocom {

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe() { close(); }
    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;

    // Makes the pipe, both ends non-blocking and closed on exec: 0, or the
    // errno with nothing left open.
    int open();
    void close();
    // The end to poll for POLLIN; -1 while there is no pipe.
    int fd() const { return fds_[0]; }
    // From any thread: ends the current or the next wait.
    void wake();
    // Uses up the wake-ups so far.
    void drain();

private:
    int fds_[2] = { -1, -1 };
};

} // namespace kivocom
