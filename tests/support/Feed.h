// Bytes arriving at the recorded library, then one tick of the window's
// poll, which takes them all.
#pragma once

#include "support/Recorder.h"
#include "window/KIVO_trm5.h"

#include <QByteArray>
#include <QTest>

inline void feed(TForm1 &w, const QByteArray &bytes)
{
    rec::arrive({ bytes.constData(), size_t(bytes.size()) });
    w.Timer1Timer();
    QVERIFY(rec::state().rx.empty());
}
