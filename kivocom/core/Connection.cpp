#include "core/Connection.h"

#include "platform/System.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace kivocom {
namespace {

// Failures that say which COM number they are about by themselves.
bool namesItsNumber(Failure::Kind k)
{
    return k == Failure::NotOpen || k == Failure::BadMode || k == Failure::NoSuchNumber || k == Failure::NoDevice;
}

} // namespace

Connection::Connection(Machine &machine, const Timing &timing, QObject *parent)
    : QObject(parent), machine_(machine), timing_(timing), watch_(new QTimer(this)), retry_(new QTimer(this))
{
    // A loss is noticed here, on the event loop, not inside whichever call asks first.
    watch_->setInterval(timing_.watchMs);
    connect(watch_, &QTimer::timeout, this, &Connection::service);
    retry_->setInterval(timing_.retryMs);
    connect(retry_, &QTimer::timeout, this, &Connection::retry);
}

Connection::~Connection()
{
    if (port_)
        port_->close();
}

void Connection::startTimer(QTimer *t)
{
    // Timers need the event loop of the application's thread.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        t->start();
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
        failure_ = failure(Failure::NoSuchNumber, comName());
        return 0;
    }
    if (t.kind == PortTarget::None) {
        failure_ = failure(Failure::NoDevice, comName(), 0, machine_.portList().toStdString());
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
    return opened(m, t);
}

int32_t Connection::opened(const LineMode &m, const PortTarget &t)
{
    com_ = m.com;
    // The kernel raises DTR and RTS on open; the switches start off.
    port_->setDtr(false);
    port_->setRts(false);
    state_ = Open;
    mode_ = m;
    target_ = t;
    path_ = t.device;
    dtr_ = rts_ = brk_ = false;
    failure_ = {};
    unsentGone_ = unsentStalled_ = 0;
    countedAtOpen_ = counted_ = LineCounters();
    port_->counters(countedAtOpen_);
    noteOpenLine();
    startTimer(watch_);
    return 1;
}

void Connection::noteOpenLine()
{
    openLine_ = comName() + ": " + port_->describe() + " (" + originWords(target_).toStdString() + ")";
    if (port_->carriesSettings()) {
        openLine_ += ", " + baudWords(mode_.baud) + ", ";
        const std::string unheld = port_->modeNote(mode_);
        if (unheld.empty())
            openLine_ += frameText(mode_);
        else // not the parity and data bits the line does not carry
            openLine_ += stopWords(mode_.stopHalves) + "; " + unheld;
    }
    const std::string note = port_->note();
    if (!note.empty())
        openLine_ += "\n" + note;
}

namespace {

std::string bytesWord(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " Byte" : " Bytes");
}

} // namespace

// Every byte SENDBYTE could not hand over since Open, and why.
std::string Connection::unsentWords() const
{
    if (unsentGone_ == 0 && unsentStalled_ == 0)
        return {};
    std::string parts;
    if (unsentGone_ != 0)
        parts = bytesWord(unsentGone_) + ", während das Gerät fehlte";
    if (unsentStalled_ != 0)
        parts += (parts.empty() ? "" : "; ") + bytesWord(unsentStalled_) + (unsentStalled_ == 1 ? ", das" : ", die")
            + " die Leitung nicht rechtzeitig annahm";
    return " (seit Open nicht gesendet: " + parts + ")";
}

void Connection::close()
{
    watch_->stop();
    retry_->stop();
    coming_.reset();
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

void Connection::send(int32_t value)
{
    if (state_ == Lost)
        ++unsentGone_;
    else if (state_ == Open && !port_->send(static_cast<uint8_t>(value), timeoutMs_))
        ++(port_->gone() ? unsentGone_ : unsentStalled_);
}

uint32_t Connection::waiting()
{
    // Only ask the port once what is here is used up: one call per byte must stay cheap.
    if (rx_.size() == 0 && state_ == Open)
        port_->take(rx_);
    return static_cast<uint32_t>(rx_.size());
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
    if (state_ == Open) {
        noteOpenLine(); // what a network port learnt since Open
        // The count belongs to the first line, before any note of the port.
        out_ = openLine_;
        out_.insert(std::min(out_.find('\n'), out_.size()), unsentWords());
    } else if (state_ == Lost) {
        const bool net = target_.kind == PortTarget::Network;
        out_ = comName() + ": " + describe(failure(net ? Failure::Dropped : Failure::Lost, path_.toStdString()))
            + unsentWords();
    } else {
        out_ = namesItsNumber(failure_.kind) ? describe(failure_) : comName() + ": " + describe(failure_);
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

void Connection::noteCounted()
{
    LineCounters now;
    if (port_->counters(now))
        counted_ = now - countedAtOpen_;
}

void Connection::service()
{
    if (state_ != Open)
        return;
    if (port_->gone())
        lose();
    else
        noteCounted();
}

void Connection::lose()
{
    port_->take(rx_); // what came before the loss is kept
    port_->close();
    port_.reset();
    state_ = Lost;
    watch_->stop();
    std::fprintf(stderr, "%s\n", reason());
    startTimer(retry_);
}

void Connection::retry()
{
    if (state_ != Lost) {
        retry_->stop();
        return;
    }
    const QString path = machine_.whereNow(target_);
    if (path.isEmpty())
        return;
    std::unique_ptr<Port> port;
    if (target_.kind == PortTarget::Network) {
        // A connect takes a round trip or a time-out: it runs in the port's
        // own thread, and this timer only looks whether it got there.
        if (!coming_)
            coming_ = machine_.reconnect(target_, mode_, timing_);
        if (!coming_ || coming_->connecting())
            return;
        port = std::move(coming_);
        if (port->gone())
            return; // failed; the next tick tries again
    } else {
        Failure f;
        port = machine_.open(target_.at(path), mode_, timing_, f);
    }
    if (!port)
        return;
    retry_->stop();
    port_ = std::move(port);
    path_ = path;
    state_ = Open;
    LineCounters now;
    countedAtOpen_ = port_->counters(now) ? now - counted_ : LineCounters();
    noteOpenLine();
    // Back as it was left: the same mode, the last line states.
    port_->setDtr(dtr_);
    port_->setRts(rts_);
    port_->setBreak(brk_);
    startTimer(watch_);
    std::fprintf(stderr, "%s: %s ist wieder da\n", comName().c_str(), path.toLocal8Bit().constData());
}

} // namespace kivocom
