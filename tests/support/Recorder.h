// A stand-in for the serial library that records the calls the window makes.
#pragma once

#include <kivocom/kivocom.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace rec {

struct State {
    // "OPENCOM COM2:1200,N,8 ,2", "DTR 1", "SENDBYTE 65", "DELAY 250", ...
    std::vector<std::string> calls;
    int32_t openResult = 1;
    std::string reason = "COM2: recorded";
    std::deque<uint8_t> rx; // what INBUFFER, READBYTE and READBYTES hand out
    int32_t cts = 0, dsr = 0, ri = 0, dcd = 0;
    int32_t comState = KIVOCOM_CLOSED; // what COMSTATE reports
    double delayScale = 1; // DELAY spins the event loop this many times the time asked
    int32_t countersResult = -1; // what COMCOUNTERS returns
    std::vector<uint32_t> counters; // and what it fills in
    int32_t sendAnswer = KIVOCOM_TAKEN; // what SENDTAKEN answers
};

State &state();
void reset();
// Bytes the port received, for INBUFFER, READBYTE and READBYTES to hand out.
void arrive(std::string_view bytes);
// Only the calls that start with prefix, e.g. "SENDBYTE".
std::vector<std::string> callsOf(const std::string &prefix);
// The calls that send these bytes, in order: "SENDBYTE 65", ...
std::vector<std::string> sends(std::initializer_list<int> values);

} // namespace rec
