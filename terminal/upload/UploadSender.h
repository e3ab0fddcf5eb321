// The upload in the window: the menu item and the drop on the text entry
// view, the dialog, and the sending itself with its progress dialog.
//
// The pauses are kept by a precise Qt timer that wakes about a millisecond
// early, the rest slept to the exact time on the steady clock: a timer alone
// is late by a fraction of a millisecond each character, which adds up over
// a file, and a sending thread would need a library that may be called from
// two threads at once. While the upload waits for the board, it looks at the
// line every 2 ms.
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
    void showProgress(bool force);
    void finish();

    upload::Run run_;
    PortLink &link_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QProgressDialog> progress_;
    QProgressBar *bar_ = nullptr;
    double shownAt_ = -1e9;
    bool inStep_ = false;
    bool over_ = false;
    long sleepsBefore_ = -1; // the timer slack to put back once the sleeps need not end on time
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
