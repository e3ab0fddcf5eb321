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
