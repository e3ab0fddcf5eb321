// The window's side of the session log: the context-menu item of the text
// receive view, the file dialog, and the line it adds to the status tooltip.
#pragma once

#include "sessionlog/SessionLog.h"

#include <QObject>
#include <QString>

class QMenu;
class QWidget;

class LogControl : public QObject {
    Q_OBJECT

public:
    explicit LogControl(QWidget *window);

    // "Mitschnitt starten…", or "Mitschnitt beenden" while a log runs.
    void addMenuItem(QMenu *menu);
    // Asks for the file and how to write it, then starts.
    void askAndStart();
    bool start(const QString &path, const kivo::SessionLog::Options &options, QString *why = nullptr);
    void stop();

    // From the tick: the bytes the views got, then the port's state.
    void received(const uint8_t *p, size_t n) { log_.received(p, n); }
    void sent(const uint8_t *p, size_t n) { log_.sent(p, n); }
    void tick(int32_t portState);

    // The status tooltip's line: the file and its size while a log runs,
    // why it stopped after a failure, else empty.
    QString tipLine() const;
    kivo::SessionLog &log() { return log_; }

signals:
    // Something tipLine() says may have changed (also from a failed write).
    void changed();
    // From the writer's thread.
    void writeFailed();

private:
    void noteFailure();

    QWidget *window_;
    kivo::SessionLog log_;
    int32_t portState_ = -1;
    // The dialog's choices last for the run.
    QString folder_;
    bool stamps_ = false;
    bool sentToo_ = false;
};
