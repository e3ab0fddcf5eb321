// What both backends of the device port share: the settings, the lines and
// the words for Qt's failures.
#include "device/DevicePort.h"

#include "device/DriverCounters.h"
#include "platform/System.h"

#include <cerrno>
#include <utility>

namespace kivocom {

namespace {

template <typename K, typename V, size_t N> bool lookUp(const std::pair<K, V> (&table)[N], K key, V &out)
{
    for (const auto &[k, v] : table)
        if (k == key) {
            out = v;
            return true;
        }
    return false;
}

} // namespace

bool qtParity(char letter, QSerialPort::Parity &out)
{
    static const std::pair<char, QSerialPort::Parity> table[]
        = { { 'N', QSerialPort::NoParity }, { 'O', QSerialPort::OddParity }, { 'E', QSerialPort::EvenParity },
              { 'M', QSerialPort::MarkParity }, { 'S', QSerialPort::SpaceParity } };
    return lookUp(table, letter, out);
}

bool qtDataBits(int bits, QSerialPort::DataBits &out)
{
    static const std::pair<int, QSerialPort::DataBits> table[] = { { 5, QSerialPort::Data5 }, { 6, QSerialPort::Data6 },
        { 7, QSerialPort::Data7 }, { 8, QSerialPort::Data8 } };
    return lookUp(table, bits, out);
}

bool qtStopBits(int stopHalves, QSerialPort::StopBits &out)
{
    static const std::pair<int, QSerialPort::StopBits> table[]
        = { { 2, QSerialPort::OneStop }, { 3, QSerialPort::OneAndHalfStop }, { 4, QSerialPort::TwoStop } };
    return lookUp(table, stopHalves, out);
}

// QSerialPort's part of an open, once the backend is ready for it.
Failure DevicePort::openSerial(QIODevice::OpenMode how, const LineMode &mode)
{
    if (!sp_.open(how)) {
        Failure f = qtFailure(errno);
        closeQuietly();
        return f;
    }
    pty_ = isPseudoTerminal(sp_);
    if (Failure f = applyMode(mode)) {
        closeQuietly();
        return f;
    }
    // Probe once: a device without modem lines must not report an error per call.
    sp_.clearError();
    sp_.pinoutSignals();
    modemLines_ = sp_.error() == QSerialPort::NoError;
    sp_.clearError();
    open_ = true;
    notePortLock(sp_, path_);
    return {};
}

Failure DevicePort::applyMode(const LineMode &m)
{
    QSerialPort::Parity parity {};
    QSerialPort::DataBits bits {};
    QSerialPort::StopBits stop {};
    if (!qtParity(m.parity, parity))
        return failure(Failure::Refused, device_, 0, parityWords(m.parity));
    if (!qtDataBits(m.bits, bits))
        return failure(Failure::Refused, device_, 0, bitsWords(m.bits));
    if (!qtStopBits(m.stopHalves, stop))
        return failure(Failure::Refused, device_, 0, stopWords(m.stopHalves));
    if (m.stopHalves == 3 && !takesOneAndHalfStop())
        return failure(Failure::Refused, device_, 0, stopWords(m.stopHalves));
    sp_.setFlowControl(QSerialPort::NoFlowControl);
    if (!sp_.setBaudRate(m.baud))
        return failure(Failure::Refused, device_, 0, baudWords(m.baud));
    if (!sp_.setStopBits(stop))
        return failure(Failure::Refused, device_, 0, stopWords(m.stopHalves));
    // A pseudo-terminal holds neither parity nor other than 8 data bits: not checked there.
    const bool bitsOk = sp_.setDataBits(bits);
    const bool parityOk = sp_.setParity(parity);
    if (!pty_ && !bitsOk)
        return failure(Failure::Refused, device_, 0, bitsWords(m.bits));
    if (!pty_ && !parityOk)
        return failure(Failure::Refused, device_, 0, parityWords(m.parity));
    return verifyMode(m);
}

// What the driver took, where the system can say.
Failure DevicePort::verifyMode(const LineMode &m)
{
    const DriverMode d = driverMode(sp_);
    if (!d.known)
        return {};
    if (d.baud != 0 && d.baud != m.baud)
        return failure(Failure::RefusedSpeed, device_, 0, baudWords(m.baud), d.baud);
    if (d.twoStop != (m.stopHalves == 4))
        return failure(Failure::Refused, device_, 0, stopWords(m.stopHalves));
    if (!pty_ && d.bits != m.bits)
        return failure(Failure::Refused, device_, 0, bitsWords(m.bits));
    if (!pty_ && d.parity != (m.parity != 'N'))
        return failure(Failure::Refused, device_, 0, parityWords(m.parity));
    return {};
}

bool DevicePort::reapply(const LineMode &mode, Failure &why)
{
    if (!open_ || gone())
        return false;
    why = applyMode(mode);
    sp_.clearError();
    return true;
}

void DevicePort::closeQuietly(int drainMs)
{
    open_ = false;
    stopBackend();
    if (sp_.isOpen())
        closeHoldingDevice(sp_, drainMs);
}

void DevicePort::prepare(const QString &path)
{
    closeQuietly();
    for (std::string &r : refused_)
        r.clear();
    path_ = path;
    device_ = path.toStdString();
    resetBackend();
    sp_.clearError();
    sp_.setPortName(path);
}

// Why opening the device failed with err, checked against the system.
Failure DevicePort::errnoFailure(int err)
{
    if (Failure node = checkDeviceNode(path_))
        return node;
    const Failure::Kind k = kindOfErrno(err);
    return failure(k, device_, err, k == Failure::Busy ? holderOf(path_) : std::string());
}

// Why QSerialPort did not open the device (err: errno right after), checked
// against the system: Qt
// reports a lock it could not take as a permission error, also when the
// program simply has no descriptor left for the lock file.
Failure DevicePort::qtFailure(int err)
{
    const QSerialPort::SerialPortError e = sp_.error();
    if (Failure node = checkDeviceNode(path_))
        return node;
    // The lock file or the device itself found no descriptor; by now Qt may
    // have closed the lock file again, so the errno counts first.
    const Failure::Kind byErrno = kindOfErrno(err);
    if (byErrno == Failure::ProcessFdLimit || byErrno == Failure::SystemFdLimit || byErrno == Failure::NoMemory)
        return failure(byErrno, device_, err);
    if (const Failure::Kind k = descriptorShortage())
        return failure(k, device_);
    switch (e) {
    case QSerialPort::DeviceNotFoundError:
        return failure(Failure::Missing, device_);
    case QSerialPort::PermissionError:
        return failure(Failure::Busy, device_, 0, holderOf(path_));
    case QSerialPort::UnsupportedOperationError:
        return failure(Failure::NotSerial, device_);
    case QSerialPort::ResourceError:
        return failure(Failure::Unavailable, device_);
    case QSerialPort::OpenError:
        return failure(Failure::AlreadyOpen, device_);
    default:
        return failure(Failure::QtError, device_, 0, {}, long(e));
    }
}

void DevicePort::setDtr(bool on)
{
    if (open_ && modemLines_)
        noteRefused(0, sp_.setDataTerminalReady(on), on ? "DTR ein" : "DTR aus");
}

void DevicePort::setRts(bool on)
{
    if (open_ && modemLines_)
        noteRefused(1, sp_.setRequestToSend(on), on ? "RTS ein" : "RTS aus");
}

void DevicePort::setBreak(bool on)
{
    if (!open_)
        return;
    noteRefused(2, sp_.setBreakEnabled(on), on ? "Break ein" : "Break aus");
}

void DevicePort::noteRefused(int which, bool done, const char *words)
{
    refused_[which] = done ? std::string() : words;
    sp_.clearError();
}

std::string DevicePort::note() const
{
    std::string out;
    for (const std::string &r : refused_)
        if (!r.empty())
            out += (out.empty() ? "Das Gerät lehnt " : ", ") + r;
    return out.empty() ? out : out + " ab.";
}

uint32_t DevicePort::lines() const
{
    if (!open_ || !modemLines_)
        return 0;
    // pinoutSignals() is not const, though it only asks the driver.
    const QSerialPort::PinoutSignals s = const_cast<QSerialPort &>(sp_).pinoutSignals();
    uint32_t r = 0;
    if (s & QSerialPort::ClearToSendSignal)
        r |= LineCts;
    if (s & QSerialPort::DataSetReadySignal)
        r |= LineDsr;
    if (s & QSerialPort::RingIndicatorSignal)
        r |= LineRi;
    if (s & QSerialPort::DataCarrierDetectSignal)
        r |= LineDcd;
    return r;
}

bool DevicePort::counters(LineCounters &out) const
{
    return open_ && readDriverCounters(sp_, out);
}

std::string DevicePort::describe() const
{
    return device_;
}

std::string DevicePort::modeNote(const LineMode &m) const
{
    if (!pty_ || (m.parity == 'N' && m.bits == 8))
        return {};
    return "Pseudo-Terminal: Parität und Datenbits werden nicht übertragen";
}

} // namespace kivocom
