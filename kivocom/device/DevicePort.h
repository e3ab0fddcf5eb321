// A real serial device through QSerialPort, which does the settings, the
// lines and on some systems everything. How received bytes reach the queue
// is the backend's: DevicePortReader.cpp (POSIX: a reader thread on its own
// descriptor, writes straight to the driver) or DevicePortQt.cpp
// (QSerialPort's own read path, on the event loop).
#pragma once

#include "core/Failure.h"
#include "core/ModeString.h"
#include "core/Port.h"
#include "core/Timing.h"

#include <QSerialPort>
#include <QString>
#include <atomic>
#include <memory>

namespace kivocom {

// The settings as QSerialPort knows them; false for a value the table lacks.
bool qtParity(char letter, QSerialPort::Parity &out);
bool qtDataBits(int bits, QSerialPort::DataBits &out);
bool qtStopBits(int stopHalves, QSerialPort::StopBits &out);

class DevicePort : public Port {
public:
    // Its receive thread, where it has one, sleeps as timing says.
    explicit DevicePort(const Timing &timing = Timing());
    ~DevicePort() override;

    // Opens path exclusively with mode; on failure the port stays closed.
    Failure open(const QString &path, const LineMode &mode);

    bool gone() const override;
    void take(RxQueue &rx) override;
    bool send(uint8_t b, int timeoutMs) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;
    void setBreak(bool on) override;
    uint32_t lines() const override;
    bool counters(LineCounters &out) const override;
    void close() override;
    bool sendsFromAnyThread() const override;
    void watch(const std::function<void(const uint8_t *, size_t)> &watcher) override;
    void ease(bool on) override;
    uint32_t queued() const override;
    uint64_t readCount() const override;
    uint64_t takenCount() const override;
    bool reapply(const LineMode &mode, Failure &why) override;
    std::string describe() const override;
    std::string modeNote(const LineMode &mode) const override;
    // A DTR, RTS or break the driver refused.
    std::string note() const override;

private:
    struct Backend;

    // Common to both backends.
    Failure openSerial(QIODevice::OpenMode how, const LineMode &mode);
    Failure applyMode(const LineMode &mode);
    Failure verifyMode(const LineMode &mode);
    Failure qtFailure(int err);
    Failure errnoFailure(int err);
    // What the driver still has to send leaves within drainMs, without the caller.
    void closeQuietly(int drainMs = 0);
    // The longest the caller waits at Close for what it sent, and the longest
    // the driver is given after that, off the caller's thread.
    static constexpr int kCloseWaitMs = 40;
    static constexpr int kDrainMs = 2000;
    // The backend's part of closing and of starting afresh.
    void stopBackend();
    void resetBackend();
    // Keeps which (0 DTR, 1 RTS, 2 break) as refused in words unless done.
    void noteRefused(int which, bool done, const char *words);
    // Forgets the last device and points QSerialPort at path.
    void prepare(const QString &path);

    QSerialPort sp_;
    QString path_;
    std::string device_;
    bool open_ = false;
    bool modemLines_ = false;
    bool pty_ = false;
    std::string refused_[3]; // what the driver would not do, per switch
    std::unique_ptr<Backend> b_;
};

} // namespace kivocom
