#include "connection/Reconnect.h"

#include <QCoreApplication>
#include <QThread>

namespace kivocom {

Reconnect::Reconnect(Machine &machine, const Timing &timing) : machine_(machine), timing_(timing)
{
    watch_.setInterval(timing_.watchMs);
    retry_.setInterval(timing_.retryMs);
}

void Reconnect::whenDue(const std::function<void()> &look, const std::function<void()> &retry)
{
    // A loss is noticed here, on the event loop, not inside whichever call asks first.
    QObject::connect(&watch_, &QTimer::timeout, &watch_, look);
    QObject::connect(&retry_, &QTimer::timeout, &retry_, retry);
}

void Reconnect::start(QTimer &timer)
{
    // Timers need the event loop of the application's thread.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        timer.start();
}

void Reconnect::watch()
{
    retry_.stop();
    start(watch_);
}

void Reconnect::wait()
{
    watch_.stop();
    start(retry_);
}

void Reconnect::stop()
{
    watch_.stop();
    retry_.stop();
    coming_.reset();
}

std::unique_ptr<Port> Reconnect::tryAgain(const PortTarget &t, const LineMode &mode, QString &where)
{
    const QString path = machine_.whereNow(t);
    if (path.isEmpty())
        return nullptr;
    std::unique_ptr<Port> port;
    if (t.kind == PortTarget::Network) {
        // A connect takes a round trip or a time-out: it runs in the port's
        // own thread, and this only looks whether it got there.
        if (!coming_)
            coming_ = machine_.reconnect(t, mode, timing_);
        if (!coming_ || coming_->connecting())
            return nullptr;
        port = std::move(coming_);
        // A connection that came and ended before this look is taken all
        // the same: what it brought is read, and its end is a loss of its own.
        if (port->startFailure())
            return nullptr; // failed; the next try starts again
    } else {
        Failure why;
        port = machine_.open(t.at(path), mode, timing_, why);
    }
    if (port)
        where = path;
    return port;
}

} // namespace kivocom
