// A real serial device through QSerialPort.
#pragma once

#include "Port.h"

#include <QSerialPort>
#include <QString>
#include <functional>

namespace kivocom {

class DevicePort : public Port {
public:
    DevicePort(RxQueue &rx, std::function<void()> onLost);
    ~DevicePort() override;

    // False with the reason in why; the port is then closed.
    bool open(const QString &path, const LineMode &mode, std::string &why);

    State state() const override { return state_; }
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
    bool reallyGone();
    bool applyMode(const LineMode &mode, std::string &why);

    QSerialPort sp_;
    RxQueue &rx_;
    std::function<void()> onLost_;
    QString path_;
    State state_ = Lost;
    bool modemLines_ = false;
    bool pty_ = false;
};

// Why opening path failed, in the words of the system.
std::string openFailure(const QString &path, QSerialPort::SerialPortError error, const QString &qtText);

} // namespace kivocom
