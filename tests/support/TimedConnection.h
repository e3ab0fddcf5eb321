// The library's connection on this machine, as its C functions drive it
// (each of them forwards to it), on intervals the test sets: a test that
// waits for a retry or a time-out waits a few of its own, not the shipped ones.
#pragma once

#include "connection/Connection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

namespace timed {

// Looks, retries and idles far more often than the shipped library. The
// network's limits stay as shipped: a server that answers ends those waits
// by itself, and a loaded machine must not make it miss one.
inline kivocom::Timing quick()
{
    kivocom::Timing t;
    t.watchMs = 10;
    t.retryMs = 20;
    t.readerIdleMs = 20;
    return t;
}

struct Library {
    explicit Library(const kivocom::Timing &t = quick()) : timing(t), c(kivocom::realMachine(), t) { }
    ~Library() { c.close(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    QString reason() { return QString::fromUtf8(c.reason()); }
    // open(), and for a server the connect it starts: 1 once the port is
    // open, 0 when it is not. The event loop runs meanwhile.
    int32_t open(const char *mode, int ms = 10000)
    {
        if (c.open(mode) != 1)
            return 0;
        QElapsedTimer t;
        t.start();
        while (c.state() == kivocom::Connection::Connecting && t.elapsed() < ms)
            QTest::qWait(2);
        return c.state() == kivocom::Connection::Open ? 1 : 0;
    }
    // Everything the connection holds, waiting up to ms for `want` bytes.
    QByteArray receive(int want, int ms = 5000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < want && t.elapsed() < ms) {
            while (c.waiting() != 0)
                got.append(char(c.read()));
            if (got.size() < want)
                QTest::qWait(5);
        }
        return got;
    }
    bool is(kivocom::Connection::State s) { return c.state() == s; }

    const kivocom::Timing timing;
    kivocom::Connection c;
};

} // namespace timed
