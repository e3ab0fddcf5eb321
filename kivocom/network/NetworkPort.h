// A serial port on a network server: RFC 2217 (Telnet Com Port Control) or
// raw TCP. Its own thread connects, negotiates and then reads, parsing the
// Telnet stream into the bounded receive buffer and the line and modem
// states the server notifies, so no getter waits for the network. Sends go
// out from the caller's thread at the call.
#pragma once

#include "core/Failure.h"
#include "core/ModeString.h"
#include "core/NetAddress.h"
#include "core/Port.h"
#include "core/RxQueue.h"
#include "core/Timing.h"
#include "network/Socket.h"
#include "network/Telnet.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kivocom {

class NetworkPort final : public Port {
public:
    // At most this much waits to be sent before the stream counts as broken.
    static constexpr size_t kOutBound = size_t(64) << 10;

    // Connects and waits for answers as timing says.
    NetworkPort(
        const NetAddress &address, std::string name, const Timing &timing = Timing(), size_t bound = kQueueBound);
    ~NetworkPort() override;

    // Starts connecting in the port's thread and returns at once.
    void start(const LineMode &mode);
    // Waits until the start has come to an end: nothing, or what failed.
    Failure finish();

    bool connecting() const override { return !settled_.load(std::memory_order_acquire); }
    bool gone() const override { return gone_.load(std::memory_order_acquire); }
    void take(RxQueue &rx) override;
    bool send(uint8_t b, int timeoutMs) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;
    void setBreak(bool on) override;
    uint32_t lines() const override;
    bool counters(LineCounters &out) const override;
    void close() override;
    std::string describe() const override;
    std::string note() const override;
    bool carriesSettings() const override { return address_.rfc2217; }

    // The server left a DTR or RTS request unanswered.
    bool silentOnControl() const;

private:
    struct Events;
    void run();
    Failure connectAndNegotiate(Events &ev);
    bool readSome(Events &ev);
    // Appends bytes to what waits to be sent and hands over what fits, at
    // most timeoutMs waiting for room; false when the stream broke.
    bool queueOut(const std::vector<uint8_t> &bytes, int timeoutMs, bool dropWhenFull);
    bool flushOut(int timeoutMs); // writeLock_ held
    void control(uint8_t value);
    void settle(const Failure &f);

    const NetAddress address_;
    const std::string name_;
    const Timing timing_;
    LineMode mode_;
    Stream stream_;
    telnet::Client client_;
    std::thread thread_;
    std::atomic<bool> stop_ { false }, gone_ { false }, settled_ { false };
    std::atomic<uint32_t> modem_ { 0 };
    std::atomic<int64_t> controlAskedAt_ { 0 }; // 0: nothing waits for an answer

    mutable std::mutex lock_;
    std::condition_variable settledCv_;
    Failure failure_; // guarded by lock_
    LineCounters counted_; // guarded by lock_
    RxBuffer buffer_; // received data; the thread waits for take() while it is full

    std::mutex writeLock_;
    std::vector<uint8_t> out_; // escaped bytes not yet handed over, guarded by writeLock_
    std::atomic<bool> outPending_ { false };

    // The thread's own.
    std::vector<uint8_t> scratch_, data_, replies_;
};

} // namespace kivocom
