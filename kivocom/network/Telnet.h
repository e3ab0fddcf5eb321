// Telnet with the Com Port Control option (RFC 2217), as a client sees it:
// the byte stream from the server split into data, option negotiation and
// the server's answers and notifications; and the bytes a client sends.
// No I/O here, so a fuzz target can feed it anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivocom::telnet {

enum : uint8_t {
    SE = 240,
    NOP = 241,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};
enum : uint8_t { OptBinary = 0, OptEcho = 1, OptSga = 3, OptComPort = 44 };

// Com Port Control commands, client to server; the server answers with +100.
enum : uint8_t {
    SetBaud = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowSuspend = 8,
    FlowResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
};
constexpr uint8_t kAnswer = 100;

// SET-CONTROL values.
enum : uint8_t {
    CtlNoFlow = 1,
    CtlBreakOn = 5,
    CtlBreakOff = 6,
    CtlDtrRequest = 7,
    CtlDtrOn = 8,
    CtlDtrOff = 9,
    CtlRtsOn = 11,
    CtlRtsOff = 12,
};

// Line state bits.
enum : uint8_t { LsOverrun = 0x02, LsParity = 0x04, LsFraming = 0x08, LsBreak = 0x10 };
// Modem state bits.
enum : uint8_t { MsCts = 0x10, MsDsr = 0x20, MsRi = 0x40, MsDcd = 0x80 };

// The option states the client keeps (RFC 1143 without the queue bits: a
// request is answered only when it changes something, so two parties never
// loop).
struct OptionState {
    bool us = false; // we do it (WILL acknowledged by DO)
    bool him = false; // the server does it (DO acknowledged by WILL)
    bool askedUs = false, askedHim = false; // our request waits for an answer
};

class Client {
public:
    // What the server said; each handler gets the whole parsed item.
    struct Events {
        virtual ~Events() = default;
        // The server answered a setting: command (without the +100) and value.
        virtual void answer(uint8_t command, uint32_t value) = 0;
        virtual void lineState(uint8_t bits) = 0;
        virtual void modemState(uint8_t bits) = 0;
        // The server agreed to or refused the Com Port option.
        virtual void comPort(bool agreed) = 0;
        // The server answered command in a form RFC 2217 does not have.
        virtual void malformed(uint8_t /*command*/) { }
    };

    explicit Client(bool rfc2217) : rfc2217_(rfc2217) { }

    // The requests a client opens with: binary both ways, suppress go-ahead,
    // and the Com Port option when asked for it.
    void start(std::vector<uint8_t> &out);

    // Parses n bytes from the server. Data goes to the end of data, replies
    // the protocol needs go to the end of out, the rest to ev. The parser
    // keeps its place across calls, holds at most kMaxSub bytes of one
    // subnegotiation and drops the rest of a longer one.
    void feed(const uint8_t *p, size_t n, std::vector<uint8_t> &data, std::vector<uint8_t> &out, Events &ev);

    // Appends byte b as data, doubling IAC.
    static void data(uint8_t b, std::vector<uint8_t> &out)
    {
        out.push_back(b);
        if (b == IAC)
            out.push_back(IAC);
    }
    // Appends a Com Port command with a value of 1 or 4 bytes (big-endian).
    static void command(uint8_t cmd, uint32_t value, int size, std::vector<uint8_t> &out);

    const OptionState &option(uint8_t opt) const { return opts_[opt]; }

    static constexpr size_t kMaxSub = 64;

private:
    void negotiate(uint8_t verb, uint8_t opt, std::vector<uint8_t> &out, Events &ev);
    void subnegotiation(Events &ev);
    bool wanted(uint8_t opt, bool ours) const;

    enum class St { Data, Iac, Verb, Sub, SubIac };
    bool rfc2217_;
    St st_ = St::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    bool subTooLong_ = false;
    OptionState opts_[256];
};

} // namespace kivocom::telnet
