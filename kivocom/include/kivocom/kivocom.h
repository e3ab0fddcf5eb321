// The serial-port library's interface: one port at a time, state inside the
// library, no handle across the interface.
#ifndef KIVOCOM_KIVOCOM_H
#define KIVOCOM_KIVOCOM_H

#include <stdint.h> // NOLINT(modernize-deprecated-headers): C callers include this header too

#if defined(_WIN32)
#if defined(KIVOCOM_BUILD)
#define KIVOCOM_API __declspec(dllexport)
#else
#define KIVOCOM_API __declspec(dllimport)
#endif
#else
#define KIVOCOM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// mode: "COM<n>:<baud>,<parity>,<bits>,<stop>", blanks around fields allowed.
// Returns 1 when the port is open or, for a server, being connected to
// (COMSTATE says which), 0 when not (COMREASON says why).
KIVOCOM_API int32_t OPENCOM(const char *mode);
KIVOCOM_API void CLOSECOM(void);
// Send time-out in tenths of a second (2: a byte may wait 200 ms for room).
KIVOCOM_API void TIMEOUTS(int32_t tenths);
KIVOCOM_API void SENDBYTE(int32_t value);
KIVOCOM_API uint32_t INBUFFER(void);
KIVOCOM_API int32_t READBYTE(void);
KIVOCOM_API void DTR(int32_t on);
KIVOCOM_API void RTS(int32_t on);
// 1: break on (line held at space), 0: break off.
KIVOCOM_API void TXD(int32_t on);
KIVOCOM_API int32_t CTS(void);
KIVOCOM_API int32_t DSR(void);
KIVOCOM_API int32_t RI(void);
KIVOCOM_API int32_t DCD(void);
// Milliseconds. The port keeps draining and windows keep painting meanwhile;
// user input waits until the pause is over.
KIVOCOM_API void DELAY(double ms);

// Added beside the fourteen above.
// One line on the port: why the last open failed, or which device is open.
// UTF-8, valid until the next call into the library.
KIVOCOM_API const char *COMREASON(void);
// What COMSTATE answers.
enum {
    KIVOCOM_CLOSED = 0,
    KIVOCOM_OPEN = 1,
    KIVOCOM_LOST = 2, // the device went away while open
    // OPENCOM started connecting to a server and returned; COMSTATE turns
    // OPEN once the port is there, CLOSED with COMREASON when it failed.
    KIVOCOM_CONNECTING = 3
};
// One of KIVOCOM_CLOSED, KIVOCOM_OPEN, KIVOCOM_LOST, KIVOCOM_CONNECTING.
KIVOCOM_API int32_t COMSTATE(void);
// What COM n is on this machine right now, in one line: "/dev/ttyUSB0 –
// FT232R USB UART, Seriennummer A50285BI", or that nothing is there. UTF-8, valid
// until the next call into the library.
KIVOCOM_API const char *COMDEVICE(int32_t n);
// Where COMCOUNTERS puts each count.
enum {
    KIVOCOM_COUNT_CTS = 0, // changes of the input lines
    KIVOCOM_COUNT_DSR = 1,
    KIVOCOM_COUNT_RI = 2,
    KIVOCOM_COUNT_DCD = 3,
    KIVOCOM_COUNT_RX = 4, // bytes received
    KIVOCOM_COUNT_TX = 5, // bytes sent
    KIVOCOM_COUNT_FRAME = 6, // framing errors
    KIVOCOM_COUNT_PARITY = 7, // parity errors
    KIVOCOM_COUNT_OVERRUN = 8, // overruns in the UART
    KIVOCOM_COUNT_BUF_OVERRUN = 9, // overruns of the driver's buffer
    KIVOCOM_COUNT_BREAK = 10, // breaks received
    KIVOCOM_COUNTERS = 11 // how many there are
};
// What the driver counted since Open, each at its KIVOCOM_COUNT_ index. Fills
// up to n of them and returns how many there are (KIVOCOM_COUNTERS); 0 when
// the device keeps no counters (a pseudo-terminal), -1 when no port is open.
KIVOCOM_API int32_t COMCOUNTERS(uint32_t *counts, int32_t n);
// The German words for an errno value ("Systemfehler N" where there are
// none), for the program's own messages. UTF-8. Needs no port and may be
// called from any thread: the words of a known value stay valid for the run
// of the program, "Systemfehler N" until the same thread calls again.
KIVOCOM_API const char *COMERRNOTEXT(int32_t err);
// What SENDTAKEN answers.
enum {
    KIVOCOM_NOT_TAKEN = 0, // the line took nothing within the send time-out
    KIVOCOM_TAKEN = 1, // the device has the byte
    KIVOCOM_TO_SERVER = 2 // the network port's server has been handed the byte
};
// SENDBYTE that says what became of the byte. One not taken stays the
// caller's to send again: it is not counted among the bytes not sent.
KIVOCOM_API int32_t SENDTAKEN(int32_t value);
// Up to max received bytes into `into`, oldest first; returns how many. The
// same bytes as READBYTE called that many times while INBUFFER says some
// wait, in one call: for a program that takes what came in pieces.
KIVOCOM_API uint32_t READBYTES(uint8_t *into, uint32_t max);

