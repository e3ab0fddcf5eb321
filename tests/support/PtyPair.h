// A pseudo-terminal for tests: the library opens the slave as its device,
// the test plays the far end on the master.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = QString::fromLocal8Bit(::ptsname(master_));
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair()
    {
        hangUp();
        if (held_ >= 0)
            ::close(held_);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && !slave_.isEmpty(); }
    int master() const { return master_; }
    const QString &slave() const { return slave_; }

    void write(const QByteArray &data) { writeUnless(data, nullptr); }
    // The same from a thread of the test's that must end once stop is set,
    // also while nobody reads.
    void write(const QByteArray &data, const std::atomic<bool> &stop) { writeUnless(data, &stop); }
    // The same, counting in `written` what the far end has taken so far.
    void write(const QByteArray &data, const std::atomic<bool> &stop, std::atomic<qint64> &written)
    {
        writeUnless(data, &stop, &written);
    }
    // What has arrived at the far end, waiting up to ms for `want` bytes.
    QByteArray read(qsizetype want, int ms = 2000)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        char buf[4096];
        while (out.size() < want && t.elapsed() < ms) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
            else {
                pollfd p { master_, POLLIN, 0 };
                ::poll(&p, 1, 10);
            }
        }
        return out;
    }
    termios settings() const
    {
        termios t {};
        ::tcgetattr(master_, &t);
        return t;
    }
    // No echo or line editing on the far end's side either, as a program
    // that never set its terminal up would not need but a test does.
    void makeRaw()
    {
        termios t = settings();
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    // The far end goes. The pty's number stays taken while this pair lives,
    // so that no other test's pty gets it meanwhile and meets a library that
    // waits for this device to come back.
    void hangUp()
    {
        if (master_ >= 0 && held_ < 0)
            held_ = ::open(slave_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    // The same, and the number goes back to the kernel at once, for a test
    // that wants a stranger to get it.
    void release()
    {
        hangUp();
        if (held_ >= 0)
            ::close(held_);
        held_ = -1;
    }

private:
    void writeUnless(const QByteArray &data, const std::atomic<bool> *stop, std::atomic<qint64> *written = nullptr)
    {
        qsizetype done = 0;
        while (done < data.size() && !(stop && *stop)) {
            const ssize_t n = ::write(master_, data.constData() + done, size_t(data.size() - done));
            if (n > 0) {
                done += n;
                if (written)
                    *written = done;
            } else
                waitWritable(100);
        }
    }
    void waitWritable(int ms)
    {
        pollfd p { master_, POLLOUT, 0 };
        ::poll(&p, 1, ms);
    }
    int master_ = -1;
    int held_ = -1; // the slave, keeping the number after a hang-up
    QString slave_;
};

// Reads the far end of a pty on its own thread, for up to 5 s, and notes
// when each byte arrived.
class FarEndReader {
    using Clock = std::chrono::steady_clock;

public:
    struct Arrival {
        uint8_t byte;
        double ms; // since the reader started
    };

    FarEndReader(int fd, size_t want) : start_(Clock::now())
    {
        thread_ = std::thread([this, fd, want] {
            while (got_.size() < want && Clock::now() - start_ < std::chrono::seconds(5)) {
                pollfd p { fd, POLLIN, 0 };
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                uint8_t buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
                for (ssize_t i = 0; i < n; ++i)
                    got_.push_back({ buf[i], ms });
            }
        });
    }
    std::vector<Arrival> wait()
    {
        thread_.join();
        return got_;
    }

private:
    Clock::time_point start_;
    std::vector<Arrival> got_;
    std::thread thread_;
};
