// The mode string "COM<n>:<baud>,<parity>,<bits>,<stop>": its parser, and
// how the library writes the number and the settings back.
#pragma once

#include <cstdint>
#include <string>

namespace kivocom {

struct LineMode {
    int32_t com = 0; // COM number as written, may be 0 or negative
    int32_t baud = 0; // any positive rate
    char parity = 'N'; // N, O, E, M or S (upper case)
    int bits = 8; // 5 to 8
    int stopHalves = 2; // stop bits times two: 2, 3 or 4
};

// True when the whole string is well formed; otherwise false with the reason
// in why. A COM number below 1 parses (the port map rejects it).
bool parseMode(const char *mode, LineMode &out, std::string &why);

// "COM<n>", as the mode string names the number.
std::string comName(int32_t n);

// Stop bits in German writing: "1", "1,5", "2".
std::string stopText(int stopHalves);
// Parity, data bits and stop bits as the mode string gives them, the stop
// bits in German writing: "E, 7, 1,5".
std::string frameText(const LineMode &m);

// Each setting in words, as the open port's line and a refusal name it:
// "9600 Baud", "Parität E", "7 Datenbits", "1,5 Stoppbits".
std::string baudWords(int32_t baud);
std::string parityWords(char letter);
std::string bitsWords(int bits);
std::string stopWords(int stopHalves);

} // namespace kivocom
