// A real serial device through QSerialPort. On Unix a reader thread of its
// own drains the device, so nothing waits for the window's event loop: a
// pseudo-terminal holds only about 18 KB, a millisecond or so of a fast line.
#pragma once

#include "Port.h"

#include <QSerialPort>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivocom {

class DevicePort : public Port {
public:
    DevicePort(RxQueue &rx, std::function<void()> onLost);
    ~DevicePort() override;

    // False with the reason in why; the port is then closed.
    bool open(const QString &path, const LineMode &mode, std::string &why);

    State state() override;
    void pull() override;
    bool send(uint8_t b, int timeoutMs) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;
    void setBreak(bool on) override;
    uint32_t lines() override;
    void close() override;
    std::string describe() const override;

private:
    void drainQt();
    void lose();
    void startReader();
    void stopReader();
    void readLoop();
    bool reallyGone();
    bool applyMode(const LineMode &mode, std::string &why);

    QSerialPort sp_;
    RxQueue &rx_;
    std::function<void()> onLost_;
    QString path_;
    State state_ = Lost;
    bool modemLines_ = false;
    bool pty_ = false;

    // Unix: the reader's own descriptor, opened before QSerialPort takes the
    // device exclusively, and what it has read for pull() to take.
    int readFd_ = -1;
    int wake_[2] = { -1, -1 };
    std::thread reader_;
    std::atomic<bool> gone_ { false };
    std::mutex inLock_;
    std::vector<uint8_t> incoming_;
};

// Why opening path failed, in the words of the system.
std::string openFailure(const QString &path, QSerialPort::SerialPortError error, const QString &qtText);

} // namespace kivocom
