#include "connection/Connection.h"

#include "platform/System.h"

#include <algorithm>

namespace kivocom {

Connection::Connection(Machine &machine, const Timing &timing)
    : machine_(machine), timing_(timing), reconnect_(machine, timing)
{
    reconnect_.whenDue([this] { service(); }, [this] { retry(); });
}

Connection::~Connection()
{
    stopPacing();
    if (port_)
        port_->close();
}

int32_t Connection::open(const char *mode)
{
    // Open on an open port: what that port received stays queued, ahead of
    // the new port's bytes. After a Close the new port starts afresh.
    if (state_ == Closed)
        rx_.release();
    LineMode m;
    std::string why;
    const bool parsed = parseMode(mode, m, why);
    const PortTarget t = parsed && m.com >= 1 ? machine_.map(m.com) : PortTarget();
    // The same device again takes the mode without a close, so nothing that
    // arrives meanwhile is lost.
    if (state_ == Open && t.kind == PortTarget::Device && t.device == target_.device && path_ == t.device) {
        Failure f;
        if (port_->reapply(m, f)) {
            if (f) {
                close();
                com_ = m.com;
                failure_ = f;
                return 0;
            }
            port_->setBreak(false);
            return opened(m, t);
        }
    }
    close();
    if (!parsed) {
        failure_ = failure(Failure::BadMode, {}, 0, why);
        return 0;
    }
    com_ = m.com;
    if (m.com < 1) {
        failure_ = failure(Failure::NoSuchNumber, comName(com_));
        return 0;
    }
    if (t.kind == PortTarget::None) {
        failure_ = failure(Failure::NoDevice, comName(com_), 0, machine_.portList().toStdString());
        return 0;
    }
    Failure f;
    std::unique_ptr<Port> port = machine_.open(t, m, timing_, f);
    if (!port) {
        failure_ = f ? f : failure(Failure::Other, t.device.toStdString());
        // A path the user set may be the thing to mend.
        if (failure_.kind == Failure::Missing && failure_.detail.empty() && t.origin == PortTarget::Origin::Setting)
            failure_.detail = settingName(t.com);
        return 0;
    }
    port_ = std::move(port);
    if (!port_->connecting() && !port_->startFailure())
        return opened(m, t);
    // A connect may already have ended by this look (refused at once, on a
    // busy machine): that is settled here, not reported as open.
    begin(m, t, Connecting);
    settle();
    return state_ == Closed ? 0 : 1;
}

void Connection::settle()
{
    if (state_ != Connecting || port_->connecting())
        return;
    // A port that got there and ended already is open all the same: the
    // watch takes what it brought and tells its loss.
    if (Failure f = port_->startFailure()) {
        port_->take(rx_); // what a server said before it failed still counts
        port_->close();
        port_.reset();
        reconnect_.stop();
        state_ = Closed;
        failure_ = f;
        return;
    }
    state_ = Open;
    port_->setDtr(dtr_);
    port_->setRts(rts_);
    if (brk_)
        port_->setBreak(true);
    port_->counters(countedAtOpen_);
}

int32_t Connection::state()
{
    settle();
    return state_;
}

int32_t Connection::opened(const LineMode &m, const PortTarget &t)
{
    // The kernel raises DTR and RTS on open; the switches start off.
    port_->setDtr(false);
    port_->setRts(false);
    return begin(m, t, Open);
}

int32_t Connection::begin(const LineMode &m, const PortTarget &t, State s)
{
    com_ = m.com;
    state_ = s;
    mode_ = m;
    target_ = t;
    path_ = t.device;
    // While connecting, what the switches are set to reaches the port once it is there.
    dtr_ = rts_ = brk_ = false;
    failure_ = {};
    unsent_ = {};
    countedAtOpen_ = counted_ = LineCounters();
    if (s == Open)
        port_->counters(countedAtOpen_);
    reconnect_.watch();
    return 1;
}

void Connection::close()
{
    stopPacing();
    reconnect_.stop();
    const bool held = port_ != nullptr;
    if (port_) {
        // Nothing the port received is dropped here: it waits for READBYTE.
        port_->take(rx_);
        port_->close();
        port_->take(rx_);
        port_.reset();
    }
    if (state_ != Closed) {
        state_ = Closed;
        failure_ = failure(Failure::NotOpen, {});
    }
    // What a long stall made the queue hold goes back to the system.
    if (rx_.size() == 0)
        rx_.release();
    if (held)
        returnFreeMemory();
}

void Connection::setTimeouts(int32_t tenths)
{
    timeoutMs_ = tenths > 0 ? static_cast<int>(std::min<int64_t>(int64_t(tenths) * 100, 60000)) : 0;
}

int32_t Connection::send(int32_t value, bool callerKeeps)
{
    // A byte the caller tries again is one byte, however often it is tried.
    const uint64_t counts = callerKeeps ? 0 : 1;
    if (state_ == Lost) {
        unsent_.gone += counts;
        return KIVOCOM_NOT_TAKEN;
    }
    if (state_ == Connecting) {
        unsent_.stalled += counts;
        return KIVOCOM_NOT_TAKEN;
    }
    if (state_ != Open)
        return KIVOCOM_NOT_TAKEN;
    if (!port_->send(static_cast<uint8_t>(value), timeoutMs_)) {
        (port_->gone() ? unsent_.gone : unsent_.stalled) += counts;
        return KIVOCOM_NOT_TAKEN;
    }
    return target_.kind == PortTarget::Network ? KIVOCOM_TO_SERVER : KIVOCOM_TAKEN;
}

uint32_t Connection::waiting()
{
    // Only ask the port once what is here is used up: one call per byte must stay cheap.
    if (rx_.size() == 0 && state_ == Open)
        takeFromPort();
    return static_cast<uint32_t>(rx_.size());
}

// A take that found the line quiet after a burst gave the burst's storage
// back; the allocator holds on to it unless told.
void Connection::takeFromPort()
{
    port_->take(rx_);
    if (rx_.gaveBack())
        returnFreeMemory();
}

uint32_t Connection::readMany(uint8_t *into, uint32_t max)
{
    uint32_t got = 0;
    while (got < max) {
        if (rx_.size() == 0 && state_ == Open)
            takeFromPort();
        const size_t n = rx_.takeInto(into + got, max - got);
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return got;
}

void Connection::setDtr(bool on)
{
    dtr_ = on;
    if (state_ == Open)
        port_->setDtr(on);
}

void Connection::setRts(bool on)
{
    rts_ = on;
    if (state_ == Open)
        port_->setRts(on);
}

void Connection::setBreak(bool on)
{
    brk_ = on;
    if (state_ == Open)
        port_->setBreak(on);
}

int32_t Connection::line(uint32_t bit) const
{
    return state_ == Open && (port_->lines() & bit) ? 1 : 0;
}

const char *Connection::reason()
{
    settle();
    if (state_ == Connecting) {
        out_ = connectingReason(com_, *port_, target_);
    } else if (state_ == Open) {
        // Made anew at every look: a network port learns about its server while open.
        out_ = openReason(openLine(com_, *port_, mode_, target_), unsent_);
    } else if (state_ == Lost) {
        out_ = lostReason(com_, target_, path_, unsent_);
    } else {
        out_ = closedReason(com_, failure_);
    }
    return out_.c_str();
}

const char *Connection::device(int com)
{
    out_ = machine_.describe(com).toStdString();
    return out_.c_str();
}

int32_t Connection::counters(uint32_t *out, int32_t n) const
{
    LineCounters now;
    if (state_ != Open)
        return -1;
    if (!port_->counters(now))
        return 0;
    return copyCounters(now - countedAtOpen_, out, n);
}

void Connection::stopPacing()
{
    pacer_.stop();
    if (port_)
        port_->watch({});
}

int32_t Connection::pace(kivocom_pace &p)
{
    switch (p.what) {
    case KIVOCOM_PACE_START: {
        stopPacing();
        if (state_ != Open || !port_->sendsFromAnyThread() || p.lines == 0 || !p.lineEnds || !p.lineGates
            || (p.count > 0 && !p.bytes) || p.lineEnds[p.lines - 1] != p.count)
            return 0;
        Pacer::Plan plan;
        plan.bytes.assign(p.bytes, p.bytes + p.count);
        plan.lineEnds.assign(p.lineEnds, p.lineEnds + p.lines);
        plan.lineGates.assign(p.lineGates, p.lineGates + p.lines);
        plan.charGapMs = std::max(0.0, p.charGapMs);
        plan.lineGapMs = std::max(0.0, p.lineGapMs);
        if (p.prompt)
            plan.prompt.assign(reinterpret_cast<const char *>(p.prompt), p.promptLength);
        if (p.refusal)
            plan.refusal.assign(reinterpret_cast<const char *>(p.refusal), p.refusalLength);
        plan.releaseEach = p.releaseEach != 0;
        Port *port = port_.get();
        Pacer::Line line;
        const int limitMs = timeoutMs_;
        line.send = [port, limitMs](uint8_t b, int tryMs) { return port->send(b, std::min(tryMs, limitMs)); };
        line.gone = [port] { return port->gone(); };
        line.readCount = [port] { return port->readCount(); };
        line.ease = [port](bool on) { port->ease(on); };
        line.queued = [port] { return port->queued(); };
        // What the caller has read of this port; what is still queued comes
        // to it before anything the port reads from here on.
        const uint64_t base = port->takenCount() - rx_.size();
        port->watch([this](const uint8_t *b, size_t n) { pacer_.received(b, n); });
        if (!pacer_.start(std::move(plan), std::move(line), base)) {
            stopPacing();
            return 0;
        }
        return 1;
    }
    case KIVOCOM_PACE_LOOK: {
        if (!pacer_.started())
            return 0;
        const bool room = p.leftAt && p.readBefore;
        const Pacer::Look l = pacer_.look(left_, room ? p.room : 0);
        for (size_t i = 0; room && i < left_.size(); ++i) {
            p.leftAt[i] = left_[i].atNs;
            p.readBefore[i] = left_[i].readBefore;
        }
        p.handed = uint32_t(left_.size());
        p.taken = l.taken;
        p.waiting = l.waiting;
        p.stalledNs = l.stalledNs;
        p.readNow = l.readNow;
        return 1;
    }
    case KIVOCOM_PACE_RELEASE:
        pacer_.release(p.line);
        return 1;
    case KIVOCOM_PACE_STOP:
        stopPacing();
        return 1;
    default:
        return 0;
    }
}

void Connection::noteCounted()
{
    LineCounters now;
    if (port_->counters(now))
        counted_ = now - countedAtOpen_;
}

void Connection::service()
{
    settle();
    if (state_ != Open)
        return;
    if (port_->gone())
        lose();
    else
        noteCounted();
}

void Connection::lose()
{
    stopPacing();
    port_->take(rx_); // what came before the loss is kept
    port_->close();
    port_.reset();
    state_ = Lost;
    reconnect_.wait();
    tellLost(reason());
}

void Connection::retry()
{
    if (state_ != Lost)
        return;
    QString path;
    std::unique_ptr<Port> port = reconnect_.tryAgain(target_, mode_, path);
    if (port)
        back(std::move(port), path);
}

void Connection::back(std::unique_ptr<Port> port, const QString &path)
{
    port_ = std::move(port);
    path_ = path;
    state_ = Open;
    LineCounters now;
    countedAtOpen_ = port_->counters(now) ? now - counted_ : LineCounters();
    // Back as it was left: the same mode, the last line states.
    port_->setDtr(dtr_);
    port_->setRts(rts_);
    port_->setBreak(brk_);
    reconnect_.watch();
    tellBack(com_, path);
}

} // namespace kivocom
