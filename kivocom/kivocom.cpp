// The library's calls: one port at a time, all state in here.
#include "../terminal/KIVOCOMdec.h"

#include "DevicePort.h"
#include "ModeString.h"
#include "Port.h"
#include "PortMap.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

using namespace kivocom;

namespace {

// Gives C callers serial-port calls that all work on one shared record holding a single port.
// OPENCOM parses the mode, maps the COM number to a loopback or a device and fills the record; the
// other calls act on whatever port it holds. When a device is lost, a timer keeps trying to reopen
// it with the saved mode and line states, while the port object stays in place. Received bytes
// pass through a queue that INBUFFER refills and READBYTE only empties, so a reader has to call
// INBUFFER first.
struct Library {
    RxQueue rx;
    std::unique_ptr<Port> port;
    int timeoutMs = 200;
    uint64_t dropped = 0;
    uint64_t droppedAtLoss = 0;
    int32_t com = 0;
    std::string reason = "no port open";
    std::string openReason; // the reason line while the port is open
    std::string reasonOut;
    // What a lost device gets back when it returns.
    LineMode mode;
    QString path;
    QString serial; // USB serial number, when the adapter has one
    bool dtr = false, rts = false, brk = false;
    QTimer *retry = nullptr;
};

// Never destroyed: a QSerialPort must not outlive the application object in a
// static destructor, and the system closes the device at exit anyway. Made at
// load time, so the per-byte calls need no guard.
Library *const theLibrary = new Library;

inline Library &lib()
{
    return *theLibrary;
}

Port *openPort()
{
    Library &l = lib();
    // A lost port is still held in l.port but gives null here, so callers treat it like no port at
    // all.
    return l.port && l.port->state() == Port::Open ? l.port.get() : nullptr;
}

// Where the lost device is now, if it is back: the same USB serial number
// where the adapter has one, else the same path.
QString returnedPath(const Library &l)
{
    // With a serial number the path may change, say from ttyUSB0 to ttyUSB1, and the old path is
    // not tried, since another adapter may have taken it.
    if (!l.serial.isEmpty()) {
        for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
            if (p.serialNumber() == l.serial)
                return p.systemLocation();
        return {};
    }
    return QFileInfo::exists(l.path) ? l.path : QString();
}

void tryReturn()
{
    Library &l = lib();
    auto *dev = dynamic_cast<DevicePort *>(l.port.get());
    // The cast also gives null for a loopback or a closed port, and then there is nothing left to
    // wait for.
    if (!dev || dev->state() == Port::Open) {
        l.retry->stop();
        return;
    }
    const QString path = returnedPath(l);
    std::string why;
    // A failed attempt leaves the timer running, so the next tick tries again.
    if (path.isEmpty() || !dev->open(path, l.mode, why))
        return;
    l.retry->stop();
    l.path = path;
    // These are the latest wishes, including changes made while the device was away.
    dev->setDtr(l.dtr);
    dev->setRts(l.rts);
    dev->setBreak(l.brk);
    l.reason = l.openReason;
    std::fprintf(stderr, "COM%d: %s is back\n", l.com, path.toLocal8Bit().constData());
}

void onLost()
{
    Library &l = lib();
    l.reason = "COM" + std::to_string(l.com) + ": " + l.path.toStdString() + " lost, waiting for it to return";
    l.droppedAtLoss = l.dropped;
    std::fprintf(stderr, "%s\n", l.reason.c_str());
    // The retry timer needs Qt's event loop; without an application the port stays lost until the
    // caller reopens it.
    if (!QCoreApplication::instance())
        return;
    if (!l.retry) {
        l.retry = new QTimer;
        l.retry->setInterval(250);
        QObject::connect(l.retry, &QTimer::timeout, tryReturn);
    }
    l.retry->start();
}

} // namespace

