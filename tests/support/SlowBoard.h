// A slow single-board computer on the master side of a pseudo-terminal, on a
// thread of its own. Its monitor takes one byte every `takeMs` from a receive
// buffer of `holds` bytes and echoes it; after a CR it works `busyMs` more,
// taking nothing, and then sends its prompt. A byte that arrives while the
// buffer is full overwrites the newest one there, as a UART's holding
// register does on an overrun: that one is lost.
//
// Its clock is the time it reads a byte. A pseudo-terminal hands bytes on
// through a kernel worker, which on a busy machine holds some back (seen: up
// to 10 ms) and then hands them on together; a UART has no such delay. The
// buffer is the margin against that: a sender that keeps a pause P loses
// nothing unless bytes are held back for holds × P (32 ms with the defaults
// at 4 ms), while one that sends a line of more than holds + 1 bytes without
// pauses loses its (holds + 1)th byte, every time. The line's last byte always
// stays, so a check of the echo sees the line garbled at once rather than
// waiting for an echo that never comes. During the busy time after a CR the
// buffer fills the same way: the next line's bytes may come early as long as
// no more than `holds` do.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

class SlowBoard {
public:
    struct Options {
        double takeMs = 2; // 0: takes each byte as it arrives
        double busyMs = 60;
        std::string prompt = ">";
        size_t holds = 8;
    };
    using Clock = std::chrono::steady_clock;

    SlowBoard(int fd, Options o) : fd_(fd), o_(std::move(o)), start_(Clock::now())
    {
        thread_ = std::thread([this] { loop(); });
        // Where the system lets it, the board wakes before anything else:
        // its clock judges the gaps.
        sched_param p {};
        p.sched_priority = 1;
        pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &p);
    }
    ~SlowBoard() { stop(); }
    SlowBoard(const SlowBoard &) = delete;
    SlowBoard &operator=(const SlowBoard &) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // What it took, in order.
    std::string taken() const
    {
        std::lock_guard<std::mutex> l(m_);
        return taken_;
    }
    // Every byte that arrived, taken or not, and when (ms since start).
    std::string arrived() const
    {
        std::lock_guard<std::mutex> l(m_);
        return arrived_;
    }
    std::vector<double> arrivals() const
    {
        std::lock_guard<std::mutex> l(m_);
        return arrivals_;
    }
    // When each prompt went out.
    std::vector<double> prompts() const
    {
        std::lock_guard<std::mutex> l(m_);
        return prompts_;
    }
    // Where the first byte it lost was, counting lines from 1 by every CR
    // that arrived and columns from 1; 0 while it lost none.
    int firstLostLine() const
    {
        std::lock_guard<std::mutex> l(m_);
        return firstLostLine_;
    }
    int firstLostColumn() const
    {
        std::lock_guard<std::mutex> l(m_);
        return firstLostColumn_;
    }
    std::string firstLoss() const
    {
        std::lock_guard<std::mutex> l(m_);
        if (firstLostLine_ == 0)
            return "nothing lost";
        return "lost line " + std::to_string(firstLostLine_) + ", column " + std::to_string(firstLostColumn_) + ", "
            + std::to_string(firstLostRead_) + " bytes in the read that overran";
    }
    double ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

private:
    struct Held {
        char byte;
        double at;
        int line;
        int column;
    };

    void send(const std::string &s)
    {
        size_t done = 0;
        while (done < s.size() && !stop_) {
            const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n > 0)
                done += size_t(n);
            else {
                pollfd p { fd_, POLLOUT, 0 };
                ::poll(&p, 1, 10);
            }
        }
    }
    // The monitor's work up to `now`, on its own clock: what it takes is
    // taken when it was due, however late this thread runs.
    void work(double now)
    {
        for (;;) {
            if (promptDue_ && now >= freeAt_) {
                promptDue_ = false;
                {
                    std::lock_guard<std::mutex> l(m_);
                    prompts_.push_back(ms());
                }
                send(o_.prompt);
                continue;
            }
            if (promptDue_ || held_.empty())
                return;
            const double at = std::max(freeAt_, held_.front().at);
            if (at > now)
                return;
            const char c = held_.front().byte;
            held_.pop_front();
            {
                std::lock_guard<std::mutex> l(m_);
                taken_.push_back(c);
            }
            send(std::string(1, c));
            freeAt_ = at + o_.takeMs;
            if (c == '\r') {
                freeAt_ = at + o_.busyMs;
                promptDue_ = true;
            }
        }
    }
    // When work() next has something to do; negative: only when bytes come.
    double nextDue() const
    {
        if (promptDue_)
            return freeAt_;
        if (!held_.empty())
            return std::max(freeAt_, held_.front().at);
        return -1;
    }
    void arrive(char c, double at, int readSize)
    {
        std::lock_guard<std::mutex> l(m_);
        arrived_.push_back(c);
        arrivals_.push_back(at);
        const Held h { c, at, line_, ++column_ };
        if (c == '\r') {
            ++line_;
            column_ = 0;
        }
        if (held_.size() < std::max<size_t>(o_.holds, 1)) {
            held_.push_back(h);
            return;
        }
        if (firstLostLine_ == 0) {
            firstLostLine_ = held_.back().line;
            firstLostColumn_ = held_.back().column;
            firstLostRead_ = readSize;
        }
        held_.back() = h;
    }
    void loop()
    {
        while (!stop_) {
            work(ms());
            const double due = nextDue();
            const int wait = due < 0 ? 20 : std::clamp(int(std::ceil(due - ms())), 0, 20);
            pollfd p { fd_, POLLIN, 0 };
            if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            const double at = ms();
            // What was due before these bytes came is done first.
            work(at);
            for (ssize_t i = 0; i < n; ++i) {
                arrive(buf[i], at, int(n));
                work(at);
            }
        }
    }

    int fd_;
    Options o_;
    Clock::time_point start_;
    std::atomic<bool> stop_ { false };
    // The board thread's own.
    std::deque<Held> held_;
    double freeAt_ = 0;
    bool promptDue_ = false;
    int line_ = 1;
    int column_ = 0;
    // Shared with the test.
    mutable std::mutex m_;
    std::string taken_;
    std::string arrived_;
    std::vector<double> arrivals_;
    std::vector<double> prompts_;
    int firstLostLine_ = 0;
    int firstLostColumn_ = 0;
    int firstLostRead_ = 0;
    std::thread thread_;
};
