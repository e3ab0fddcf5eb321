// How the connection keeps a port: it looks at an open one for a loss, and
// tries a lost one again, each on a timer of the application's event loop.
// A device is opened again where the machine says it is now; a server is
// connected to anew in the port's own thread, and a try only looks whether
// that got there.
#pragma once

#include "connection/PortFactory.h"
#include "core/ModeString.h"
#include "core/Port.h"
#include "core/PortMap.h"
#include "core/Timing.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace kivocom {

class Reconnect {
public:
    Reconnect(Machine &machine, const Timing &timing);
    Reconnect(const Reconnect &) = delete;
    Reconnect &operator=(const Reconnect &) = delete;

    // What the timers call: look every timing.watchMs while watching, retry
    // every timing.retryMs while waiting.
    void whenDue(const std::function<void()> &look, const std::function<void()> &retry);

    // A port is open: look at it for a loss.
    void watch();
    // The port was lost: try it again.
    void wait();
    // Closed: neither, and a connect under way is dropped.
    void stop();

    // One try for lost target t with mode: its port and where it is now, or
    // null while it is not there (yet).
    std::unique_ptr<Port> tryAgain(const PortTarget &t, const LineMode &mode, QString &where);

private:
    void start(QTimer &timer);

    Machine &machine_;
    const Timing timing_;
    QTimer watch_, retry_;
    std::unique_ptr<Port> coming_; // a lost network port connecting again
};

} // namespace kivocom
