// Telling a device that came back from a stranger at the same path. A
// pseudo-terminal's number is handed to the next program that asks for one,
// so a path that names the same number again proves nothing; a link made
// anew, or a device node that went away and came back, does.
#pragma once

#include "core/PortMap.h"

#include <QList>
#include <QString>
#include <cstdint>

namespace kivocom {

// What a path names at one moment.
struct NodeMark {
    struct Id {
        uint64_t dev = 0, ino = 0, stamp = 0;
        bool operator==(const Id &o) const { return dev == o.dev && ino == o.ino && stamp == o.stamp; }
        bool operator!=(const Id &o) const { return !(*this == o); }
    };
    bool link = false; // the path itself is a symbolic link
    Id linkId; // the link itself: made anew, it is another
    bool exists = false; // the path leads to a node
    Id nodeId; // the node it leads to
    bool pty = false; // that node is a pseudo-terminal
};

// Follows one device from its open through a loss to its return.
class ReturnWatch {
public:
    // The device was opened at a path that looked like this.
    void opened(const NodeMark &atOpen)
    {
        atOpen_ = atOpen;
        vanished_ = false;
    }
    // Where the device of t is now, or empty while it is away or unproven:
    // by its USB serial number among ports where it has one; else at its
    // path, once the path names a new node (a link made anew; a device node,
    // not a pseudo-terminal, that vanished or was made anew). now: the path now.
    QString whereNow(const PortTarget &t, const QList<PortEntry> &ports, const NodeMark &now);

private:
    NodeMark atOpen_;
    bool vanished_ = false;
};

// What path names now.
NodeMark markOf(const QString &path);

} // namespace kivocom
