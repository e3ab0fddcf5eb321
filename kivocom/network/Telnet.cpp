#include "network/Telnet.h"

namespace kivocom::telnet {

namespace {

void put3(uint8_t a, uint8_t b, std::vector<uint8_t> &out)
{
    out.insert(out.end(), { IAC, a, b });
}

// One side of option opt, ours or the server's: on, and whether our request
// for it waits for an answer; yes and no are the verbs that side answers with.
struct Side {
    bool &on;
    bool &asked;
    uint8_t yes, no;
};

// The other side asks for it, or agrees to our request: wanted, it is on;
// the answer goes out only where it tells the other side something new.
void agree(Side s, bool want, uint8_t opt, std::vector<uint8_t> &out)
{
    if (want) {
        if (!s.on && !s.asked)
            put3(s.yes, opt, out);
        s.on = true;
    } else if (s.on || !s.asked) {
        put3(s.no, opt, out);
        s.on = false;
    }
    s.asked = false;
}

// The other side refuses it: off, answered only where it was on.
void refuse(Side s, uint8_t opt, std::vector<uint8_t> &out)
{
    if (s.on)
        put3(s.no, opt, out);
    s.on = false;
    s.asked = false;
}

} // namespace

bool Client::wanted(uint8_t opt, bool ours) const
{
    if (opt == OptBinary || opt == OptSga)
        return true;
    if (opt == OptComPort)
        return ours && rfc2217_;
    // The server echoing what we send would be seen as received data.
    return false;
}

void Client::start(std::vector<uint8_t> &out)
{
    for (uint8_t opt : { OptBinary, OptSga }) {
        put3(WILL, opt, out);
        opts_[opt].askedUs = true;
        put3(DO, opt, out);
        opts_[opt].askedHim = true;
    }
    if (rfc2217_) {
        put3(WILL, OptComPort, out);
        opts_[OptComPort].askedUs = true;
    }
}

void Client::command(uint8_t cmd, uint32_t value, int size, std::vector<uint8_t> &out)
{
    out.insert(out.end(), { IAC, SB, OptComPort, cmd });
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        data(static_cast<uint8_t>(value >> shift), out);
    out.insert(out.end(), { IAC, SE });
}

void Client::negotiate(uint8_t verb, uint8_t opt, std::vector<uint8_t> &out, Events &ev)
{
    OptionState &s = opts_[opt];
    const Side ours { s.us, s.askedUs, WILL, WONT }, his { s.him, s.askedHim, DO, DONT };
    switch (verb) {
    case DO: // the server asks us to do opt, or agrees to our WILL
        agree(ours, wanted(opt, true), opt, out);
        if (opt == OptComPort && rfc2217_)
            ev.comPort(s.us);
        break;
    case DONT: {
        const bool refused = s.us || s.askedUs;
        refuse(ours, opt, out);
        if (opt == OptComPort && rfc2217_ && refused)
            ev.comPort(false);
        break;
    }
    case WILL: // the server offers opt, or agrees to our DO
        agree(his, wanted(opt, false), opt, out);
        break;
    case WONT:
        refuse(his, opt, out);
        break;
    default:
        break;
    }
}

void Client::subnegotiation(Events &ev)
{
    if (subTooLong_ || sub_.size() < 2 || sub_[0] != OptComPort)
        return;
    const uint8_t code = sub_[1];
    if (code <= kAnswer)
        return; // the server's own requests (signature, flow control) need no answer here
    const uint8_t cmd = code - kAnswer;
    uint32_t value = 0;
    for (size_t i = 2; i < sub_.size() && i < 6; ++i)
        value = value << 8 | sub_[i];
    if (cmd > SetModemStateMask || cmd == FlowSuspend || cmd == FlowResume)
        return; // flow control, purges and the like: nothing this client asked for
    // A baud rate takes four bytes, every other answer one.
    const size_t size = cmd == SetBaud ? 6 : 3;
    if (sub_.size() != size) {
        ev.malformed(cmd);
        return;
    }
    switch (cmd) {
    case NotifyLineState:
        ev.lineState(sub_[2]);
        break;
    case NotifyModemState:
        ev.modemState(sub_[2]);
        break;
    default:
        ev.answer(cmd, cmd == SetBaud ? value : sub_[2]);
        break;
    }
}

void Client::feed(const uint8_t *p, size_t n, std::vector<uint8_t> &data, std::vector<uint8_t> &out, Events &ev)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        switch (st_) {
        case St::Data:
            if (b == IAC)
                st_ = St::Iac;
            else
                data.push_back(b);
            break;
        case St::Iac:
            if (b == IAC) {
                data.push_back(IAC);
                st_ = St::Data;
            } else if (b >= WILL) {
                verb_ = b;
                st_ = St::Verb;
            } else if (b == SB) {
                sub_.clear();
                subTooLong_ = false;
                st_ = St::Sub;
            } else {
                st_ = St::Data; // NOP, GA, AYT and the like carry nothing for us
            }
            break;
        case St::Verb:
            negotiate(verb_, b, out, ev);
            st_ = St::Data;
            break;
        case St::Sub:
            if (b == IAC) {
                st_ = St::SubIac;
            } else if (sub_.size() < kMaxSub) {
                sub_.push_back(b);
            } else {
                subTooLong_ = true;
            }
            break;
        case St::SubIac:
            if (b == SE) {
                subnegotiation(ev);
                sub_.clear();
                st_ = St::Data;
            } else {
                // IAC IAC is a 255 of the value; anything else ends a broken one.
                if (b == IAC) {
                    if (sub_.size() < kMaxSub)
                        sub_.push_back(IAC);
                    else
                        subTooLong_ = true;
                    st_ = St::Sub;
                } else {
                    sub_.clear();
                    st_ = St::Data;
                }
            }
            break;
        }
    }
}

} // namespace kivocom::telnet
