// A stand-in machine and port for the connection: every call made to them
// goes into one log, and they answer as the test sets them.
#pragma once

#include "connection/PortFactory.h"
#include "core/LineCounters.h"
#include "core/Port.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// What the device's driver has counted since it was loaded; every port
// opened on the device reads it.
struct Driver {
    bool keeps = true;
    kivocom::LineCounters counted;
};

class Port : public kivocom::Port {
public:
    Port(std::vector<std::string> &log, std::string path, const Driver &driver)
        : log_(log), path_(std::move(path)), driver_(driver)
    {
    }
    bool gone() const override { return gone_; }
    bool connecting() const override { return connecting_; }
    kivocom::Failure startFailure() const override { return startFailure_; }
    void take(kivocom::RxQueue &rx) override { rx.adopt(pending_); }
    bool send(uint8_t b, int) override
    {
        log_.push_back("send " + std::to_string(b));
        return !stalled_;
    }
    void setDtr(bool on) override { log_.push_back(std::string("dtr ") + (on ? "1" : "0")); }
    void setRts(bool on) override { log_.push_back(std::string("rts ") + (on ? "1" : "0")); }
    void setBreak(bool on) override { log_.push_back(std::string("break ") + (on ? "1" : "0")); }
    uint32_t lines() const override { return 0; }
    bool counters(kivocom::LineCounters &out) const override
    {
        if (driver_.keeps)
            out = driver_.counted;
        return driver_.keeps;
    }
    void close() override { log_.push_back("close " + path_); }
    std::string describe() const override { return path_; }

    bool gone_ = false;
    bool stalled_ = false; // the line takes nothing
    bool connecting_ = false; // a connect under way
    kivocom::Failure startFailure_; // why the connect did not get there
    std::vector<uint8_t> pending_; // received, for the next take

private:
    std::vector<std::string> &log_;
    std::string path_;
    const Driver &driver_;
};

// Every COM number is a USB adapter with serial number "A1", opened at
// /dev/ttyUSB0; where it is now, and whether it opens, is up to the test.
class Machine : public kivocom::Machine {
public:
    kivocom::PortTarget map(int com) override
    {
        kivocom::PortTarget t;
        t.kind = kivocom::PortTarget::Device;
        t.com = com;
        t.device = QStringLiteral("/dev/ttyUSB0");
        t.origin = origin;
        t.info = { "ttyUSB0", "/dev/ttyUSB0", "Adapter", "Hersteller", "A1" };
        return t;
    }
    QString whereNow(const kivocom::PortTarget &t) override
    {
        log.push_back("where " + t.info.serial.toStdString());
        return present;
    }
    std::unique_ptr<kivocom::Port> open(const kivocom::PortTarget &t, const kivocom::LineMode &mode,
        const kivocom::Timing &, kivocom::Failure &why) override
    {
        const std::string path = t.device.toStdString();
        log.push_back("open " + path + " " + std::to_string(mode.baud));
        if (refuse) {
            why = kivocom::failure(refusal, path);
            return nullptr;
        }
        auto p = std::make_unique<Port>(log, path, driver);
        p->connecting_ = connecting;
        p->startFailure_ = connectFailure;
        last = p.get();
        return p;
    }
    QString portList() override { return QStringLiteral("COM1 /dev/ttyUSB0"); }
    QString describe(int com) override { return QStringLiteral("COM%1 beschrieben").arg(com); }

    std::vector<std::string> log;
    QString present = QStringLiteral("/dev/ttyUSB0");
    bool refuse = false;
    kivocom::Failure::Kind refusal = kivocom::Failure::Busy; // why, when it refuses
    bool connecting = false; // the ports it opens are connects under way
    kivocom::Failure connectFailure; // and this is how they ended
    kivocom::PortTarget::Origin origin = kivocom::PortTarget::Origin::NthPort; // where the mapping comes from
    Driver driver;
    Port *last = nullptr; // the port opened last
};

} // namespace standin
