// A serial port on a network server: RFC 2217 (Telnet Com Port Control) or
// raw TCP, on Qt Network. The port's own thread runs an event loop that looks
// the name up, connects, negotiates and then reads, parsing the Telnet stream
// into the bounded receive buffer and the line and modem states the server
// notifies, so no getter and no call of the caller's thread waits for the
// network. Sends are queued for that thread, up to a bound.
#pragma once

#include "core/Failure.h"
#include "core/ModeString.h"
#include "core/NetAddress.h"
#include "core/Port.h"
#include "core/RxQueue.h"
#include "core/Timing.h"

#include <QString>
#include <functional>
#include <memory>

class QHostInfo;

namespace kivocom {

// Where a network port's names are looked up: the system's resolver, or a
// stand-in. start() answers through done at most once, from any thread,
// even before it returns; abandon() says the answer is no longer wanted.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual int start(const QString &host, std::function<void(const QHostInfo &)> done) = 0;
    virtual void abandon(int id) = 0;
};
// The system's: QHostInfo on a thread of its own, which an abandoned
// lookup leaves to end by itself.
Resolver &systemResolver();

class NetworkPort final : public Port {
public:
    // At most this much waits to be sent before a send waits for room.
    static constexpr size_t kOutBound = size_t(64) << 10;
    // How long a closing connection may take to hand over what waits, on
    // its own thread; the caller waits for it no longer than kCloseWaitMs.
    static constexpr int kFlushBoundMs = 2000;
    static constexpr int kCloseWaitMs = 40;

    NetworkPort(const NetAddress &address, std::string name, const Timing &timing = Timing(),
        size_t bound = kQueueBound, Resolver &resolver = systemResolver());
    ~NetworkPort() override;
    NetworkPort(const NetworkPort &) = delete;
    NetworkPort &operator=(const NetworkPort &) = delete;

    // Starts looking up and connecting in the port's thread and returns at once.
    void start(const LineMode &mode);
    // Waits until the start has come to an end: nothing, or what failed.
    Failure finish();

    bool connecting() const override;
    Failure startFailure() const override;
    bool gone() const override;
    void take(RxQueue &rx) override;
    bool send(uint8_t b, int timeoutMs) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;
    void setBreak(bool on) override;
    uint32_t lines() const override;
    bool counters(LineCounters &out) const override;
    // Hands what waits to the server on the port's thread, within
    // kFlushBoundMs, and returns after at most kCloseWaitMs.
    void close() override;
    std::string describe() const override;
    std::string note() const override;
    bool carriesSettings() const override;

    // The server left a DTR or RTS request unanswered.
    bool silentOnControl() const;

    // Every network port's connection hands over what waits and ends,
    // within boundMs in all; at the end of the process.
    static void finishAll(int boundMs = kFlushBoundMs);

    struct Shared;

private:
    class Thread;
    std::shared_ptr<Shared> s_;
    std::unique_ptr<Thread> thread_;
};

} // namespace kivocom
