// Files sent from the real window through the real library to a slow board
// played on a pseudo-terminal.
#include "HexFiles.h"
#include "KIVO_trm5.h"
#include "PtyPair.h"
#include "SlowBoard.h"
#include "UploadSender.h"
#include "WindowOnPort.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fields are filled by position, so their order is part of the contract: { 5, 0, QString(),
// false, false } means charGap 5, lineGap 0, no prompt, no echo check, not raw. An empty {} sends
// without pauses and without waiting for anything.
struct Choice {
    int charGap = 0;
    int lineGap = 0;
    QString prompt;
    bool echo = false;
    bool raw = false;
};

// Looks among the descendants of the top-level windows. A box that was closed but not yet deleted
// is passed over because it is no longer visible, so a caller may close one box and at once wait
// for the next of the same name. The nullptr for "not there yet" lets QTRY_VERIFY poll it.
QMessageBox *box(const QString &name)
{
    for (QWidget *t : QApplication::topLevelWidgets())
        for (auto *b : t->findChildren<QMessageBox *>(name))
            if (b->isVisible())
                return b;
    return nullptr;
}

} // namespace

// Each test gets a fresh directory, pseudo-terminal and window from init(). The usual path is
// writeFile(), then send() to fill the real dialog and click its button, then a wait for
// uploadFinished, whose first argument is the message and whose second tells success. The far end
// is played by a SlowBoard or read directly through farEnd(), not both at once, since a byte can
// be read from the master once.
class TestUploadBoard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hexArrivesCompleteAndInOrder();
    void unpacedEchoStopsAtTheGarbledLine();
    void badChecksumSendsNothing();
    void cancelStopsTheBytes();
    void lostPortStopsWithTheLine();
    void sessionLogHoldsTheUpload();
    void menuItemBelowQtsOwn();
    void dropOpensTheDialog();

private:
    // Writes the bytes unchanged, with no text-mode translation of line ends, and gives a null
    // string if opening or writing fails. The file is closed when the function returns, so the
    // upload finds it complete.
    QString writeFile(const QString &name, const std::string &content)
    {
        QString path = dir->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content.data(), qint64(content.size())) != qint64(content.size()))
            return QString();
        return path;
    }
    // What reached the far end, while the window goes on working.
    QByteArray farEnd(qsizetype want, int ms)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Ends with the wanted number of bytes or when the time is up, so the result may be
        // shorter and callers check its size. Asking for want - out.size() keeps bytes beyond the
        // wanted count in the terminal for a later read.
        while (out.size() < want && t.elapsed() < ms) {
            out += pty->read(want - out.size(), 1);
            if (out.size() < want)
                QTest::qWait(2);
        }
        return out;
    }
    // Fills the dialog as a person would and presses "Senden".
    void send(const QString &path, const Choice &c)
    {
        // A failed check in this helper leaves the helper, not the test that called it. The five
        // settings are written even where they are defaults, because a new dialog starts with
        // those of the last one.
        w->upload_->openDialog(path);
        kivo::UploadDialog *d = w->upload_->dialog();
        QVERIFY(d);
        QTRY_VERIFY(d->isVisible());
        d->charGap->setValue(c.charGap);
        d->lineGap->setValue(c.lineGap);
        d->prompt->setText(c.prompt);
        d->echo->setChecked(c.echo);
        d->raw->setChecked(c.raw);
        QTest::mouseClick(d->send, Qt::LeftButton);
    }
    TForm1 *w = nullptr;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestUploadBoard::init()
{
    dir = std::make_unique<QTemporaryDir>();
    pty = std::make_unique<PtyPair>();
    // When a check fails in init(), Qt Test does not run the test function, so no test works with
    // a broken terminal.
    QVERIFY(pty->ok());
    openWindowOn(w, pty->slave());
}

void TestUploadBoard::cleanup()
{
    // The window goes first, while the terminal it has opened still exists; the other order would
    // take the port away from a living window.
    closeWindow(w);
    pty.reset();
}

