// Linux: the serial core and most USB serial drivers count line changes,
// bytes and errors per port and hand them out through TIOCGICOUNT.
#include "device/DriverCounters.h"

#include <QSerialPort>

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace kivocom {

bool readDriverCounters(const QSerialPort &port, LineCounters &out)
{
    serial_icounter_struct ic {};
    const int fd = port.isOpen() ? static_cast<int>(port.handle()) : -1;
    if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &ic) != 0)
        return false; // a pseudo-terminal answers ENOTTY
    out.cts = static_cast<uint32_t>(ic.cts);
    out.dsr = static_cast<uint32_t>(ic.dsr);
    out.ri = static_cast<uint32_t>(ic.rng);
    out.dcd = static_cast<uint32_t>(ic.dcd);
    out.rx = static_cast<uint32_t>(ic.rx);
    out.tx = static_cast<uint32_t>(ic.tx);
    out.frame = static_cast<uint32_t>(ic.frame);
    out.parity = static_cast<uint32_t>(ic.parity);
    out.overrun = static_cast<uint32_t>(ic.overrun);
    out.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    out.brk = static_cast<uint32_t>(ic.brk);
    return true;
}

} // namespace kivocom
