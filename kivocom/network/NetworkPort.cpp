#include "network/NetworkPort.h"

#include "platform/Clock.h"
#include "platform/Thread.h"

namespace kivocom {
namespace {

using namespace telnet;

uint8_t parityCode(char p)
{
    switch (p) {
    case 'O':
        return 2;
    case 'E':
        return 3;
    case 'M':
        return 4;
    case 'S':
        return 5;
    default:
        return 1;
    }
}

uint8_t stopCode(int halves)
{
    return halves == 4 ? 2 : halves == 3 ? 3 : 1;
}

std::string settingWords(uint8_t cmd, const LineMode &m)
{
    switch (cmd) {
    case SetBaud:
        return baudWords(m.baud);
    case SetDataSize:
        return bitsWords(m.bits);
    case SetParity:
        return parityWords(m.parity);
    default:
        return stopWords(m.stopHalves);
    }
}

// The four settings in the order they are asked for.
constexpr uint8_t kSettings[] = { SetBaud, SetDataSize, SetParity, SetStopSize };

// A bit of a state the server notifies, and what it stands for.
struct Bit {
    uint32_t LineCounters::*counter;
    uint32_t bit;
    uint32_t line; // the modem line, for the modem state's bits
};
constexpr Bit kLineErrors[] = { { &LineCounters::overrun, LsOverrun, 0 }, { &LineCounters::parity, LsParity, 0 },
    { &LineCounters::frame, LsFraming, 0 }, { &LineCounters::brk, LsBreak, 0 } };
constexpr Bit kModemLines[] = { { &LineCounters::cts, MsCts, LineCts }, { &LineCounters::dsr, MsDsr, LineDsr },
    { &LineCounters::ri, MsRi, LineRi }, { &LineCounters::dcd, MsDcd, LineDcd } };

} // namespace

// What the parser reports, kept by the port's thread.
struct NetworkPort::Events : telnet::Client::Events {
    explicit Events(NetworkPort &p) : port(p) { }
    void answer(uint8_t command, uint32_t value) override
    {
        if (command == SetControl) {
            // Only an answer about DTR or RTS says the server's device has
            // modem lines; ser2net answers break even for a pseudo-terminal.
            if (value >= CtlDtrRequest && value <= CtlRtsOff)
                port.controlAskedAt_.store(0, std::memory_order_relaxed);
            return;
        }
        for (int i = 0; i < 4; ++i)
            if (kSettings[i] == command) {
                answered[i] = true;
                got[i] = value;
            }
    }
    void lineState(uint8_t bits) override
    {
        std::lock_guard<std::mutex> g(port.lock_);
        for (const Bit &b : kLineErrors)
            if (bits & b.bit)
                ++(port.counted_.*b.counter);
    }
    void modemState(uint8_t bits) override
    {
        uint32_t lines = 0;
        for (const Bit &b : kModemLines)
            if (bits & b.bit)
                lines |= b.line;
        const uint32_t changed = port.modem_.exchange(lines, std::memory_order_release) ^ lines;
        std::lock_guard<std::mutex> g(port.lock_);
        for (const Bit &b : kModemLines)
            if (changed & b.line)
                ++(port.counted_.*b.counter);
    }
    void comPort(bool agreed) override { comPortSaid = agreed ? 1 : -1; }

    NetworkPort &port;
    bool answered[4] = {};
    uint32_t got[4] = {};
    int comPortSaid = 0; // 1 agreed, -1 refused
};

NetworkPort::NetworkPort(const NetAddress &address, std::string name, const Timing &timing, size_t bound)
    : address_(address), name_(std::move(name)), timing_(timing), client_(address.rfc2217), buffer_(bound)
{
}

NetworkPort::~NetworkPort()
{
    close();
}

void NetworkPort::start(const LineMode &mode)
{
    mode_ = mode;
    int err = 0;
    if (!stream_.ready(err)) {
        settle(failure(kindOfErrno(err), name_, err));
        gone_.store(true, std::memory_order_release);
        return;
    }
    if (Failure f = startThread(thread_, name_, [this] { run(); })) {
        settle(f);
        gone_.store(true, std::memory_order_release);
    }
}

Failure NetworkPort::finish()
{
    std::unique_lock<std::mutex> g(lock_);
    settledCv_.wait(g, [this] { return settled_.load(std::memory_order_acquire); });
    return failure_;
}

void NetworkPort::settle(const Failure &f)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        failure_ = f;
        settled_.store(true, std::memory_order_release);
    }
    settledCv_.notify_all();
}