void TestUploadBoard::hexArrivesCompleteAndInOrder()
{
    // 199 data records of 4 bytes and the end record make the 200 lines expected below.
    const std::string file = hexfiles::intelHex(199, 4);
    const QString path = writeFile("program.hex", file);
    std::string expected = file;
    // The port gets a bare CR for each CR LF of the file. The search may start from the front
    // again after each replacement, since a replaced pair no longer matches.
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
        expected.replace(at, 2, "\r");
    // More goes, with twice the pause, only when the board lost a byte: on a
    // loaded machine the pseudo-terminal's delivery was seen to move a byte
    // by 3.6 ms (SlowBoard.h), which no sender can prevent. A lost CR means
    // no prompt, so such a go may also end in the wait's time-out. A sender
    // that does not keep the pauses loses bytes every time.
    for (int go = 1;; ++go) {
        // Empties the views, so that the line numbers checked at the end count from this go and
        // not from an earlier one.
        w->ClearClick();
        SlowBoard board(pty->master(), {});
        // The spy must exist before send(), or a quick end of the upload could go unnoticed.
        QSignalSpy done(w->upload_, &kivo::UploadStarter::uploadFinished);
        send(path, { go == 1 ? 4 : 8, 0, ">", false, false });
        QVERIFY(w->upload_->busy());
        QVERIFY(w->upload_->sender()->progress()->isVisible());
        QVERIFY(w->upload_->sender()->progress()->windowModality() == Qt::WindowModal);
        // A data record is 19 characters and a CR, the end record 11 and a CR: 199 * 20 + 12 =
        // 3992 characters. With 4 ms after each that is about 16 s, with 8 ms about 32 s, so the
        // limit leaves room for a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 120000);
        QTRY_VERIFY(box("uploadResult"));
        box("uploadResult")->close();
        const QString says = done.at(0).at(0).toString();
        // The third go is not repeated: with go at 3 the condition is false and the checks below
        // decide.
        if (board.firstLostLine() != 0 && go < 3) {
            qWarning(
                "the board lost a byte (%s; %s); once more with 8 ms", board.firstLoss().c_str(), qPrintable(says));
            continue;
        }
        // The loss is checked before the result, so that a failure names the cause and not its
        // consequence, such as a time-out.
        QVERIFY2(board.firstLostLine() == 0, board.firstLoss().c_str());
        QVERIFY2(done.at(0).at(1).toBool(), qPrintable(says));
        QVERIFY2(says.startsWith(QString::fromUtf8("Gesendet: 200 Zeilen, ")), qPrintable(says));
        QCOMPARE(QByteArray::fromStdString(board.taken()), QByteArray::fromStdString(expected));
        break;
    }
    // The board's echo and its prompts reached the receive view as they came.
    QTRY_COMPARE(w->MemoTextIn->line(200), QString(">"));
    QCOMPARE(
        w->MemoTextIn->line(0), QString::fromStdString(hexfiles::hexRecord(0, 0, std::string("\0\r\x1a'", 4))) + u'\r');
    QCOMPARE(w->MemoTextIn->line(199), QString(">:00000001FF\r"));
}

void TestUploadBoard::unpacedEchoStopsAtTheGarbledLine()
{
    const QString path = writeFile("program.hex", hexfiles::intelHex(199, 4, "\n"));
    SlowBoard board(pty->master(), {});
    QSignalSpy done(w->upload_, &kivo::UploadStarter::uploadFinished);
    // Without pauses the board loses bytes, and comparing the echo is what must notice it.
    send(path, { 0, 0, QString(), true, false });
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QVERIFY(!done.at(0).at(1).toBool());
    const QString says = done.at(0).at(0).toString();
    QVERIFY(board.firstLostLine() > 0);
    QVERIFY2(says.startsWith(QStringLiteral("Zeile %1, Zeichen ").arg(board.firstLostLine())), qPrintable(says));
    QVERIFY(box("uploadResult"));
}

