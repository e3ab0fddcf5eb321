/*
 * Builds the German status texts for a connection and writes its events to standard error.
 * Connection::reason picks the builder that fits its state; while open, it passes the result of
 * openLine through openReason, which adds the unsent bytes. The builders keep no state and work
 * only from their arguments. The wording of failures comes from describe, which closedReason and
 * lostReason complete with the COM number.
 */
#include "connection/ConnectionWords.h"

#include <algorithm>
#include <cstdio>

namespace kivocom {
namespace {

// Failures that say which COM number they are about by themselves.
bool namesItsNumber(Failure::Kind k)
{
    // closedReason leaves out the COM prefix for these kinds, so the number is not said twice.
    return k == Failure::NotOpen || k == Failure::BadMode || k == Failure::NoSuchNumber || k == Failure::NoDevice;
}

// Every byte not sent since Open, and why; empty when there is none.
std::string unsentWords(const Unsent &u)
{
    if (u.gone == 0 && u.stalled == 0)
        return {};
    std::string parts;
    if (u.gone != 0)
        parts = bytesWords(u.gone) + ", während das Gerät fehlte";
    // The semicolon appears only when the missing-device part came first. The German pronoun
    // follows the count: 1 Byte takes das, 2 Bytes take die.
    if (u.stalled != 0)
        parts += (parts.empty() ? "" : "; ") + bytesWords(u.stalled) + (u.stalled == 1 ? ", das" : ", die")
            + " die Leitung nicht rechtzeitig annahm";
    return " (seit Open nicht gesendet: " + parts + ")";
}

} // namespace

std::string bytesWords(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " Byte" : " Bytes");
}

std::string openLine(int com, const Port &port, const LineMode &mode, const PortTarget &t)
{
    std::string line = comName(com) + ": " + port.describe() + " (" + originWords(t).toStdString() + ")";
    if (port.carriesSettings()) {
        line += ", " + baudWords(mode.baud) + ", ";
        // An empty note means the port holds the full frame, which is then shown. Otherwise only
        // the stop bits are given, followed by the note.
        const std::string unheld = port.modeNote(mode);
        if (unheld.empty())
            line += frameText(mode);
        else // not the parity and data bits the line does not carry
            line += stopWords(mode.stopHalves) + "; " + unheld;
    }
    const std::string note = port.note();
    if (!note.empty())
        line += "\n" + note;
    return line;
}

std::string connectingReason(int com, const Port &port, const PortTarget &t)
{
    return comName(com) + ": " + port.describe() + " (" + originWords(t).toStdString() + "): verbinde mit dem Server …";
}

std::string openReason(const std::string &openLine, const Unsent &unsent)
{
    std::string out = openLine;
    // The unsent words belong at the end of the first line, ahead of any notes. Without a line
    // break find returns npos, which min reduces to the text's length, so they are appended;
    // inserting at npos would throw.
    out.insert(std::min(out.find('\n'), out.size()), unsentWords(unsent));
    return out;
}

std::string lostReason(int com, const PortTarget &t, const QString &path, const Unsent &unsent)
{
    // A server connection that ended is worded as dropped, a local device as lost.
    const Failure::Kind kind = t.kind == PortTarget::Network ? Failure::Dropped : Failure::Lost;
    return comName(com) + ": " + describe(failure(kind, path.toStdString())) + unsentWords(unsent);
}

std::string closedReason(int com, const Failure &f)
{
    return namesItsNumber(f.kind) ? describe(f) : comName(com) + ": " + describe(f);
}

void tellLost(const std::string &reason)
{
    std::fprintf(stderr, "%s\n", reason.c_str());
}

void tellBack(int com, const QString &path)
{
    std::fprintf(stderr, "%s: %s ist wieder da\n", comName(com).c_str(), path.toLocal8Bit().constData());
}

void tellUnexpected(const char *what)
{
    // guarded passes null when what was thrown is not a std::exception and so has no text.
    if (what)
        std::fprintf(stderr, "kivocom: unerwarteter Fehler: %s\n", what);
    else
        std::fprintf(stderr, "kivocom: unerwarteter Fehler\n");
}

} // namespace kivocom
