// The upload in the window: the menu item and the drop on the text entry
// view, the dialog, and the sending itself with its progress dialog.
//
// The pauses are kept by a precise Qt timer that wakes about a millisecond
// early, the rest slept to the exact time on the steady clock: a timer alone
// is late by a fraction of a millisecond each character, which adds up over
// a file, and a sending thread would need a library that may be called from
// two threads at once. While the upload waits for the board, it looks at the
// line every 2 ms.
#pragma once

#include "upload/UploadDialog.h"
#include "upload/UploadRun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <functional>
#include <memory>

class QPlainTextEdit;

namespace kivo {

class UploadSender : public QObject {
    Q_OBJECT
public:
    // take: hands every byte waiting in the library to the views, and each
    // piece to received() below. sent: told each byte that went out.
    using Sent = std::function<void(const uint8_t *, size_t)>;
    UploadSender(
        upload::Plan plan, const upload::Settings &settings, std::function<void()> take, Sent sent, QWidget *window);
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
    std::function<void()> take_;
    Sent sent_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QProgressDialog> progress_;
    QProgressBar *bar_ = nullptr;
    double shownAt_ = -1e9;
    bool inStep_ = false;
    bool over_ = false;
    long sleepsBefore_ = -1; // the timer slack to put back once the sleeps need not end on time
};

class UploadStarter : public QObject {
    Q_OBJECT
public:
    UploadStarter(QPlainTextEdit *memo, std::function<void()> take, UploadSender::Sent sent, QWidget *window);

    // The dialog, with the last settings of this run and the given file.
    void openDialog(const QString &path = QString());
    bool busy() const { return sender_ != nullptr; }
    void received(const uint8_t *p, size_t n);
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
    std::function<void()> take_;
    UploadSender::Sent sent_;
    UploadChoice last_;
    QPointer<UploadDialog> dialog_;
    UploadSender *sender_ = nullptr;
    QString dropped_;
    QTimer dropTimer_;
};

} // namespace kivo