void TestUploadBoard::badChecksumSendsNothing()
{
    std::string file = hexfiles::intelHex(10, 16);
    const size_t line5 = [&] {
        size_t at = 0;
        for (int i = 0; i < 5; ++i)
            at = file.find("\r\n", at) + 2;
        return at - 3; // the last checksum digit of line 5
    }();
    // The replacement differs from the digit that was there in either case, so the sum is sure to
    // be wrong.
    file[line5] = file[line5] == '0' ? '1' : '0';
    const QString path = writeFile("bad.hex", file);
    send(path, {});
    QTRY_VERIFY(box("uploadRefused"));
    QVERIFY2(box("uploadRefused")->text().startsWith(QString::fromUtf8("Zeile 5: Prüfsumme falsch")),
        qPrintable(box("uploadRefused")->text()));
    QVERIFY(w->upload_->dialog()->isVisible()); // still there, to choose another file
    QVERIFY(w->upload_->dialog()->about->text().contains(QStringLiteral("Zeile 5")));
    QVERIFY(!w->upload_->busy());
    // Runs the event loop for a while, so that a byte sent by mistake would have the time to
    // arrive before the read.
    QTest::qWait(100);
    QCOMPARE(pty->read(1, 200), QByteArray());
    // Nor an empty or a missing one.
    box("uploadRefused")->close();
    w->upload_->dialog()->file->setText(writeFile("empty.txt", ""));
    QTest::mouseClick(w->upload_->dialog()->send, Qt::LeftButton);
    QTRY_VERIFY(box("uploadRefused"));
    QVERIFY(box("uploadRefused")->text().startsWith(QString::fromUtf8("Die Datei ist leer.")));
    box("uploadRefused")->close();
    w->upload_->dialog()->file->setText(dir->filePath("none.hex"));
    QTest::mouseClick(w->upload_->dialog()->send, Qt::LeftButton);
    QTRY_VERIFY(box("uploadRefused"));
    QVERIFY(box("uploadRefused")->text().contains(QString::fromUtf8("gibt es nicht")));
    QCOMPARE(pty->read(1, 200), QByteArray());
}

void TestUploadBoard::cancelStopsTheBytes()
{
    const QString path = writeFile("long.txt", std::string(400, 'a') + "\n");
    QSignalSpy done(w->upload_, &kivo::UploadStarter::uploadFinished);
    send(path, { 5, 0, QString(), false, false });
    // Forty bytes at the far end prove the upload is under way before it is cancelled.
    QByteArray got = farEnd(40, 5000);
    QCOMPARE(got.size(), 40);
    // Keys typed meanwhile are not sent.
    QTest::keyClicks(w->MemoTextOut, "zz");
    QProgressDialog *progress = w->upload_->sender()->progress();
    auto *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QString("Abbrechen"));
    QVERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 2000);
    // Collects what was already on its way when the button was pressed. A thousand bytes cannot
    // come, so this waits out the 300 ms and would also catch a sender that goes on.
    got += farEnd(1000, 300);
    QVERIFY2(got.size() < 400, qPrintable(QString::number(got.size())));
    // Letters leave the window in upper case. A run of nothing but "A" also shows that no "Z" from
    // the keys typed meanwhile got in between.
    QCOMPARE(got, QByteArray(got.size(), 'A'));
    QVERIFY(!done.at(0).at(1).toBool());
    // The count in the message must equal what really arrived: after 57 bytes it says "nach 57 von
    // 401 Bytes", 400 letters and the line end.
    QCOMPARE(done.at(0).at(0).toString(),
        QString::fromUtf8("Abgebrochen in Zeile 1 nach %1 von 401 Bytes.").arg(got.size()));
    // Afterwards the keys go out again.
    QTest::keyClicks(w->MemoTextOut, "k");
    QCOMPARE(pty->read(1), QByteArray("K"));
}

void TestUploadBoard::lostPortStopsWithTheLine()
{
    std::string file;
    for (int i = 0; i < 100; ++i)
        file += "line\n";
    const QString path = writeFile("lines.txt", file);
    QSignalSpy done(w->upload_, &kivo::UploadStarter::uploadFinished);
    send(path, { 2, 0, QString(), false, false });
    QVERIFY(farEnd(25, 5000).size() >= 25);
    pty->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
    QVERIFY(!done.at(0).at(1).toBool());
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(QRegularExpression(QString::fromUtf8("^Zeile ([6-9]|[1-9][0-9]): der Port ist nicht mehr offen"))
                 .match(says)
                 .hasMatch(),
        qPrintable(says));
}