extern "C" {

int32_t OPENCOM(const char *mode)
{
    // The old port goes first, so even a bad mode string leaves no port open.
    CLOSECOM();
    Library &l = lib();
    l.rx.clear();
    LineMode m;
    std::string why;
    if (!parseMode(mode, m, why)) {
        l.reason = why;
        return 0;
    }
    l.com = m.com;
    const std::string com = "COM" + std::to_string(m.com);
    if (m.com < 1) {
        l.reason = com + ": no such port (numbers start at 1)";
        return 0;
    }
    const PortTarget t = mapCom(m.com);
    if (t.kind == PortTarget::None) {
        l.reason = com + ": no device for this number (set KIVOCOM_" + com
            + " to a device path or to loopback; ports of this machine: " + machinePortList().toStdString() + ")";
        return 0;
    }
    if (t.kind == PortTarget::Loopback) {
        l.port = std::make_unique<LoopbackPort>(l.rx);
    } else {
        // Held locally until it opens, so a failed open leaves l.port empty and COMSTATE at 0.
        auto dev = std::make_unique<DevicePort>(l.rx, onLost);
        if (!dev->open(t.device, m, why)) {
            l.reason = com + ": " + why;
            return 0;
        }
        l.port = std::move(dev);
        l.serial = QSerialPortInfo(t.device).serialNumber();
    }
    l.mode = m;
    l.path = t.device;
    l.dtr = l.rts = l.brk = false;
    l.reason = com + ": " + l.port->describe() + " (" + t.origin.toStdString() + "), " + std::to_string(m.baud)
        + " baud, " + m.parity + ", " + std::to_string(m.bits) + ", " + stopText(m.stopHalves);
    l.openReason = l.reason;
    return 1;
}

void CLOSECOM(void)
{
    Library &l = lib();
    if (l.retry)
        l.retry->stop();
    if (l.port) {
        l.port->close();
        l.port.reset();
        // Set only if a port was held: the reason for a failed open survives a later CLOSECOM.
        l.reason = "no port open";
    }
}

void TIMEOUTS(int32_t tenths)
{
    // Widened before multiplying so that large values cannot overflow: 5 gives 500 ms, 600 or more
    // gives 60000, zero or less gives 0.
    lib().timeoutMs = tenths > 0 ? static_cast<int>(std::min<int64_t>(int64_t(tenths) * 100, 60000)) : 0;
}

void SENDBYTE(int32_t value)
{
    Port *p = openPort();
    // Only the low eight bits go out, so 321 sends 65. The caller sees no failure here; it only
    // raises the count.
    if (!p || !p->send(static_cast<uint8_t>(value), lib().timeoutMs))
        ++lib().dropped;
}

uint32_t INBUFFER(void)
{
    Library &l = lib();
    // Only ask the system once what is here is used up: one call per byte must stay cheap.
    if (l.rx.size() == 0)
        if (Port *p = openPort())
            p->pull();
    // With 3 bytes queued this returns 3 without a pull, so more may be waiting.
    return static_cast<uint32_t>(l.rx.size());
}

int32_t READBYTE(void)
{
    Library &l = lib();
    // An empty queue also gives 0, which looks the same as a received zero byte.
    return l.rx.size() ? l.rx.take() : 0;
}

void DTR(int32_t on)
{
    // Remembered even while the device is lost, for tryReturn to apply; OPENCOM resets it.
    lib().dtr = on != 0;
    if (Port *p = openPort())
        p->setDtr(on != 0);
}

void RTS(int32_t on)
{
    lib().rts = on != 0;
    if (Port *p = openPort())
        p->setRts(on != 0);
}

void TXD(int32_t on)
{
    lib().brk = on != 0;
    if (Port *p = openPort())
        p->setBreak(on != 0);
}

static int32_t line(uint32_t bit)
{
    Port *p = openPort();
    return p && (p->lines() & bit) ? 1 : 0;
}

int32_t CTS(void)
{
    return line(LineCts);
}
int32_t DSR(void)
{
    return line(LineDsr);
}
int32_t RI(void)
{
    return line(LineRi);
}
int32_t DCD(void)
{
    return line(LineDcd);
}

void DELAY(double ms)
{
    // Written this way round so that NaN returns too.
    if (!(ms > 0))
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(ms);
    QCoreApplication *app = QCoreApplication::instance();
    // On the application's thread the wait runs an event loop, so timers such as the retry still
    // fire; user input is held back.
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QTimer t;
        t.setTimerType(Qt::PreciseTimer);
        t.setSingleShot(true);
        QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
        t.start(static_cast<int>(std::ceil(ms)));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Does the whole wait on other threads, and any remainder if the loop ended early.
    std::this_thread::sleep_until(end);
}

const char *COMREASON(void)
{
    Library &l = lib();
    l.reasonOut = l.reason;
    // With 10 dropped at the loss and 25 now, it reports 15.
    if (COMSTATE() == 2 && l.dropped > l.droppedAtLoss)
        l.reasonOut += " (" + std::to_string(l.dropped - l.droppedAtLoss) + " bytes not sent meanwhile)";
    return l.reasonOut.c_str();
}

const char *COMDEVICE(int32_t n)
{
    Library &l = lib();
    l.reasonOut = describeCom(n).toStdString();
    // Shares its buffer with COMREASON, so the next call of either one invalidates this pointer.
    return l.reasonOut.c_str();
}

int32_t COMSTATE(void)
{
    Library &l = lib();
    if (!l.port)
        return 0;
    return l.port->state() == Port::Open ? 1 : 2;
}

} // extern "C"
