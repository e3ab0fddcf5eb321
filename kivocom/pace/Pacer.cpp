#include "pace/Pacer.h"

#include "platform/Thread.h"

#include <algorithm>
#include <utility>
#if defined(__linux__) || defined(__FreeBSD__)
#include <cerrno>
#include <ctime>
#endif

namespace kivocom {

namespace {

bool endsWith(const std::string &s, const std::string &tail)
{
    return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Pacer::Clock::duration ms(double v)
{
    return std::chrono::duration_cast<Pacer::Clock::duration>(std::chrono::duration<double, std::milli>(v));
}

// Sleeps to `until` on the steady clock; a signal does not cut it short.
// Once per byte, a plain sleep costs less than a wait on a condition.
void sleepUntil(Pacer::Clock::time_point until)
{
#if defined(__linux__) || defined(__FreeBSD__)
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec at { time_t(ns / 1000000000), long(ns % 1000000000) };
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
#else
    std::this_thread::sleep_until(until);
#endif
}

// The way from the driver to the line (a pseudo-terminal's hand-over, an
// adapter's frame, a UART's FIFO) now and then delivers a byte some tens of
// microseconds late; without a guard the byte after it would make that up,
// and the board would see a pause shorter than asked. A long pause (a line
// pause above all) is given more, as a hundredth of it costs little.
Pacer::Clock::duration guarded(double pauseMs)
{
    if (pauseMs <= 0)
        return Pacer::Clock::duration::zero();
    const Pacer::Clock::duration least = std::chrono::microseconds(Pacer::kGuardUs);
    return ms(pauseMs) + std::max(ms(pauseMs / Pacer::kGuardShare), least);
}

} // namespace

// Inside a line nothing waits for what comes back; a gating line end's
// answer, the prompt above all, is read the moment it arrives.
void Pacer::ease(bool on)
{
    // Where the caller tells a line's echo from its answer only by when they
    // were read, received bytes are read at once: an echo read late would
    // count as the answer.
    if (on && !plan_.releaseEach && (!plan_.prompt.empty() || !plan_.refusal.empty()))
        return;
    if (on != eased_ && line_.ease) {
        eased_ = on;
        line_.ease(on);
    }
}

int64_t Pacer::nowNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
}

bool Pacer::start(Plan plan, Line line, uint64_t readBase)
{
    stop();
    line_ = std::move(line);
    readBase_ = readBase;
    {
        // The port's thread may be in received() meanwhile.
        std::lock_guard<std::mutex> hold(lock_);
        plan_ = std::move(plan);
        stop_ = over_ = gated_ = listening_ = prompted_ = refused_ = stopped_ = false;
        halt_.store(false, std::memory_order_release);
        any_ = sending_ = inGate_ = eased_ = false;
        next_ = lineNo_ = 0;
        released_ = -1;
        heard_.clear();
        left_.clear();
        taken_ = 0;
        stallSinceNs_ = -1;
        begun_ = true;
        left_.reserve(std::min<size_t>(plan_.bytes.size(), 4096));
    }
    start_ = Clock::now();
    return !startThread(thread_, std::string(), [this] { loop(); });
}

void Pacer::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        halt_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    over_ = true;
    // The port may go once stopped: what it had read is kept for the looks.
    if (begun_ && !stopped_) {
        finalRead_ = line_.readCount() - readBase_;
        stopped_ = true;
    }
}

void Pacer::received(const uint8_t *p, size_t n)
{
    bool opened = false;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!listening_ || prompted_)
            return;
        const size_t keep = std::max(plan_.prompt.size(), plan_.refusal.size());
        for (size_t i = 0; i < n && !prompted_; ++i) {
            heard_.push_back(char(p[i]));
            if (heard_.size() > keep)
                heard_.erase(0, heard_.size() - keep);
            if (!refused_ && endsWith(heard_, plan_.refusal))
                refused_ = true;
            if (plan_.prompt.empty())
                continue;
            if (endsWith(heard_, plan_.prompt))
                prompted_ = opened = true;
        }
        // The prompt opened the gate and no pause is left: the byte goes
        // from here, a wake-up of the sending thread sooner.
        Waiting why = Sending;
        if (opened && inGate_ && !sending_ && !stop_ && next_ < plan_.bytes.size() && gateOpen(why)
            && due() <= Clock::now())
            sendNext(hold, false);
    }
    if (opened)
        wake_.notify_all();
}

void Pacer::release(uint32_t line)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = std::max<int64_t>(released_, line);
    }
    wake_.notify_all();
}

bool Pacer::started() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return begun_;
}

