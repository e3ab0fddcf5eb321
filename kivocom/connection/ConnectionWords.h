// What the connection says: the reason line in each state with its notes,
// and the lines it writes to standard error.
#pragma once

#include "core/Failure.h"
#include "core/ModeString.h"
#include "core/Port.h"
#include "core/PortMap.h"

#include <QString>
#include <cstdint>
#include <string>

namespace kivocom {

// Bytes SENDBYTE could not hand over since Open: while the device was gone,
// and because the line did not take them within the time-out.
struct Unsent {
    uint64_t gone = 0, stalled = 0;
};

// "1 Byte", "2 Bytes".
std::string bytesWords(uint64_t n);

// "COM2: /dev/ttyUSB0 (origin), 9600 Baud, N, 8, 1" and, on lines of their
// own, the port's notes.
std::string openLine(int com, const Port &port, const LineMode &mode, const PortTarget &t);
// The reason while a server is being connected to.
std::string connectingReason(int com, const Port &port, const PortTarget &t);
// The reason while open: the open line with what was not sent, ahead of the notes.
std::string openReason(const std::string &openLine, const Unsent &unsent);
// The reason while lost: the device that went away at path, or the server that t names.
std::string lostReason(int com, const PortTarget &t, const QString &path, const Unsent &unsent);
// The reason while closed: why the last Open failed, or that none is open.
std::string closedReason(int com, const Failure &f);

// Standard error: the port was lost (its reason line), it is back at path,
// or a call met an unexpected fault (what: its words, or null).
void tellLost(const std::string &reason);
void tellBack(int com, const QString &path);
void tellUnexpected(const char *what);

} // namespace kivocom
