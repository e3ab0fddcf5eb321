// The window's side of the session log: the context-menu item of the text
// receive view, the file dialog, and the line it adds to the status tooltip.
// A listener of the link, it writes what the link received and sent.
#pragma once

#include "link/LinkListener.h"
#include "sessionlog/SessionLog.h"

#include <QObject>
#include <QString>

class QMenu;
class QWidget;
namespace kivo {
class PortLink;
} // namespace kivo

class LogControl : public QObject, public kivo::LinkListener {
    Q_OBJECT

public:
    // Registers with the link.
    LogControl(kivo::PortLink &link, QWidget *window);

    // "Mitschnitt starten…", or "Mitschnitt beenden" while a log runs.
    void addMenuItem(QMenu *menu);
    // Asks for the file and how to write it, then starts.
    void askAndStart();
    bool start(const QString &path, const kivo::SessionLog::Options &options, QString *why = nullptr);
    void stop();

    // Everything the link took, whatever the views manage, and sent.
    bool received(const uint8_t *p, size_t n) override;
    void sent(const uint8_t *p, size_t n) override { log_.sent(p, n); }
    // After the tick's take: the port's state.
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
    bool stamps_ = false;
    bool sentToo_ = false;
};
