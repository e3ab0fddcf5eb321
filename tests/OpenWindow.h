// The real window on a real port, opened as a person opens it: COM2 set to
// the device, the window shown, a click on Open.
#pragma once

#include "KIVO_trm5.h"

#include <QString>
#include <QtTest>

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
