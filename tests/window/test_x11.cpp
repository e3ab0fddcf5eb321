// The window on a real X server (Xvfb), driven by real X input through
// xdotool: the keys and focus changes arrive as a person's would, with the
// texts X11 gives them (Delete carries 0x7F), and Qt's own widgets act on them
// as they do on a desktop (an editable combo box matches its text on focus-out,
// a text edit turns Shift+Enter into U+2028).
#include "sessionlog/SessionLogUi.h"
#include "support/Recorder.h"
#include "window/KIVO_trm5.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include "support/XInput.h"

using Calls = std::vector<std::string>;
using rec::sends;

namespace {

using xinput::click;
using xinput::keys;
using xinput::xdo;

QPoint arrowOf(Selector *s)
{
    QStyleOptionComboBox opt;
    opt.initFrom(s);
    opt.editable = true;
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, s).center();
}

// Runs f on the event loop once a modal dialog is up, from whichever loop
// runs then (the dialog's own, once it is open).
void onModal(const std::function<void(QWidget *)> &f, int triesLeft = 200)
{
    QTimer::singleShot(25, [f, triesLeft] {
        if (QWidget *d = QApplication::activeModalWidget())
            f(d);
        else if (triesLeft > 0)
            onModal(f, triesLeft - 1);
    });
}

// The context menu by a real right click, shown on the X server, so that
// the keys after it go to the menu and not to the view below it.
bool contextMenu(QWidget *w)
{
    if (!click(w, w->rect().center(), 3))
        return false;
    QWidget *menu = nullptr;
    return QTest::qWaitFor([&menu] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); })
        && QTest::qWaitForWindowExposed(menu);
}

} // namespace

class TestX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sixTabsAndSpace();
    void typedThenClickedOpen();
    void pickedFromList();
    void pickedThenTypedOver();
    void nonCharacterKeysSendNothing();
    void shiftEnterMakesALine();
    void enterPressesFocusedButton();
    void statusShowsWhole();
    void placedOnScreen();
    void sessionLogFromMenu();

private:
    TForm1 *w = nullptr;
};

void TestX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the xcb platform (run through tests/xsession.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QFAIL("xdotool is not installed");
}

void TestX11::init()
{
    rec::reset();
    w = new TForm1;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // No window manager: give the window the X input focus directly.
    QVERIFY(xdo({ "windowfocus", "--sync", QString::number(w->winId()) }));
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(QApplication::focusWidget(), w->ComSel);
}

void TestX11::cleanup()
{
    delete w;
    w = nullptr;
}

void TestX11::sixTabsAndSpace()
{
    QVERIFY(keys({ "Tab", "Tab", "Tab", "Tab", "Tab", "Tab" }));
    QTRY_COMPARE(QApplication::focusWidget(), w->Open);
    QVERIFY(keys({ "space" }));
    QTRY_COMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM COM2:1200,N,8 ,2" });
    QCOMPARE(w->StopSel->currentText(), QString("2"));
    QTRY_COMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));
}

void TestX11::typedThenClickedOpen()
{
    QVERIFY(click(w->StopSel->lineEdit()));
    QTRY_COMPARE(QApplication::focusWidget(), w->StopSel);
    QVERIFY(keys({ "End", "BackSpace", "1" }));
    QTRY_COMPARE(w->StopSel->currentText(), QString("1"));
    QVERIFY(click(w->Open));
    QTRY_COMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM COM2:1200,N,8 ,2" });
    QCOMPARE(w->StopSel->currentText(), QString("2"));
}

