// How long the library's parts wait for what, in one value. The library
// itself runs on the defaults; tests run the same parts on short ones.
#pragma once

namespace kivocom {

struct Timing {
    // How often an open port is looked at for a loss, and a lost one tried again.
    int watchMs = 50;
    int retryMs = 250;
    // The receive thread's longest sleep when nothing wakes it: only a safety
    // net, as it is woken for everything it must do.
    int readerIdleMs = 1000;
    // While an upload's sending thread needs no received byte soon (in the
    // middle of a line), the receive thread reads small pieces at most this
    // often: a wake-up for each echoed byte costs more than the byte.
    int readerEaseMs = 50;
    // A network port's: how long a connect may take, and the server's
    // answers to the settings after it.
    int connectMs = 5000;
    int answerMs = 3000;
    // An unanswered DTR/RTS request older than this means the server's
    // device has no modem lines.
    int controlSilenceMs = 1000;
};

} // namespace kivocom
