/*
 * Proves a lost device's return by its serial number among the ports, or else by what changed at
 * its path since the open.
 */
#include "core/DeviceIdentity.h"

namespace kivocom {

QString ReturnWatch::whereNow(const PortTarget &t, const QList<PortEntry> &ports, const NodeMark &now)
{
    if (!t.info.serial.isEmpty())
        return findBySerial(ports, t.info.serial);
    if (!now.exists) {
        // Kept until the next open, so a node that returns with equal ids still counts as new.
        vanished_ = true;
        return {};
    }
    const bool linkRemade = now.link && (!atOpen_.link || now.linkId != atOpen_.linkId);
    const bool nodeRemade = !now.pty && (vanished_ || now.nodeId != atOpen_.nodeId);
    return linkRemade || nodeRemade ? t.device : QString();
}

} // namespace kivocom
