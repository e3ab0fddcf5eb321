// The line switches and the two monitor commands, against the recording stand-in.
#include "support/Recorder.h"
#include "window/KIVO_trm5.h"

#include <QtTest>

using Calls = std::vector<std::string>;

class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void init() { rec::reset(); }
    void switches();
    void reset_data();
    void reset();
    void disassemble();
    void ticksRunInsidePauses();
};

// DELAY spins the event loop: a tick that falls into RESET's pauses shows
// what arrived before RESET has returned.
void TestCommands::ticksRunInsidePauses()
{
    TForm1 w;
    w.show();
    QTest::mouseClick(w.Open, Qt::LeftButton);
    rec::arrive("ok\r");
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    QVERIFY(rec::state().rx.empty());
    QCOMPARE(w.MemoTextIn->line(0), QString("ok\r"));
}

void TestCommands::switches()
{
    TForm1 w;
    w.show();
    QTest::mouseClick(w.TXDsel, Qt::LeftButton, {}, QPoint(5, 8));
    QTest::mouseClick(w.TXDsel, Qt::LeftButton, {}, QPoint(5, 8));
    w.DTRsel->setFocus();
    QTest::keyClick(w.DTRsel, Qt::Key_Space);
    w.RTSsel->setFocus();
    QTest::keyClick(w.RTSsel, Qt::Key_Space);
    QTest::keyClick(w.RTSsel, Qt::Key_Space);
    QCOMPARE(rec::state().calls, (Calls { "TXD 1", "TXD 0", "DTR 1", "RTS 1", "RTS 0" }));

    // RESET leaves the switch as it is; its next toggle sends its new state.
    rec::reset();
    w.Button3Click();
    QVERIFY(w.DTRsel->isChecked());
    QTest::keyClick(w.DTRsel, Qt::Key_Space);
    QCOMPARE(rec::state().calls.back(), std::string("DTR 0"));
}

void TestCommands::reset_data()
{
    QTest::addColumn<QByteArray>("received"); // sets TextLine before the click
    QTest::addColumn<QString>("binOut");
    QTest::newRow("TextLine 0") << QByteArray() << "255\n";
    QTest::newRow("TextLine 1") << QByteArray("a\r") << "\n255";
    QTest::newRow("TextLine 3") << QByteArray("a\rb\rc\r") << "\n";
}

void TestCommands::reset()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, binOut);
    TForm1 w;
    rec::arrive(received.toStdString());
    w.Timer1Timer();
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    QCOMPARE(rec::state().calls,
        (Calls {
            "DTR 1", "DELAY 250", "DTR 0", "SENDBYTE 255", "DELAY 20", "SENDBYTE 13", "DELAY 200", "SENDBYTE 82" }));
    QCOMPARE(w.MemoBinOut->toPlainText(), binOut);
}

void TestCommands::disassemble()
{
    TForm1 w;
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    Calls want;
    for (int i = 0; i < 8; ++i) {
        want.push_back("SENDBYTE 42");
        want.push_back("DELAY 40");
    }
    QCOMPARE(rec::state().calls, want);
}

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
