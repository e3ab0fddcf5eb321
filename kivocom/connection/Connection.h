// The one owner of the library's state: the open port, the receive queue,
// the line mode, the last DTR/RTS/break states, the status and its reason.
// Its states are Closed, Connecting, Open and Lost: open (at once, or
// through connecting to a server), close, lose and come back.
// How a port is looked at and tried again is Reconnect's, what the
// connection says is ConnectionWords', and where ports come from the
// Machine's.
#pragma once

#include "connection/ConnectionWords.h"
#include "connection/PortFactory.h"
#include "connection/Reconnect.h"
#include "core/Failure.h"
#include "core/LineCounters.h"
#include "core/ModeString.h"
#include "core/Port.h"
#include "core/PortMap.h"
#include "core/RxQueue.h"
#include "core/Timing.h"
#include "pace/Pacer.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivocom {

class Connection {
public:
    enum State { Closed = KIVOCOM_CLOSED, Open = KIVOCOM_OPEN, Lost = KIVOCOM_LOST, Connecting = KIVOCOM_CONNECTING };

    // The connection and the ports it opens wait as timing says.
    explicit Connection(Machine &machine, const Timing &timing = Timing());
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int32_t open(const char *mode);
    void close();
    void setTimeouts(int32_t tenths);
    // KIVOCOM_TAKEN, KIVOCOM_TO_SERVER or KIVOCOM_NOT_TAKEN. A byte not
    // taken counts as not sent, unless the caller keeps it to try again.
    int32_t send(int32_t value, bool callerKeeps = false);
    uint32_t waiting();
    int32_t read() { return rx_.size() ? rx_.take() : 0; }
    // READBYTES: what waits, and what the port has for it once that is used up.
    uint32_t readMany(uint8_t *into, uint32_t max);
    void setDtr(bool on);
    void setRts(bool on);
    void setBreak(bool on);
    int32_t line(uint32_t bit) const;
    // A connect that came to an end is taken in here, so a caller without
    // the watch timer sees it too.
    int32_t state();
    // Valid until the next call of either.
    const char *reason();
    const char *device(int com);
    // COMPACE: the paced upload on the open port.
    int32_t pace(kivocom_pace &p);
    // COMCOUNTERS: what the driver counted since Open.
    int32_t counters(uint32_t *out, int32_t n) const;

    // Looks at the open port: a device that went away is closed here and
    // waited for. The watch timer calls it; tests may too.
    void service();
    // One try to open a lost device again where it is now. The retry timer
    // calls it; tests may too.
    void retry();

private:
    // The rest of an open once port_ is the device's.
    int32_t opened(const LineMode &m, const PortTarget &t);
    // The state of a port begun with m on t: Open, or Connecting while
    // port_ connects to a server in its own thread.
    int32_t begin(const LineMode &m, const PortTarget &t, State s);
    // The connect came to an end: open, or closed with its failure.
    void settle();
    void lose();
    // The lost device is back as port, at path.
    void back(std::unique_ptr<Port> port, const QString &path);
    void noteCounted();
    void stopPacing();
    void takeFromPort();

    Machine &machine_;
    const Timing timing_;
    RxQueue rx_;
    std::unique_ptr<Port> port_;
    State state_ = Closed;
    int com_ = 0;
    LineMode mode_;
    PortTarget target_;
    QString path_; // where the device is: the target's, or where it came back
    bool dtr_ = false, rts_ = false, brk_ = false;
    int timeoutMs_ = 200;
    Unsent unsent_;
    // The driver's counters at Open, so counting starts there, and what had
    // been counted at the last look: a device that comes back goes on from it.
    LineCounters countedAtOpen_, counted_;
    Failure failure_ { Failure::NotOpen, {}, 0, {} };
    std::string out_;
    Reconnect reconnect_;
    Pacer pacer_; // sends on the port's behalf: stopped before the port goes
    std::vector<Pacer::Left> left_;
};

} // namespace kivocom
