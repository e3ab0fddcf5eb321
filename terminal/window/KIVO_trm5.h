// The terminal's one window and its handlers.
#pragma once

#include "KIVOCOMdec.h"
#include "link/LineDiagnostics.h"
#include "receive/ReceiveBudget.h"
#include "ui_KIVO_trm5.h"
#include "views/ReceiveViews.h"
#include "window/MemoLines.h"

#include <QList>
#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <memory>

class QHelpEvent;

// The title the platform shows for a program file: its name up to the first
// full stop, the first letter as it is, the rest in lower case.
QString applicationTitle(const QString &programPath);

// Qt's own texts (the fields' context menus, scroll bars, message box buttons)
// in German, as the rest of the window; English where the translations are
// not installed.
void useGermanQtTexts();

class LogControl;
namespace kivo {
class PortLink;
class UploadStarter;
} // namespace kivo

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

    void FormCreate();
    void OpenClick();
    void CloseClick();
    void Timer1Timer();
    void ClearClick();
    void Memo3OnkeyPress(int c);
    void Memo1OnkeyPress(int c);
    void DTRselClick();
    void RTSselClick();
    void TXDselClick();
    void Button3Click();
    void Button4Click();

    QTimer *Timer1;
    int32_t ComNr = 0;
    int32_t BinValue = 0;
    int32_t BinLine = 0;
    int32_t TextLine = 0;

    // The parts behind the handlers, for the tests.
    kivo::PortLink &link() { return *link_; }
    LogControl *sessionLog() const { return log_; }
    kivo::UploadStarter *upload() const { return upload_; }
    kivo::ReceiveBudget &receiveBudget() { return views_->budget(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Starts the poll's timer; false when the system has none to give.
    virtual bool enableTimer1();

private:
    kivo::PortLink *link_; // the port: the take, the send path, the listeners
    LogControl *log_ = nullptr; // the session log, started from MemoTextIn's context menu
    kivo::UploadStarter *upload_ = nullptr; // "Datei senden…"
    std::unique_ptr<kivo::ReceiveViews> views_; // MemoTextIn and MemoBinIn as the link's listener
    int32_t puffer_ = 10; // read at Open; the library keeps its own buffer
    kivo::MemoLines binOut_;
    kivo::MemoLines textOut_;
    // What the status label says once a handler has written it.
    enum class PortStatus { Connecting, Open, Failed, Closed };
    QString statusText(PortStatus status) const;
    void showPortState();
    void showStatus(PortStatus status, const QString &why);
    void showLineDiagnostics();
    void showSuccessTip();
    void describePorts();
    // The two halves of eventFilter: a tooltip wrapped by the window's rule,
    // and the keys of an entry view handed to its handler.
    void showTip(QWidget *w, const QHelpEvent *help);
    bool relayKeys(QObject *view, QEvent *event);

    bool timerOn_ = false;
    int32_t portState_ = KIVOCOM_CLOSED; // what Success last showed: KIVOCOM_CLOSED, _OPEN, _LOST or _CONNECTING
    bool placed_ = false;
    bool relaying_ = false;
    QList<QObject *> tipped_;
    kivo::LineDiagnostics lineDiagnostics_;
    QString successTip_; // the status tooltip without the log's line
};
