// The session log with the real window and the real library; a
// pseudo-terminal plays the board.
#include "sessionlog/SessionLogUi.h"
#include "support/LogTestUtil.h"
#include "support/PtyPair.h"
#include "support/WindowOnPort.h"
#include "window/KIVO_trm5.h"

#include <QTemporaryDir>
#include <QtTest>
#include <random>
#include <thread>

class TestLogPty : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tenMegabytesAtFullSpeed();
    void lostAndReturnedDevice();

private:
    QTemporaryDir dir;
    TForm1 *w = nullptr;
    std::unique_ptr<PtyPair> pty;
};

void TestLogPty::init()
{
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->ok());
}

void TestLogPty::cleanup()
{
    closeWindow(w);
    pty.reset();
}

// Every value in a random order, as fast as the pty takes them: the file
// holds exactly what the far end wrote, as do the views.
void TestLogPty::tenMegabytesAtFullSpeed()
{
    openWindowOn(w, pty->slave());
    const QString path = dir.filePath("ten.log");
    QVERIFY(w->sessionLog()->start(path, {}));
    QByteArray data(10 << 20, Qt::Uninitialized);
    std::mt19937 random(20261223);
    for (char &c : data)
        c = char(random() & 0xff);
    std::vector<bool> seen(256);
    for (char c : data)
        seen[uint8_t(c)] = true;
    QVERIFY(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    std::thread writer([&] { pty->write(data); });
    // Until every byte is in the file, or nothing more comes for two seconds.
    QElapsedTimer still;
    still.start();
    for (uint64_t seen = 0; w->sessionLog()->log().written() < uint64_t(data.size()) && still.elapsed() < 2000;) {
        QTest::qWait(50);
        if (w->sessionLog()->log().written() != seen) {
            seen = w->sessionLog()->log().written();
            still.restart();
        }
    }
    writer.join();
    QCOMPARE(w->sessionLog()->log().written(), uint64_t(data.size()));
    // The next poll shows the size.
    QTRY_VERIFY2_WITH_TIMEOUT(w->Success->toolTip().endsWith(QString(", %1 Bytes").arg(data.size())),
        qPrintable(w->Success->toolTip()), 2000);
    QTest::mouseClick(w->Close, Qt::LeftButton); // ends the log
    QVERIFY(!w->sessionLog()->log().running());
    w->sessionLog()->log().drain();
    QVERIFY(fileBytes(path) == data);
    // The decimal view took the same bytes: its last line ends in the last byte.
    const QString last = w->MemoBinIn->line(w->MemoBinIn->lineCount() - 1);
    QVERIFY2(last.endsWith(QString::number(uint8_t(data.back())) + ' '), qPrintable(last));
}

// The device goes away and comes back under the same name (a link made
// anew, as socat does): the log goes on, with a line for each.
void TestLogPty::lostAndReturnedDevice()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: a port comes back by its USB serial number, no link tells it");
    const QString link = dir.filePath("kivo-term");
    QVERIFY(QFile::link(pty->slave(), link));
    openWindowOn(w, link);
    const QString path = dir.filePath("lost.log");
    kivo::SessionLog::Options o;
    o.stamps = true;
    QVERIFY(w->sessionLog()->start(path, o));
    pty->write("vorher\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(w->MemoTextIn->line(0), QString("vorher\r"), 3000);
    pty->hangUp();
    QFile::remove(link);
    QTRY_COMPARE_WITH_TIMEOUT(w->Success->text(), QString("COM Error"), 3000);
    QVERIFY(w->sessionLog()->log().running());
    pty = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(pty->slave(), link));
    QTRY_COMPARE_WITH_TIMEOUT(w->Success->text(), QString::fromUtf8("COM2 geöffnet"), 3000);
    pty->write("nachher");
    QTRY_COMPARE_WITH_TIMEOUT(w->MemoTextIn->line(1), QString("nachher"), 3000);
    QTest::mouseClick(w->Close, Qt::LeftButton);
    w->sessionLog()->log().drain();
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped),
        QStringList({ "vorher", "-- Verbindung verloren", "-- wieder verbunden", "nachher" }));
    QVERIFY(stamped);
}

QTEST_MAIN(TestLogPty)
#include "test_logpty.moc"
