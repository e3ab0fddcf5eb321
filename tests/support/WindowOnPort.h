// The real window on a real port: opened as a person opens it (COM2 set to
// the device, the window shown, a click on Open), and what its commands put
// on the wire.
#pragma once

#include "support/PtyPair.h"
#include "window/KIVO_trm5.h"

#include <QString>
#include <QtTest>
#include <vector>

inline void openWindowOn(TForm1 *&w, const QString &device)
{
    qputenv("KIVOCOM_COM2", device.toLocal8Bit());
    w = new TForm1;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTest::mouseClick(w->Open, Qt::LeftButton);
    QVERIFY2(w->Success->text() == QString::fromUtf8("COM2 geöffnet"), qPrintable(w->Success->toolTip()));
}

// Closed as the test leaves it, if it was opened at all.
inline void closeWindow(TForm1 *&w)
{
    if (w)
        w->CloseClick();
    delete w;
    w = nullptr;
}

// A click on RESET: 255, 13 and 82 at the far end, at least minGap1 and
// minGap2 ms apart (it pauses 20 and 200 ms), and within a second or two.
inline void clickReset(
    TForm1 &w, int farEnd, double minGap1, double minGap2, std::vector<FarEndReader::Arrival> *seen = nullptr)
{
    FarEndReader reader(farEnd, 3);
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    const auto got = reader.wait();
    if (seen)
        *seen = got;
    QCOMPARE(got.size(), size_t(3));
    QCOMPARE(got[0].byte, uint8_t(255));
    QCOMPARE(got[1].byte, uint8_t(13));
    QCOMPARE(got[2].byte, uint8_t(82));
    const double gap1 = got[1].ms - got[0].ms, gap2 = got[2].ms - got[1].ms;
    QVERIFY2(gap1 >= minGap1 && gap1 < 1000, qPrintable(QString::number(gap1)));
    QVERIFY2(gap2 >= minGap2 && gap2 < 2000, qPrintable(QString::number(gap2)));
}
