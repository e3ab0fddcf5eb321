// A slow single-board computer on the master side of a pseudo-terminal, on a
// thread of its own: it echoes each byte it takes, loses every byte that
// arrives less than `minGapMs` after the one before, and after each CR it
// takes needs `busyMs` (losing what arrives meanwhile) before it sends its
// prompt.
//
// Its clock is the time it reads a byte. A pseudo-terminal hands bytes on
// through a kernel worker, which on a busy machine was seen to hold one back
// by up to 3.6 ms: two bytes written 4 ms apart were read 0.4 ms apart. A
// UART has no such delay.
#pragma once

#include <atomic>
#include <chrono>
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
        double minGapMs = 3;
        double busyMs = 100;
        std::string prompt = ">";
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
    size_t arrived() const
    {
        std::lock_guard<std::mutex> l(m_);
        return arrivals_.size();
    }
    // Milliseconds since start of every byte that arrived, taken or not.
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
    // The line (from 1, counting every CR that arrived) of the first byte it
    // lost; 0 while it lost none.
    int firstLostLine() const
    {
        std::lock_guard<std::mutex> l(m_);
        return firstLost_;
    }
    // How that byte came: the gap before it and how many bytes one read gave.
    std::string firstLoss() const
    {
        std::lock_guard<std::mutex> l(m_);
        return "line " + std::to_string(firstLost_) + ", " + std::to_string(firstLostGap_)
            + " ms after the one before, " + std::to_string(firstLostRead_) + " bytes in one read";
    }
    double ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

private:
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
    void loop()
    {
        double last = -1e9;
        double busyUntil = -1;
        int line = 1;
        while (!stop_) {
            const double now = ms();
            if (busyUntil >= 0 && now >= busyUntil) {
                busyUntil = -1;
                send(o_.prompt);
                std::lock_guard<std::mutex> l(m_);
                prompts_.push_back(ms());
            }
            pollfd p { fd_, POLLIN, 0 };
            const int wait = busyUntil >= 0 ? std::max(0, int(busyUntil - now)) : 20;
            if (::poll(&p, 1, std::min(wait, 20)) <= 0 || !(p.revents & POLLIN))
                continue;
            unsigned char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            const double at = ms();
            for (ssize_t i = 0; i < n; ++i) {
                const bool lost = at - last < o_.minGapMs || busyUntil >= 0;
                const double last0 = last;
                last = at;
                {
                    std::lock_guard<std::mutex> l(m_);
                    arrivals_.push_back(at);
                    if (lost && firstLost_ == 0) {
                        firstLost_ = line;
                        firstLostGap_ = at - last0;
                        firstLostRead_ = int(n);
                    }
                    if (!lost)
                        taken_.push_back(char(buf[i]));
                }
                if (buf[i] == 13)
                    ++line;
                if (lost)
                    continue;
                send(std::string(1, char(buf[i])));
                if (buf[i] == 13)
                    busyUntil = at + o_.busyMs;
            }
        }
    }

    int fd_;
    Options o_;
    Clock::time_point start_;
    std::atomic<bool> stop_ { false };
    mutable std::mutex m_;
    std::string taken_;
    std::vector<double> arrivals_;
    std::vector<double> prompts_;
    int firstLost_ = 0;
    double firstLostGap_ = 0;
    int firstLostRead_ = 0;
    std::thread thread_;
};
