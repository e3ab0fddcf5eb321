// The library's C functions: each forwards to the one connection. Nothing
// thrown inside crosses the C interface.
#include <kivocom/kivocom.h>

#include "connection/Connection.h"
#include "connection/ConnectionWords.h"
#include "core/Failure.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

using kivocom::Connection;

namespace {

// Never destroyed: a QSerialPort must not outlive the application object in a
// static destructor, and the system closes the device at exit anyway. Made at
// load time, so the per-byte calls need no guard.
Connection *const theConnection = new Connection(kivocom::realMachine());

// The result type follows from the callable, and a caught exception yields otherwise, which is
// zero unless the caller names another value. SENDTAKEN, for one, passes KIVOCOM_NOT_TAKEN.
template <typename F, typename R = decltype(std::declval<F>()())> R guarded(F &&f, R otherwise = R())
{
    try {
        return f();
    } catch (const std::exception &e) {
        kivocom::tellUnexpected(e.what());
    } catch (...) {
        kivocom::tellUnexpected(nullptr);
    }
    return otherwise;
}

template <typename F> void guardedVoid(F &&f)
{
    // The dummy 0 gives guarded a result type it can hold a default for; void has none.
    guarded([&] {
        f();
        return 0;
    });
}

void pause(double ms)
{
    // Written as a negation so that NaN returns here too, along with zero and negative times.
    if (!(ms > 0))
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(ms);
    QCoreApplication *app = QCoreApplication::instance();
    // On the application's thread a local event loop keeps timers and sockets served during the
    // wait. User input is held back until later, so a click cannot start another action in the
    // middle of it.
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QTimer t;
        t.setTimerType(Qt::PreciseTimer);
        t.setSingleShot(true);
        QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Rounded up to whole milliseconds: a wait of 2.3 sets the timer to 3.
        t.start(static_cast<int>(std::ceil(ms)));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Other threads spend their whole wait here. After the event loop it covers what is left if
    // the loop ended early, and returns at once if the end has passed.
    std::this_thread::sleep_until(end);
}

// The fallback for functions that return text, so a C caller gets a valid pointer even after an
// exception.
const char *const nothing = "";

} // namespace

extern "C" {

int32_t OPENCOM(const char *mode)
{
    return guarded([&] { return theConnection->open(mode); }, 0);
}
void CLOSECOM(void)
{
    guardedVoid([] { theConnection->close(); });
}
// The connection turns tenths into milliseconds and caps them at 60000: 5 gives 500, while zero or
// less gives no waiting time.
void TIMEOUTS(int32_t tenths)
{
    theConnection->setTimeouts(tenths);
}
void SENDBYTE(int32_t value)
{
    guardedVoid([&] { theConnection->send(value); });
}
// Passing true says the caller keeps a refused byte to try again, so failed tries do not add to
// the unsent counts in the reason line.
int32_t SENDTAKEN(int32_t value)
{
    return guarded([&] { return theConnection->send(value, true); }, int32_t(KIVOCOM_NOT_TAKEN));
}
uint32_t INBUFFER(void)
{
    return guarded([] { return theConnection->waiting(); }, 0u);
}
// Reads only what is already queued and never asks the port; INBUFFER does that once the queue is
// empty. An empty queue gives 0, the same as a received zero byte, so check INBUFFER first.
int32_t READBYTE(void)
{
    return theConnection->read();
}
uint32_t READBYTES(uint8_t *into, uint32_t max)
{
    if (!into)
        return 0;
    return guarded([&] { return theConnection->readMany(into, max); }, 0u);
}
void DTR(int32_t on)
{
    guardedVoid([&] { theConnection->setDtr(on != 0); });
}
void RTS(int32_t on)
{
    guardedVoid([&] { theConnection->setRts(on != 0); });
}
void TXD(int32_t on)
{
    guardedVoid([&] { theConnection->setBreak(on != 0); });
}
int32_t CTS(void)
{
    return guarded([] { return theConnection->line(kivocom::LineCts); }, 0);
}
int32_t DSR(void)
{
    return guarded([] { return theConnection->line(kivocom::LineDsr); }, 0);
}
int32_t RI(void)
{
    return guarded([] { return theConnection->line(kivocom::LineRi); }, 0);
}
int32_t DCD(void)
{
    return guarded([] { return theConnection->line(kivocom::LineDcd); }, 0);
}
void DELAY(double ms)
{
    guardedVoid([&] { pause(ms); });
}
// The text lives in a buffer shared with COMDEVICE, so the next call of either replaces it.
const char *COMREASON(void)
{
    return guarded([] { return theConnection->reason(); }, nothing);
}
int32_t COMSTATE(void)
{
    return guarded([] { return theConnection->state(); }, int32_t(KIVOCOM_CLOSED));
}
const char *COMDEVICE(int32_t n)
{
    return guarded([&] { return theConnection->device(n); }, nothing);
}
// Gives -1 when no port is open and 0 when the open port has no counters to offer.
int32_t COMCOUNTERS(uint32_t *counts, int32_t n)
{
    return guarded([&] { return theConnection->counters(counts, n); }, -1);
}
int32_t COMPACE(struct kivocom_pace *p)
{
    return p ? guarded([&] { return theConnection->pace(*p); }, 0) : 0;
}
const char *COMERRNOTEXT(int32_t err)
{
    return kivocom::errnoText(err);
}

} // extern "C"
