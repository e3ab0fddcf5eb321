// A board's monitor that echoes, on the master side of a pseudo-terminal, on
// a thread of its own. It takes one byte, works on it 0.3 to 3 ms and echoes
// it; a CR it echoes as CR LF, works 30 ms more and answers "OK" or "ERR"
// and then, unless it has none, its prompt. Whatever arrives before the echo
// (or the answer) went out is lost: it reads everything waiting just before
// it writes, and keeps none of it.
//
// Its rules are causal, not timed: a sender that waits for each echo, or for
// the prompt after a line end, loses nothing however late any thread runs.
// Without a prompt, the next line must wait out the 30 ms; that is the one
// rule of time, and a test gives it a generous margin.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

class MonitorBoard {
public:
    struct Options {
        std::string prompt = ">";
        // Lines (from 1) it refuses whatever they hold; a line with a byte
        // lost is refused too.
        std::set<int> refuse;
        double busyMs = 30;
    };

    MonitorBoard(int fd, Options o) : fd_(fd), o_(std::move(o))
    {
        thread_ = std::thread([this] { loop(); });
    }
    ~MonitorBoard() { stop(); }
    MonitorBoard(const MonitorBoard &) = delete;
    MonitorBoard &operator=(const MonitorBoard &) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // What it took, in order, CR ending each line.
    std::string taken() const
    {
        std::lock_guard<std::mutex> l(m_);
        return taken_;
    }
    // How many bytes it lost, and the lines it answered.
    size_t lost() const
    {
        std::lock_guard<std::mutex> l(m_);
        return lost_;
    }
    int answered() const
    {
        std::lock_guard<std::mutex> l(m_);
        return line_ - 1;
    }

private:
    void write(const std::string &s)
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
    // Everything waiting now arrived while it worked: lost.
    void drop()
    {
        char buf[512];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            std::lock_guard<std::mutex> l(m_);
            lost_ += size_t(n);
            lineLost_ = true;
        }
    }
    void work(double ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(ms * 1000));
        std::this_thread::sleep_until(until);
    }
    void take(char c)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            taken_.push_back(c);
        }
        work(std::uniform_real_distribution<double>(0.3, 3.0)(random_));
        drop();
        if (c != '\r') {
            write(std::string(1, c));
            return;
        }
        write("\r\n");
        work(o_.busyMs);
        bool refused = false;
        {
            std::lock_guard<std::mutex> l(m_);
            refused = lineLost_ || o_.refuse.count(line_) != 0;
            lineLost_ = false;
        }
        drop();
        write((refused ? "ERR" : "OK") + std::string("\r\n") + o_.prompt);
        std::lock_guard<std::mutex> l(m_);
        ++line_;
    }
    void loop()
    {
        while (!stop_) {
            pollfd p { fd_, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char c = 0;
            if (::read(fd_, &c, 1) == 1)
                take(c);
        }
    }

    int fd_;
    Options o_;
    std::atomic<bool> stop_ { false };
    std::mt19937 random_ { 25 };
    mutable std::mutex m_;
    std::string taken_;
    size_t lost_ = 0;
    bool lineLost_ = false;
    int line_ = 1;
    std::thread thread_;
};
