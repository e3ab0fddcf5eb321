// Where the connection's ports come from: the machine it asks (tests put a
// stand-in here), and this machine's, which makes each port by the kind its
// target has.
#pragma once

#include "core/Failure.h"
#include "core/ModeString.h"
#include "core/Port.h"
#include "core/PortMap.h"
#include "core/Timing.h"

#include <QString>
#include <memory>

namespace kivocom {

// What the connection asks of the machine.
class Machine {
public:
    virtual ~Machine() = default;
    virtual PortTarget map(int com) = 0;
    // Where the device that was at t is now, or empty while it is away.
    virtual QString whereNow(const PortTarget &t) = 0;
    // The port of t, at t.device, waiting as timing says; null with why. A
    // network port may still be connecting.
    virtual std::unique_ptr<Port> open(const PortTarget &t, const LineMode &mode, const Timing &timing, Failure &why)
        = 0;
    // Starts connecting to the network port t again without waiting; the
    // port says when it got there (connecting(), gone()). Null: not now.
    virtual std::unique_ptr<Port> reconnect(const PortTarget &, const LineMode &, const Timing &) { return nullptr; }
    virtual QString portList() = 0;
    virtual QString describe(int com) = 0;
};

// This machine: the port map, QSerialPortInfo and the three kinds of port.
Machine &realMachine();

// Makes the port of t by its kind and opens it: a device at t.device, the
// loopback plug, or a network port that has started to connect (it says
// when it got there: connecting(), startFailure()).
std::unique_ptr<Port> makePort(const PortTarget &t, const LineMode &mode, const Timing &timing, Failure &why);

} // namespace kivocom
