// "Datei senden…" along a person's path on a real X server: right-click the
// text entry view, pick the item, fill in the dialog with the keyboard,
// watch the progress and press its "Abbrechen", all by xdotool.
#include "support/Recorder.h"
#include "upload/UploadSender.h"
#include "window/KIVO_trm5.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "support/XInput.h"

namespace {

using xinput::click;
using xinput::keys;
using xinput::xdo;

bool focus(QWidget *window)
{
    return xdo({ "windowfocus", "--sync", QString::number(window->winId()) });
}

} // namespace

class TestUploadX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void menuDialogProgressByHand();
};

void TestUploadX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the xcb platform (run through tests/xsession.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QFAIL("xdotool is not installed");
}

void TestUploadX11::menuDialogProgressByHand()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prog.bas");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("10 print \"hallo\"\n20 goto 10\n30 end\n");
    }
    rec::reset();
    rec::state().comState = KIVOCOM_OPEN;
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(focus(&w));
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // The context menu, with a real right click; the item picked by a click.
    QVERIFY(click(w.MemoTextOut, QPoint(40, 40), 3));
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction *item = menu->actions().last();
    QCOMPARE(item->text(), QString::fromUtf8("Datei &senden…"));
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(click(menu, menu->actionGeometry(item).center()));
    QTRY_VERIFY(w.upload()->dialog() && w.upload()->dialog()->isVisible());
    kivo::UploadDialog *d = w.upload()->dialog();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY(focus(d));
    QTRY_COMPARE(QApplication::focusWidget(), d->file);

    // The path typed, then through the controls with Tab as a person would.
    QVERIFY(xdo({ "type", "--delay", "5", path }));
    QTRY_COMPARE(d->file->text(), path);
    QTRY_VERIFY(d->about->text().startsWith(QString::fromUtf8("35 Bytes, 3 Zeilen")));
    QVERIFY(keys({ "Tab", "Tab" }));
    QTRY_COMPARE(QApplication::focusWidget(), d->charGap);
    // Slow enough that the cancel below comes in the first line (17 bytes)
    // however loaded the machine is.
    constexpr int kGap = 200;
    QVERIFY(keys({ "ctrl+a", "2", "0", "0" }));
    QTRY_COMPARE(d->charGap->value(), kGap);
    // The stand-in echoes nothing: the wait on each echo goes off by its mnemonic.
    QVERIFY(d->echoEach->isChecked());
    QVERIFY(keys({ "alt+w" }));
    QTRY_VERIFY(!d->echoEach->isChecked());
    QVERIFY(keys({ "alt+n" })); // the label's mnemonic
    QTRY_COMPARE(QApplication::focusWidget(), d->prompt);
    QVERIFY(keys({ "Return" })); // "Senden" is the default button
    QTRY_VERIFY(w.upload()->busy());

    // The progress dialog shows what went out; its button stops it.
    QProgressDialog *progress = w.upload()->sender()->progress();
    QTRY_VERIFY(progress->isVisible());
    QTRY_VERIFY(rec::callsOf("SENDTAKEN").size() >= 5);
    QTRY_VERIFY(progress->labelText().contains(QStringLiteral("Zeile 1 von 3, Byte ")));
    QVERIFY(QTest::qWaitForWindowExposed(progress));
    auto *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    QVERIFY(click(cancel));
    QTRY_VERIFY(!w.upload()->busy());
    const std::vector<std::string> sent = rec::callsOf("SENDTAKEN");
    QVERIFY(sent.size() < 35);
    const std::vector<std::string> firstOnes
        = { "SENDTAKEN 49", "SENDTAKEN 48", "SENDTAKEN 32", "SENDTAKEN 80", "SENDTAKEN 82" };
    QCOMPARE(std::vector<std::string>(sent.begin(), sent.begin() + 5), firstOnes);
    QMessageBox *result = nullptr;
    QTRY_VERIFY((result = w.findChild<QMessageBox *>("uploadResult")));
    QVERIFY(result->text().startsWith(QString::fromUtf8("Abgebrochen in Zeile 1 nach ")));
    QTest::qWait(3 * kGap); // three gaps on, nothing more went out
    QCOMPARE(rec::callsOf("SENDTAKEN").size(), sent.size());
    // The board holds the started line; one click ends it with one CR.
    QVERIFY2(result->text().contains(
                 QString::fromUtf8("Die Karte hält die angefangene Zeile 1 (%1 von 16 Zeichen).").arg(sent.size())),
        qPrintable(result->text()));
    auto *end = result->findChild<QPushButton *>(QStringLiteral("finishLine"));
    QVERIFY(end);
    QVERIFY(QTest::qWaitForWindowExposed(result));
    QVERIFY(click(end));
    QTRY_COMPARE(rec::callsOf("SENDTAKEN").size(), sent.size() + 1);
    QCOMPARE(rec::callsOf("SENDTAKEN").back(), std::string("SENDTAKEN 13"));
    QTRY_VERIFY(!w.findChild<QMessageBox *>("uploadResult"));
    QVERIFY(rec::callsOf("SENDBYTE").empty());
}

QTEST_MAIN(TestUploadX11)
#include "test_upload_x11.moc"