void TestUploadBoard::sessionLogHoldsTheUpload()
{
    const QString log = dir->filePath("session.log");
    kivo::SessionLog::Options o;
    o.stamps = true;
    o.sent = true;
    QVERIFY(w->Log->start(log, o));
    QSignalSpy done(w->upload_, &kivo::UploadStarter::uploadFinished);
    send(writeFile("two.txt", "ab\ncd\n"), {});
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
    QCOMPARE(farEnd(6, 2000), QByteArray("AB\rCD\r"));
    w->Log->stop();
    // The file is opened only after stop() and drain(), in this order, so that the check does not
    // read it too early.
    w->Log->log().drain();
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("> AB") && text.contains("> CD"), text.constData());
}

// Qt's own items stay, and the new one comes last.
void TestUploadBoard::menuItemBelowQtsOwn()
{
    // A plain Qt view supplies the expected items, so the comparison holds whatever texts the Qt
    // in use gives them.
    QPlainTextEdit plain;
    QMenu *own = plain.createStandardContextMenu();
    QStringList ownTexts;
    for (QAction *a : own->actions())
        ownTexts << a->text();
    // The caller owns a standard context menu; its texts were copied before it goes.
    delete own;
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w->MemoTextOut->viewport()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(w->MemoTextOut->viewport(), &e);
    QMenu *menu = nullptr;
    // The assignment is inside the polled condition, so menu is set by the time the wait succeeds.
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    QCOMPARE(texts.mid(0, ownTexts.size()), ownTexts);
    // A separator has an empty text, hence the empty string before the new item.
    QCOMPARE(texts.mid(ownTexts.size()), (QStringList { QString(), QString::fromUtf8("Datei &senden…") }));
    menu->actions().last()->trigger();
    menu->close();
    QTRY_VERIFY(w->upload_->dialog() && w->upload_->dialog()->isVisible());
    QCOMPARE(w->upload_->dialog()->windowTitle(), QString("Datei senden"));
    QVERIFY(w->upload_->dialog()->windowModality() == Qt::WindowModal);
}

void TestUploadBoard::dropOpensTheDialog()
{
    const QString path = writeFile("dropped.hex", hexfiles::intelHex(3, 16));
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    QWidget *port = w->MemoTextOut->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &enter);
    // In a real drag, no drop follows unless the enter event was accepted.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &drop);
    QTRY_VERIFY(w->upload_->dialog() && w->upload_->dialog()->isVisible());
    kivo::UploadDialog *d = w->upload_->dialog();
    QCOMPARE(d->file->text(), path);
    // Three records of 16 bytes and the end record give 4 lines; 48 bytes from address 0 end at
    // 002F.
    QCOMPARE(d->about->text(),
        QString::fromUtf8("%1 Bytes, 4 Zeilen; Intel-HEX, 4 Datensätze, Adressen 0000–002F")
            .arg(QFileInfo(path).size()));
    QCOMPARE(w->MemoTextOut->toPlainText(), QString("\n")); // the view took nothing
    // The settings of the last dialog come back with the next one.
    d->charGap->setValue(7);
    d->prompt->setText("*");
    // Cancelling still keeps the values, and the file as well: the next openDialog() is given no
    // path and must show the old one.
    d->cancel->click();
    QTRY_VERIFY(!w->upload_->dialog());
    w->upload_->openDialog();
    QTRY_VERIFY(w->upload_->dialog());
    QCOMPARE(w->upload_->dialog()->charGap->value(), 7);
    QCOMPARE(w->upload_->dialog()->prompt->text(), QString("*"));
    QCOMPARE(w->upload_->dialog()->file->text(), path);
}

QTEST_MAIN(TestUploadBoard)
#include "test_upload_board.moc"