void TestX11::pickedFromList()
{
    QVERIFY(click(w->StopSel, arrowOf(w->StopSel)));
    QAbstractItemView *list = w->StopSel->view();
    QTRY_VERIFY(list->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(click(list->viewport(), list->visualRect(w->StopSel->model()->index(1, 0)).center()));
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(w->StopSel->selectedIndex(), 1);
    QVERIFY(keys({ "Tab", "Tab", "space" }));
    QTRY_COMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM COM2:1200,N,8 ,1" });
    QCOMPARE(w->StopSel->currentText(), QString("1"));
}

void TestX11::pickedThenTypedOver()
{
    QVERIFY(click(w->StopSel->lineEdit()));
    QTRY_COMPARE(QApplication::focusWidget(), w->StopSel);
    QVERIFY(keys({ "Down", "Down" })); // a pick on the closed box: "2", then "1"
    QTRY_COMPARE(w->StopSel->selectedIndex(), 1);
    QVERIFY(keys({ "End", "BackSpace", "1" }));
    QTRY_COMPARE(w->StopSel->selectedIndex(), -1);
    QVERIFY(click(w->Open));
    QTRY_COMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM COM2:1200,N,8 ,2" });
}

void TestX11::nonCharacterKeysSendNothing()
{
    QVERIFY(click(w->MemoTextOut));
    QTRY_COMPARE(QApplication::focusWidget(), w->MemoTextOut);
    // "a" and "z" bracket the keys that must send nothing.
    QVERIFY(keys({ "a", "Delete", "KP_Delete", "Insert", "Left", "Right", "Up", "Down", "Home", "End", "Prior", "Next",
        "F1", "F5", "F12", "alt+b", "shift+Delete", "z" }));
    QTRY_COMPARE(rec::state().calls, sends({ 65, 90 }));
    QVERIFY(!w->MemoTextOut->toPlainText().contains('b'));
    rec::reset();
    QVERIFY(keys({ "ctrl+Return", "Escape", "ctrl+c", "BackSpace", "grave", "z" }));
    QTRY_COMPARE(rec::state().calls, sends({ 10, 27, 3, 8, 96, 90 }));
}

void TestX11::shiftEnterMakesALine()
{
    for (QPlainTextEdit *view : { w->MemoTextOut, w->MemoBinOut }) {
        view->setPlainText(QString());
        rec::reset();
        QVERIFY(click(view));
        QTRY_COMPARE(QApplication::focusWidget(), view);
        QVERIFY(keys({ "1", "shift+Return", "2", "shift+KP_Enter", "3" }));
        QTRY_COMPARE(view->toPlainText(), QString("1\n2\n3"));
        QCOMPARE(view->document()->blockCount(), 3);
        if (view == w->MemoTextOut)
            QCOMPARE(rec::state().calls, sends({ 49, 13, 50, 13, 51 }));
        else
            QCOMPARE(rec::state().calls, sends({ 1, 2 })); // Enter sends what was typed
    }
}

void TestX11::enterPressesFocusedButton()
{
    // Tab from the decimal field to Disassembliere (Button4) is the end of the
    // focus order; Shift+Tab from ComSel gets there.
    QVERIFY(keys({ "shift+Tab" }));
    QTRY_COMPARE(QApplication::focusWidget(), w->Button4);
    QVERIFY(keys({ "Return" }));
    QTRY_COMPARE(rec::callsOf("SENDBYTE"), Calls(8, "SENDBYTE 42"));
    rec::reset();
    QVERIFY(keys({ "KP_Enter" }));
    QTRY_COMPARE(rec::callsOf("SENDBYTE"), Calls(8, "SENDBYTE 42"));
    rec::reset();
    QVERIFY(keys({ "shift+Tab" }));
    QTRY_COMPARE(QApplication::focusWidget(), w->Button3);
    QVERIFY(keys({ "Return" }));
    QTRY_COMPARE(rec::callsOf("SENDBYTE"), sends({ 255, 13, 82 }));
}

void TestX11::statusShowsWhole()
{
    QVERIFY(click(w->ComSel->lineEdit()));
    QVERIFY(keys({ "End", "BackSpace", "1", "2" }));
    QTRY_COMPARE(w->ComSel->currentText(), QString("12"));
    QVERIFY(click(w->Open));
    QTRY_COMPARE(w->Success->text(), QString::fromUtf8("COM12 geöffnet"));
    const QFontMetrics fm(w->Success->font());
    QVERIFY(w->Success->width() >= fm.horizontalAdvance(w->Success->text()));
    for (QWidget *o : w->Page->findChildren<QWidget *>())
        if (o != w->Success && o->parentWidget() == w->Page && o->isVisible())
            QVERIFY2(!o->geometry().intersects(w->Success->geometry()), qPrintable(o->objectName()));
}

// Centred where the window fits; where it does not (a small screen, a large
// scale factor), inside the available area with the top-left and so the
// port's controls on the screen, the rest behind the scroll bars.
void TestX11::placedOnScreen()
{
    const QRect area = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    const QSize design(778, 493);
    qInfo() << "screen" << area << "scale" << qgetenv("QT_SCALE_FACTOR") << "frame" << frame;
    QVERIFY2(area.contains(frame), qPrintable(QString("frame at %1,%2").arg(frame.x()).arg(frame.y())));
    if (area.width() >= design.width() && area.height() >= design.height()) {
        QCOMPARE(frame.size(), design);
        QVERIFY(qAbs(frame.center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(frame.center().y() - area.center().y()) <= 1);
    } else {
        QCOMPARE(frame.size(), design.boundedTo(area.size()));
        QVERIFY(w->Scroller->horizontalScrollBar()->isVisible() == (area.width() < design.width()));
    }
    const QRect shown(w->Scroller->viewport()->mapToGlobal(QPoint(0, 0)), w->Scroller->viewport()->size());
    for (QWidget *c : { static_cast<QWidget *>(w->Label1), static_cast<QWidget *>(w->ComSel),
             static_cast<QWidget *>(w->Label2), static_cast<QWidget *>(w->BaudSel), static_cast<QWidget *>(w->Open) }) {
        const QRect at(c->mapToGlobal(QPoint(0, 0)), c->size());
        QVERIFY2(area.contains(at) && shown.contains(at), qPrintable(c->objectName()));
    }
    // A real click lands on Open.
    QVERIFY(click(w->Open));
    QTRY_COMPARE(rec::callsOf("OPENCOM").size(), size_t(1));
}

// A person's way: the context menu by the right button and the keyboard,
// Qt's file dialog by mouse and typing, the log stopped from the menu again.
void TestX11::sessionLogFromMenu()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mitschnitt.log");
    QVERIFY(click(w->Open));
    QTRY_COMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));
    bool typed = false;
    onModal([&](QWidget *d) {
        auto *dialog = qobject_cast<QFileDialog *>(d);
        if (!dialog)
            return;
        auto *stamps = dialog->findChild<QCheckBox *>("stamps");
        auto *name = dialog->findChild<QWidget *>("fileNameEdit");
        // No window manager here: the dialog gets the X focus from us.
        if (!stamps || !name || !QTest::qWaitForWindowExposed(dialog)
            || !xdo({ "windowfocus", "--sync", QString::number(dialog->winId()) })
            || !QTest::qWaitForWindowActive(dialog) || !click(stamps, QPoint(8, stamps->height() / 2))
            || !QTest::qWaitFor([stamps] { return stamps->isChecked(); })) {
            dialog->reject(); // the test fails below instead of hanging here
            return;
        }
        typed = click(name) && xdo({ "type", "--delay", "5", path }) && keys({ "Return" });
    });
    QVERIFY(contextMenu(w->MemoTextIn));
    QVERIFY(keys({ "Up", "Return" })); // the last item: "Mitschnitt starten…"
    QTRY_VERIFY_WITH_TIMEOUT(w->sessionLog()->log().running(), 10000);
    QVERIFY(typed);
    QCOMPARE(w->sessionLog()->log().path(), path);
    QVERIFY(w->sessionLog()->log().options().stamps);
    // The tooltip names the file from the start; the bytes reach the log
    // with the next tick, and the file once the writer has them.
    rec::arrive("KIVO\r\n");
    QTRY_COMPARE(w->MemoTextIn->line(0), QString("KIVO\r"));
    QTRY_VERIFY(w->sessionLog()->log().size() > 0);
    QTRY_VERIFY2(w->Success->toolTip().endsWith(
                     QString("\nMitschnitt: %1, %2 Bytes").arg(path).arg(w->sessionLog()->log().size())),
        qPrintable(w->Success->toolTip()));
    QVERIFY(xdo({ "windowfocus", "--sync", QString::number(w->winId()) }));
    QVERIFY(contextMenu(w->MemoTextIn));
    QVERIFY(keys({ "Up", "Return" })); // now "Mitschnitt beenden"
    QTRY_VERIFY(!w->sessionLog()->log().running());
    QVERIFY(w->sessionLog()->log().drain());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} KIVO\n$")
                 .match(QString::fromLatin1(text))
                 .hasMatch(),
        text.constData());
}

QTEST_MAIN(TestX11)
#include "test_x11.moc"