Failure NetworkPort::connectAndNegotiate(Events &ev)
{
    int err = 0;
    const Failure::Kind k = stream_.connect(address_.host, address_.port, timing_.connectMs, err);
    if (k != Failure::None)
        return failure(k, name_, err, k == Failure::NameNotFound ? address_.host : std::string());
    if (!address_.rfc2217)
        return {};
    std::vector<uint8_t> hello;
    client_.start(hello);
    // Ask for the settings at once: a server that takes the option handles
    // them once it has; the answers say whether it did.
    Client::command(SetBaud, uint32_t(mode_.baud), 4, hello);
    Client::command(SetDataSize, uint32_t(mode_.bits), 1, hello);
    Client::command(SetParity, parityCode(mode_.parity), 1, hello);
    Client::command(SetStopSize, stopCode(mode_.stopHalves), 1, hello);
    Client::command(SetLineStateMask, LsOverrun | LsParity | LsFraming | LsBreak, 1, hello);
    Client::command(SetModemStateMask, 0xff, 1, hello);
    if (!queueOut(hello, timing_.answerMs, false))
        return failure(Failure::Dropped, name_);
    const int64_t deadline = nowMs() + timing_.answerMs;
    const uint32_t want[4]
        = { uint32_t(mode_.baud), uint32_t(mode_.bits), parityCode(mode_.parity), stopCode(mode_.stopHalves) };
    for (;;) {
        if (ev.comPortSaid < 0)
            return failure(Failure::NotRfc2217, name_);
        bool all = ev.comPortSaid > 0;
        for (int i = 0; i < 4 && all; ++i)
            all = ev.answered[i];
        if (all)
            break;
        const int64_t left = deadline - nowMs();
        if (left <= 0 || stop_.load(std::memory_order_acquire))
            return failure(ev.comPortSaid > 0 ? Failure::TimedOut : Failure::NotRfc2217, name_);
        if (stream_.wait(true, false, int(left)) & Stream::Readable)
            if (!readSome(ev))
                return failure(ev.comPortSaid > 0 ? Failure::Dropped : Failure::NotRfc2217, name_);
    }
    for (int i = 0; i < 4; ++i)
        if (ev.got[i] != want[i])
            return failure(Failure::Refused, name_, 0, settingWords(kSettings[i], mode_));
    return {};
}

void NetworkPort::run()
{
    Events ev(*this);
    scratch_.resize(size_t(64) << 10);
    const Failure f = connectAndNegotiate(ev);
    if (f) {
        stream_.close();
        gone_.store(true, std::memory_order_release);
        settle(f);
        return;
    }
    settle({});
    while (!stop_.load(std::memory_order_acquire)) {
        const bool room = buffer_.room() > 0;
        const bool pending = outPending_.load(std::memory_order_acquire);
        const int r = stream_.wait(room, pending, -1);
        if (r & Stream::Writable) {
            std::lock_guard<std::mutex> g(writeLock_);
            if (!flushOut(0))
                break;
        }
        if ((r & Stream::Readable) && !readSome(ev))
            break;
    }
    gone_.store(true, std::memory_order_release);
}

bool NetworkPort::readSome(Events &ev)
{
    const long n = stream_.receive(scratch_.data(), scratch_.size());
    if (n == -1)
        return true;
    if (n <= 0)
        return false;
    data_.clear();
    replies_.clear();
    if (address_.rfc2217)
        client_.feed(scratch_.data(), size_t(n), data_, replies_, ev);
    else
        data_.assign(scratch_.data(), scratch_.data() + n);
    if (!replies_.empty() && !queueOut(replies_, 1000, false))
        return false;
    if (!data_.empty()) {
        // With no memory for what came, the stream counts as broken.
        if (!buffer_.put(data_.data(), data_.size()))
            return false;
        std::lock_guard<std::mutex> g(lock_);
        counted_.rx += uint32_t(data_.size());
    }
    return true;
}

