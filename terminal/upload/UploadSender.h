// The upload in the window: the menu item and the drop on the text entry
// view, the dialog, and the sending itself with its progress dialog.
//
// Where the library can pace (a device), its thread sends the bytes, keeps
// the pauses and the gates between lines; the window hands what left and
// what arrived to the run in the order they happened, and the run stays the
// judge of echoes and answers. Elsewhere (and with each byte on its echo)
// the window sends: a precise Qt timer that wakes about a millisecond early,
// the rest slept to the exact time on the steady clock.
//
// It sends through the link and hears the board as one of its listeners.
#pragma once

#include "link/LinkListener.h"
#include "upload/UploadDialog.h"
#include "upload/UploadRun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <cstdint>
#include <vector>

class QPlainTextEdit;

namespace kivo {

class PortLink;

class UploadSender : public QObject {
    Q_OBJECT
public:
    // link: where the bytes go, and whose take hands each piece waiting in
    // the library to the listeners, received() below among them.
    UploadSender(upload::Plan plan, const upload::Settings &settings, PortLink &link, QWidget *window);
    ~UploadSender() override;

    void start();
    void received(const uint8_t *p, size_t n);
    const upload::Run &run() const { return run_; }
    QProgressDialog *progress() const { return progress_; }

signals:
    void finished(const QString &message, bool ok);

private:
    double now() const { return double(clock_.nsecsElapsed()) / 1e6; }
    void step();
    void startPaced();
    void pacedStep();
    // Hands what left and what arrived to the run, in their order.
    void follow();
    void stopPacer();
    void showProgress(bool force);
    void finish();

    upload::Run run_;
    PortLink &link_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QProgressDialog> progress_;
    QProgressBar *bar_ = nullptr;
    double shownAt_ = -1e9;
    bool shownStalled_ = false; // the progress shown says the line takes nothing
    bool inStep_ = false;
    bool over_ = false;
    long sleepsBefore_ = -1; // the timer slack to put back once the sleeps need not end on time
    bool paced_ = false; // the library's thread sends
    double pacedFrom_ = 0; // the thread's start on our clock
    std::vector<uint8_t> flat_; // the bytes as they go out
    size_t followed_ = 0; // of them handed to the run
    std::vector<uint8_t> heard_; // arrived, not yet handed to the run
    uint64_t heardAt_ = 0; // how many arrived before heard_'s first
    uint32_t released_ = 0; // lines released to the thread, +1
    int32_t paceWaiting_ = 0;
    std::vector<int64_t> at_; // a look's bytes that left: when, on the thread's clock
    std::vector<uint64_t> before_; // and how many bytes had arrived by then
};

// Registers with the link; what it receives goes to the upload under way.
class UploadStarter : public QObject, public LinkListener {
    Q_OBJECT
public:
    UploadStarter(QPlainTextEdit *memo, PortLink &link, QWidget *window);

    // The dialog, with the last settings of this run and the given file.
    void openDialog(const QString &path = QString());
    bool busy() const { return sender_ != nullptr; }
    bool received(const uint8_t *p, size_t n) override;
    UploadDialog *dialog() const { return dialog_; }
    UploadSender *sender() const { return sender_; }

signals:
    void uploadFinished(const QString &message, bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startUpload();
    QWidget *window_;
    QPlainTextEdit *memo_;
    PortLink &link_;
    UploadChoice last_;
    QPointer<UploadDialog> dialog_;
    UploadSender *sender_ = nullptr;
    QString dropped_;
    QTimer dropTimer_;
};

} // namespace kivo
