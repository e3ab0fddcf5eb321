// What went wrong with the port, as one value, and the German line for it.
#pragma once

#include <string>

namespace kivocom {

struct Failure {
    enum Kind {
        None, // nothing went wrong
        NotOpen, // no port open
        BadMode, // detail: what is wrong with the mode string
        NoSuchNumber, // a COM number below 1
        NoDevice, // nothing mapped to the number; detail: the machine's ports
        Missing, // detail: the variable that set the path, when one did
        NotSerial,
        Busy, // detail: which process holds it, when known
        NoAccess, // detail: the group that owns the device
        NoAccessRoot, // detail: the group, when only an administrator can help
        ProcessFdLimit, // this program has no descriptor left
        SystemFdLimit, // the whole system has none left
        NoMemory,
        NoThread, // the receive thread could not be started
        Refused, // detail: the setting, in words ("1,5 Stoppbits")
        RefusedSpeed, // detail: the rate asked for, in words; value: the rate the driver runs at
        Lost, // the device went away while open
        BadAddress, // a network address that is not well formed; detail: what is wrong
        NameNotFound, // detail: the host name
        LookupFailed, // the name service did not answer now; detail: the host name
        ConnRefused, // nothing listens on the server's port
        ConnectTimedOut, // the connect did not complete in time
        TimedOut, // the server did not answer the settings in time
        Silent, // the server accepted and said nothing at all
        Malformed, // the server answered a setting in a form RFC 2217 does not have; detail: the setting
        NotRfc2217, // the server does not speak the Com Port option
        HungUp, // the server ended the connection before the port was open
        Dropped, // the connection to the server broke while open
        NoSocketOption, // an option of the connection could not be set; detail: which
        Unavailable, // the system has the device but does not let it be used now
        AlreadyOpen,
        QtError, // value: QSerialPort's error number
        System, // err says which
        Other, // detail: in words
        KindCount // how many kinds there are; stays last
    };
    Kind kind = None;
    std::string device; // path, or "COM<n>" where no path is known
    int err = 0; // errno where one is known
    std::string detail;
    long value = 0; // a number the words name, for the kinds that say so

    explicit operator bool() const { return kind != None; }
};

inline Failure failure(Failure::Kind kind, std::string device, int err = 0, std::string detail = {}, long value = 0)
{
    return Failure { kind, std::move(device), err, std::move(detail), value };
}

// The kind an errno from opening a device stands for.
Failure::Kind kindOfErrno(int err);

// The German words for an errno value, from any thread: the table's words
// for the run of the program, or "Systemfehler N" for one the table lacks,
// valid until the same thread asks again.
const char *errnoText(int err);

// The German line the window shows and the library writes to standard error.
std::string describe(const Failure &f);

} // namespace kivocom