Pacer::Look Pacer::look(std::vector<Left> &out, size_t room)
{
    std::lock_guard<std::mutex> hold(lock_);
    const size_t n = std::min(room, left_.size());
    out.assign(left_.begin(), left_.begin() + std::ptrdiff_t(n));
    left_.erase(left_.begin(), left_.begin() + std::ptrdiff_t(n));
    Look l;
    // A byte read after the next one to hand over began its write may be
    // its echo: it waits for the next look.
    if (!left_.empty())
        l.readNow = left_.front().readBefore;
    else if (sending_)
        l.readNow = inflightBefore_;
    else if (stopped_)
        l.readNow = finalRead_;
    else
        l.readNow = line_.readCount() - readBase_;
    l.taken = taken_;
    l.stalledNs = stallSinceNs_ < 0 ? 0 : nowNs() - stallSinceNs_;
    if (over_ && left_.empty())
        l.waiting = Over;
    else if (gated_ && !plan_.prompt.empty() && !prompted_)
        l.waiting = Prompt;
    else if (gated_ && (plan_.releaseEach || refused_) && released_ < int64_t(lineNo_) - 1)
        l.waiting = Caller;
    return l;
}

bool Pacer::gateOpen(Waiting &why) const
{
    why = Sending;
    if (!gated_)
        return true;
    if (!plan_.prompt.empty() && !prompted_) {
        why = Prompt;
        return false;
    }
    if ((plan_.releaseEach || refused_) && released_ < int64_t(lineNo_) - 1) {
        why = Caller;
        return false;
    }
    return true;
}

Pacer::Clock::time_point Pacer::due() const
{
    // The pauses: minimums from when the byte before, and the holding line end, left.
    Clock::time_point due = Clock::time_point::min();
    if (any_)
        due = lastLeft_ + guarded(plan_.charGapMs);
    if (gated_)
        due = std::max(due, lineEndLeft_ + guarded(plan_.lineGapMs));
    return due;
}

Pacer::Clock::time_point Pacer::sentAt(Clock::time_point at) const
{
    if (!line_.queued)
        return at;
    // A line held by its flow control may never empty: then the pause counts
    // from the give-up, later than the byte can have left.
    const Clock::time_point limit = at + std::chrono::milliseconds(kDrainLimitMs);
    while (line_.queued() > 0 && !halt_.load(std::memory_order_acquire) && at < limit) {
        sleepUntil(Clock::now() + std::chrono::microseconds(200));
        at = Clock::now();
    }
    return at;
}

bool Pacer::sendNext(std::unique_lock<std::mutex> &hold, bool mayWait)
{
    const uint8_t b = plan_.bytes[next_];
    const bool lineEnd = next_ + 1 == plan_.lineEnds[lineNo_];
    const bool gates = lineEnd && plan_.lineGates[lineNo_] != 0 && next_ + 1 < plan_.bytes.size();
    // Where nothing waits for what answers a line end, the reader stays eased.
    const bool answered = gates && (plan_.releaseEach || !plan_.prompt.empty() || !plan_.refusal.empty());
    if (gates) {
        // What answers this byte counts from before it leaves: a prompt
        // may come back at once.
        heard_.clear();
        prompted_ = refused_ = false;
        listening_ = !plan_.prompt.empty() || !plan_.refusal.empty();
    }
    if (answered)
        ease(false);
    // Counted before the write: a byte read meanwhile cannot answer this one.
    const uint64_t before = line_.readCount() - readBase_;
    inflightBefore_ = before;
    sending_ = true;
    hold.unlock();
    const bool taken = line_.send(b, kTryMs);
    const Clock::time_point at = Clock::now();
    // A line's pause counts from when its end left the wire, not from when
    // the driver took it: bytes before it may still wait in a UART's FIFO.
    const Clock::time_point ended = taken && gates && plan_.lineGapMs > 0 && mayWait ? sentAt(at) : at;
    hold.lock();
    sending_ = false;
    if (!taken) {
        if (stallSinceNs_ < 0)
            stallSinceNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count();
        return false;
    }
    stallSinceNs_ = -1;
    if (!answered)
        ease(next_ + 1 < plan_.bytes.size());
    left_.push_back({ std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count(), before });
    ++taken_;
    any_ = true;
    lastLeft_ = at;
    gated_ = false;
    listening_ = gates;
    ++next_;
    if (lineEnd) {
        ++lineNo_;
        if (gates) {
            gated_ = true;
            lineEndLeft_ = ended;
        }
    }
    return true;
}

void Pacer::loop()
{
    const size_t count = plan_.bytes.size();
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_ && next_ < count) {
        Waiting why = Sending;
        if (!gateOpen(why)) {
            inGate_ = true;
            wake_.wait(hold, [&] { return stop_ || (!sending_ && gateOpen(why)); });
            inGate_ = false;
            continue;
        }
        // Slept to the absolute time, so a late wake-up never shortens the
        // next pause; in steps a stop need not wait longer than.
        const Clock::time_point until = due();
        if (until > Clock::now()) {
            hold.unlock();
            for (Clock::time_point now = Clock::now(); now < until && !halt_.load(std::memory_order_acquire);
                 now = Clock::now())
                sleepUntil(std::min(until, now + std::chrono::milliseconds(kTryMs)));
            hold.lock();
            if (stop_)
                break;
            // What came during the pause (a refusal above all) may hold
            // the next line: the gate is asked again.
            continue;
        }
        if (!sendNext(hold, true) && line_.gone())
            break;
    }
    ease(false);
    over_ = true;
}

} // namespace kivocom
