// The serial library's calls as the tests make them: its reason as text, and
// what it has received, taken as the window's poll takes it.
#pragma once

#include <kivocom/kivocom.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

namespace libcalls {

inline QString reason()
{
    return QString::fromUtf8(COMREASON());
}

// OPENCOM, and for a server the connect it starts: 1 once the port is
// open, 0 when it is not (COMREASON says why). The event loop runs meanwhile.
inline int32_t open(const char *mode, int ms = 10000)
{
    if (OPENCOM(mode) != 1)
        return 0;
    QElapsedTimer t;
    t.start();
    while (COMSTATE() == KIVOCOM_CONNECTING && t.elapsed() < ms)
        QTest::qWait(2);
    return COMSTATE() == KIVOCOM_OPEN ? 1 : 0;
}

// Everything the library holds, waiting up to ms for `want` bytes.
inline QByteArray receive(int want, int ms = 5000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < want && t.elapsed() < ms) {
        while (INBUFFER() != 0)
            got.append(char(READBYTE()));
        if (got.size() < want)
            QTest::qWait(5);
    }
    return got;
}

} // namespace libcalls
