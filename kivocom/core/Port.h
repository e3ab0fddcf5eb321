// The port behind the library's calls: a device, the loopback plug or a
// server on the network.
#pragma once

#include "core/Failure.h"
#include "core/LineCounters.h"
#include "core/ModeString.h"
#include "core/RxQueue.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kivocom {

enum LineBits : uint32_t { LineCts = 1, LineDsr = 2, LineRi = 4, LineDcd = 8 };

class Port {
public:
    virtual ~Port() = default;
    // True once the device went away; what it sent before can still be taken.
    virtual bool gone() const = 0;
    // True while a port that connects in its own thread has not got there yet.
    virtual bool connecting() const { return false; }
    // Why such a port did not get there, once connecting() is false; nothing
    // when it did.
    virtual Failure startFailure() const { return {}; }
    // Moves what has been received to the end of rx.
    virtual void take(RxQueue &rx) = 0;
    // False when the byte could not be handed over within timeoutMs.
    virtual bool send(uint8_t b, int timeoutMs) = 0;
    virtual void setDtr(bool on) = 0;
    virtual void setRts(bool on) = 0;
    virtual void setBreak(bool on) = 0;
    virtual uint32_t lines() const = 0;
    // What the driver counts; false when the device keeps no counters.
    virtual bool counters(LineCounters &) const { return false; }
    // True where send() may be called from a thread of its own while this
    // one goes on with the rest; watch() and the counts work only there.
    virtual bool sendsFromAnyThread() const { return false; }
    // Shows each received piece as it arrives, on the port's thread; an
    // empty watcher ends the watch.
    virtual void watch(const std::function<void(const uint8_t *, size_t)> &) { }
    // While on, received bytes may wait a little to be read in larger
    // pieces; off takes effect at once.
    virtual void ease(bool) { }
    // Bytes handed over that the driver has not sent yet, where it can tell
    // (a UART's queue and FIFO); 0 where it cannot.
    virtual uint32_t queued() const { return 0; }
    // Bytes received since open, and how many of them take() has moved out.
    virtual uint64_t readCount() const { return 0; }
    virtual uint64_t takenCount() const { return 0; }
    // Lets what is still being sent leave, then closes.
    virtual void close() = 0;
    // Takes mode on the open device, as a new open would but without closing
    // it, so nothing that arrives meanwhile is lost: true when done (why says
    // whether it failed), false when this port cannot and must be opened anew.
    virtual bool reapply(const LineMode &, Failure &) { return false; }
    virtual std::string describe() const = 0;
    // What the user should know about this port beyond its name; may change
    // while open.
    virtual std::string note() const { return {}; }
    // False where baud rate, parity, data and stop bits reach nothing.
    virtual bool carriesSettings() const { return true; }
    // What of mode the line does not carry, in words; empty when it carries all.
    virtual std::string modeNote(const LineMode &) const { return {}; }
};

} // namespace kivocom
