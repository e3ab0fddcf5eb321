/*
 * Implements the serial library's C functions over one shared state, with no port behind them.
 * Calls that act on the port append their name and argument to a list in the order made, while
 * queries answer from that state and leave no entry. A test resets the state, sets the answers it
 * wants and queues received bytes, then lets the window run and compares the list. No lock guards
 * the state, so only one thread may use it at a time.
 */
#include "support/Recorder.h"

#include "KIVOCOMdec.h"
#include "core/Failure.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace rec {

State &state()
{
    static State s;
    return s;
}

// Assigns in place, so references from state() stay valid, but answers set earlier fall back to
// their defaults too.
void reset()
{
    state() = State();
}

void arrive(std::string_view bytes)
{
    for (char c : bytes)
        state().rx.push_back(uint8_t(c));
}

// A plain text prefix: "SENDBYTE 6" also finds "SENDBYTE 65", and an empty one finds every call.
std::vector<std::string> callsOf(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const auto &c : state().calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

std::vector<std::string> sends(std::initializer_list<int> values)
{
    std::vector<std::string> out;
    for (int v : values)
        out.push_back("SENDBYTE " + std::to_string(v));
    return out;
}

} // namespace rec

namespace {
void note(const std::string &s)
{
    rec::state().calls.push_back(s);
}
std::string num(double v)
{
    std::string s = std::to_string(v);
    // The decimal point stops the trim, so 250.000000 becomes "250." and then "250", keeping its
    // own zero; 0.500000 becomes "0.5".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s;
}
} // namespace

extern "C" {
int32_t OPENCOM(const char *mode)
{
    note(std::string("OPENCOM ") + mode);
    // Any other result leaves the state as it was.
    if (rec::state().openResult == 1)
        rec::state().comState = KIVOCOM_OPEN;
    return rec::state().openResult;
}
void CLOSECOM(void)
{
    note("CLOSECOM");
    rec::state().comState = KIVOCOM_CLOSED;
}
void TIMEOUTS(int32_t t)
{
    note("TIMEOUTS " + std::to_string(t));
}
void SENDBYTE(int32_t v)
{
    note("SENDBYTE " + std::to_string(v));
}
int32_t SENDTAKEN(int32_t v)
{
    note("SENDTAKEN " + std::to_string(v));
    return rec::state().sendAnswer;
}
uint32_t INBUFFER(void)
{
    return static_cast<uint32_t>(rec::state().rx.size());
}
int32_t READBYTE(void)
{
    auto &rx = rec::state().rx;
    // An empty queue reads like a received zero; INBUFFER tells the two apart.
    if (rx.empty())
        return 0;
    const int b = rx.front();
    rx.pop_front();
    return b;
}
uint32_t READBYTES(uint8_t *into, uint32_t max)
{
    auto &rx = rec::state().rx;
    uint32_t n = 0;
    for (; into && n < max && !rx.empty(); ++n) {
        into[n] = rx.front();
        rx.pop_front();
    }
    return n;
}
void DTR(int32_t on)
{
    note("DTR " + std::to_string(on));
}
void RTS(int32_t on)
{
    note("RTS " + std::to_string(on));
}
void TXD(int32_t on)
{
    note("TXD " + std::to_string(on));
}
int32_t CTS(void)
{
    return rec::state().cts;
}
int32_t DSR(void)
{
    return rec::state().dsr;
}
int32_t RI(void)
{
    return rec::state().ri;
}
int32_t DCD(void)
{
    return rec::state().dcd;
}
void DELAY(double ms)
{
    note("DELAY " + num(ms));
    // As the library does: the event loop runs, user input waits.
    QCoreApplication *app = QCoreApplication::instance();
    // The call is already noted here, so it is recorded even when nothing waits. The negated test
    // also turns away NaN.
    if (!(ms > 0) || !app || QThread::currentThread() != app->thread())
        return;
    QEventLoop loop;
    QTimer t;
    t.setTimerType(Qt::PreciseTimer);
    t.setSingleShot(true);
    QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Rounded up to whole milliseconds: 2.5 at scale 0.5 is 1.25 and waits 2.
    t.start(static_cast<int>(std::ceil(ms * rec::state().delayScale)));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
const char *COMREASON(void)
{
    return rec::state().reason.c_str();
}
int32_t COMSTATE(void)
{
    return rec::state().comState;
}
int32_t COMCOUNTERS(uint32_t *counts, int32_t n)
{
    const auto &c = rec::state().counters;
    // A negative n is raised to 0 before the cast, which would otherwise make it huge.
    for (size_t i = 0; counts && i < c.size() && i < size_t(std::max(n, 0)); ++i)
        counts[i] = c[i];
    return rec::state().countersResult;
}
const char *COMDEVICE(int32_t n)
{
    // Static, so the returned pointer outlives the call; the next call overwrites the text.
    static std::string s;
    s = "COM" + std::to_string(n) + " recorded";
    return s.c_str();
}
// The library's own words: the window shows them as they are, also from the
// session log's writer thread.
// No paced sending here: the window sends each byte itself, call by call.
int32_t COMPACE(struct kivocom_pace * /*p*/)
{
    return 0;
}
const char *COMERRNOTEXT(int32_t err)
{
    return kivocom::errnoText(err);
}
}