bool NetworkPort::flushOut(int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    size_t done = 0;
    bool ok = true;
    while (done < out_.size()) {
        const long n = stream_.sendSome(out_.data() + done, out_.size() - done);
        if (n < 0) {
            ok = false;
            break;
        }
        done += size_t(n);
        if (done == out_.size())
            break;
        const int64_t left = deadline - nowMs();
        if (left <= 0 || !stream_.waitWritable(int(left)))
            break;
    }
    out_.erase(out_.begin(), out_.begin() + long(done));
    outPending_.store(!out_.empty(), std::memory_order_release);
    if (!out_.empty())
        stream_.wake(); // the thread hands over the rest once there is room
    return ok;
}

bool NetworkPort::queueOut(const std::vector<uint8_t> &bytes, int timeoutMs, bool dropWhenFull)
{
    std::lock_guard<std::mutex> g(writeLock_);
    // What is already waiting goes first, so the order holds.
    if (!out_.empty() && !flushOut(timeoutMs))
        return false;
    if (dropWhenFull && !out_.empty())
        return false;
    // A server that keeps talking but never reads is not let to fill memory.
    if (out_.size() > kOutBound)
        return false;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return flushOut(0);
}

void NetworkPort::take(RxQueue &rx)
{
    if (buffer_.take(rx))
        stream_.wake();
}

bool NetworkPort::send(uint8_t b, int timeoutMs)
{
    if (gone() || connecting())
        return false;
    std::vector<uint8_t> one;
    if (address_.rfc2217)
        Client::data(b, one);
    else
        one.push_back(b);
    // A byte that cannot go out behind what still waits is dropped, never
    // half of an escaped pair.
    if (!queueOut(one, timeoutMs, true))
        return false;
    std::lock_guard<std::mutex> g(lock_);
    ++counted_.tx;
    return true;
}

void NetworkPort::control(uint8_t value)
{
    if (!address_.rfc2217 || gone() || connecting())
        return;
    std::vector<uint8_t> cmd;
    Client::command(SetControl, value, 1, cmd);
    int64_t expected = 0;
    controlAskedAt_.compare_exchange_strong(expected, nowMs(), std::memory_order_relaxed);
    queueOut(cmd, 1000, false);
}

void NetworkPort::setDtr(bool on)
{
    control(on ? CtlDtrOn : CtlDtrOff);
}

void NetworkPort::setRts(bool on)
{
    control(on ? CtlRtsOn : CtlRtsOff);
}

void NetworkPort::setBreak(bool on)
{
    control(on ? CtlBreakOn : CtlBreakOff);
}

bool NetworkPort::silentOnControl() const
{
    const int64_t at = controlAskedAt_.load(std::memory_order_relaxed);
    return at != 0 && nowMs() - at > timing_.controlSilenceMs;
}

uint32_t NetworkPort::lines() const
{
    return modem_.load(std::memory_order_acquire);
}

bool NetworkPort::counters(LineCounters &out) const
{
    if (!address_.rfc2217)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    out = counted_;
    return true;
}

void NetworkPort::close()
{
    if (thread_.joinable() && !connecting() && !gone()) {
        // Let what the caller sent leave before the stream closes.
        std::lock_guard<std::mutex> g(writeLock_);
        if (!out_.empty())
            flushOut(1000);
    }
    stop_.store(true, std::memory_order_release);
    stream_.wake();
    if (thread_.joinable())
        thread_.join();
    stream_.close();
}

std::string NetworkPort::describe() const
{
    return name_;
}

std::string NetworkPort::note() const
{
    if (!address_.rfc2217)
        return std::string("Rohes TCP: ") + kRawTcpCarries + ".";
    if (silentOnControl())
        return "Der Server beantwortet DTR/RTS nicht, sein Gerät hat wohl keine Modemleitungen (etwa ein "
               "Pseudo-Terminal): die Schalter wirken wie dort.";
    return {};
}

} // namespace kivocom