// The paced upload: a thread of the library sends the bytes, so the pauses
// are kept on the steady clock from when the byte before left, whatever the
// caller's thread does. What COMPACE is asked to do, in p->what:
enum {
    KIVOCOM_PACE_START = 1, // starts sending p's bytes; answers 1, or 0 when this port cannot be paced
    KIVOCOM_PACE_LOOK = 2, // fills p's answers and hands over what left since the last look
    KIVOCOM_PACE_RELEASE = 3, // the caller has checked what came after line p->line's end: the next line may go
    KIVOCOM_PACE_STOP = 4 // nothing more leaves; at once, also in the middle of a line
};
// What the thread waits for, in p->waiting.
enum {
    KIVOCOM_PACE_SENDING = 0, // nothing: a byte is due or a pause runs
    KIVOCOM_PACE_PROMPT = 1, // the prompt after the last line end
    KIVOCOM_PACE_CALLER = 2, // a RELEASE of the last line (the error text came first, or the caller checks each line)
    KIVOCOM_PACE_OVER = 3 // everything left, or STOP, or the port went away
};
struct kivocom_pace {
    int32_t what;
    // START: the bytes, and for each line the index after its last byte and
    // whether its end holds the next line (line pause, prompt, release).
    const uint8_t *bytes;
    uint32_t count;
    const uint32_t *lineEnds;
    const uint8_t *lineGates;
    uint32_t lines;
    double charGapMs; // at least this from when the byte before left
    double lineGapMs; // at least this from when a holding line end left
    const uint8_t *prompt; // after a holding line end, the next line waits for these bytes
    uint32_t promptLength;
    const uint8_t *refusal; // ...and if these arrive first, for a RELEASE
    uint32_t refusalLength;
    int32_t releaseEach; // 1: every holding line end waits for a RELEASE as well
    // RELEASE: the line (from 0) whose end was checked.
    uint32_t line;
    // LOOK: up to room bytes that left since the last look, each with when it
    // left (ns after START, on the steady clock) and how many received bytes
    // the port had read by then, counted as the caller's reads will see them.
    uint32_t room;
    int64_t *leftAt;
    uint64_t *readBefore;
    uint32_t handed; // out: how many were filled in
    uint32_t taken; // out: bytes that left in all
    int32_t waiting; // out: KIVOCOM_PACE_...
    int64_t stalledNs; // out: how long the line has taken nothing, 0 while it takes bytes
    uint64_t readNow; // out: received bytes read, counted as readBefore, that answer no byte still to come
};
// One call for the paced upload: 1 done, 0 not (no port, nothing started,
// a port that cannot be paced).
KIVOCOM_API int32_t COMPACE(struct kivocom_pace *p);

#ifdef __cplusplus
}
#endif

#endif
