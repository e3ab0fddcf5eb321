// The terminal's one window and its handlers.
#pragma once

#include "KIVOCOMdec.h"
#include "link/LineDiagnostics.h"
#include "receive/ReceiveBudget.h"
#include "sessionlog/SessionLogUi.h"
#include "ui_KIVO_trm5.h"
#include "window/MemoLines.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <vector>

class QHelpEvent;

// The title the platform shows for a program file: its name up to the first
// full stop, the first letter as it is, the rest in lower case.
QString applicationTitle(const QString &programPath);

// Qt's own texts (the fields' context menus, scroll bars, message box buttons)
// in German, as the rest of the window; English where the translations are
// not installed.
void useGermanQtTexts();

namespace kivo {
class UploadStarter;
}

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

    void FormCreate();
    void OpenClick();
    void CloseClick();
    void Timer1Timer();
    // Hands the bytes waiting in the library to the receive views: all of
    // them, or as many as a slice of work takes, the rest soon after.
    void takeReceived();
    void ClearClick();
    void Memo3OnkeyPress(int c);
    void Memo1OnkeyPress(int c);
    void DTRselClick();
    void RTSselClick();
    void TXDselClick();
    void Button3Click();
    void Button4Click();
    // Every byte the window hands to the library, for the session log
    // (keys, the byte field, RESET, Disassembliere, an upload).
    void bytesSent(const uint8_t *p, size_t n);

    QTimer *Timer1;
    int32_t ComNr = 0;
    int32_t BinValue = 0;
    int32_t BinLine = 0;
    int32_t TextLine = 0;

    // The parts behind the handlers, for the tests.
    LogControl *sessionLog() const { return log_; }
    kivo::UploadStarter *upload() const { return upload_; }
    kivo::ReceiveBudget &receiveBudget() { return receiveBudget_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Starts the poll's timer; false when the system has none to give.
    virtual bool enableTimer1();

private:
    LogControl *log_; // the session log, started from MemoTextIn's context menu
    kivo::UploadStarter *upload_ = nullptr; // "Datei senden…"
    int32_t puffer_ = 10; // read at Open; the library keeps its own buffer
    kivo::MemoLines binOut_;
    kivo::MemoLines textOut_;
    // What the status label says once a handler has written it.
    enum class PortStatus { Open, Failed, Closed };
    QString statusText(PortStatus status) const;
    void showPortState();
    void showStatus(PortStatus status, const QString &why);
    void showLineDiagnostics();
    void sendByte(int32_t value);
    void showSuccessTip();
    void describePorts();
    // The two halves of eventFilter: a tooltip wrapped by the window's rule,
    // and the keys of an entry view handed to its handler.
    void showTip(QWidget *w, const QHelpEvent *help);
    bool relayKeys(QObject *view, QEvent *event);
    void takeAgain(size_t taken, bool more);

    bool timerOn_ = false;
    int32_t portState_ = KIVOCOM_CLOSED; // what Success last showed: KIVOCOM_CLOSED, _OPEN or _LOST
    bool placed_ = false;
    bool relaying_ = false;
    QList<QObject *> tipped_;
    std::vector<uint8_t> tick_;
    QTimer *again_; // the next take before the tick, while the line is fast
    QElapsedTimer sinceTake_;
    kivo::LineDiagnostics lineDiagnostics_;
    QString successTip_; // the status tooltip without the log's line
    kivo::ReceiveBudget receiveBudget_;
};
