// Sends an upload's bytes on a thread of its own: each pause a minimum from
// when the byte before left, slept to an absolute time on the steady clock,
// and the gates between lines (the line pause, the prompt, the caller's
// check of what came back) decided where received bytes arrive first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivocom {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Plan {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> lineEnds; // the index after each line's last byte
        std::vector<uint8_t> lineGates; // 1: that line's end holds the next line
        double charGapMs = 0;
        double lineGapMs = 0;
        std::string prompt;
        std::string refusal;
        bool releaseEach = false;
    };
    // A byte that left: when (after start) and how many received bytes had
    // been read before it, on the caller's count.
    struct Left {
        int64_t atNs;
        uint64_t readBefore;
    };
    enum Waiting { Sending = 0, Prompt = 1, Caller = 2, Over = 3 };
    struct Look {
        uint32_t taken = 0;
        Waiting waiting = Sending;
        int64_t stalledNs = 0;
        // Received bytes read, as readBefore counts them, that answer none
        // of the bytes still to be handed over: what the caller may take as
        // heard before them.
        uint64_t readNow = 0;
    };

    // send: hands one byte to the line, true when taken within timeoutMs;
    // gone: the port went away; readCount: received bytes read so far, of
    // which the caller had readBase when this starts.
    struct Line {
        std::function<bool(uint8_t, int)> send;
        std::function<bool()> gone;
        std::function<uint64_t()> readCount;
        // Lets received bytes gather while none is needed soon; may be empty.
        std::function<void(bool)> ease;
        // Bytes the driver still holds to send; may be empty (none).
        std::function<uint32_t()> queued;
    };

    Pacer() = default;
    ~Pacer() { stop(); }
    Pacer(const Pacer &) = delete;
    Pacer &operator=(const Pacer &) = delete;

    // False when no thread could be started; a run under way is stopped first.
    bool start(Plan plan, Line line, uint64_t readBase);
    // At once: the thread ends before the next byte (or within a try to
    // hand one over); what left stays to look at.
    void stop();
    // A run has been started: what it did stays to look at, also once over.
    bool started() const;
    // Received bytes as the port reads them; any thread.
    void received(const uint8_t *p, size_t n);
    // The caller has checked what followed the end of line `line`.
    void release(uint32_t line);
    // Moves up to room of the bytes that left since the last look to out.
    Look look(std::vector<Left> &out, size_t room);

    // How long one try to hand a byte over may take; a stop waits no longer.
    static constexpr int kTryMs = 20;
    // The longest wait for a line end to leave a driver that holds it.
    static constexpr int kDrainLimitMs = 1000;
    // Added to each pause, for the jitter of the way to the line: this
    // share of it, and at least kGuardUs.
    static constexpr int kGuardUs = 50;
    static constexpr int kGuardShare = 100;

private:
    void loop();
    // The gate before line_'s first byte; false while it holds (lock held).
    bool gateOpen(Waiting &why) const;
    // When the next byte may go (lock held).
    Clock::time_point due() const;
    // Hands the next byte over, the lock let go meanwhile; false when the
    // line did not take it. The sending thread's, or the port's when the
    // prompt opens the gate.
    // mayWait: the sending thread's, which may wait for a line end to leave
    // the driver; the port's thread must go on reading.
    bool sendNext(std::unique_lock<std::mutex> &hold, bool mayWait);
    // When the driver had sent all it held, watched from `at` on.
    Clock::time_point sentAt(Clock::time_point at) const;

    Plan plan_;
    Line line_;
    uint64_t readBase_ = 0;
    Clock::time_point start_;
    std::thread thread_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_:
    size_t next_ = 0; // the next byte
    size_t lineNo_ = 0; // its line
    uint64_t inflightBefore_ = 0; // readBefore of the byte being written
    uint64_t finalRead_ = 0; // what the port had read by the stop
    int64_t released_ = -1; // the last line the caller released
    int64_t stallSinceNs_ = -1;
    std::string heard_; // the tail of what arrived since that line end
    std::vector<Left> left_;
    Clock::time_point lastLeft_, lineEndLeft_;
    uint32_t taken_ = 0;
    bool stop_ = false;
    std::atomic<bool> halt_ { false }; // stop_, for the sleep between bytes that holds no lock
    bool eased_ = false; // received bytes may gather: the middle of a line
    bool begun_ = false;
    bool over_ = false;
    bool stopped_ = false; // stop() has run: the line may be gone
    bool gated_ = false; // the line end before line lineNo_ holds it
    bool listening_ = false; // received bytes are looked at for the prompt and the refusal
    bool prompted_ = false; // the prompt came after that line end
    bool refused_ = false; // the refusal came before the prompt
    bool any_ = false; // a byte has left
    bool sending_ = false; // a byte is being handed over, the lock let go
    bool inGate_ = false; // the sending thread waits for the gate
    int64_t nowNs() const;
    void ease(bool on);
};

} // namespace kivocom
