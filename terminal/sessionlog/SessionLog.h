// A session log: every byte the ticks hand to the receive views, appended to
// a file, raw or in the text form (LogText), with what the window sent.
//
// The file is written by a thread of its own: a write to a regular file
// cannot be made non-blocking, and a slow disk must not stop the window
// painting. The window hands over each tick's bytes in one piece, which the
// writer puts into the file with one write, straight to the operating system
// (no buffer in the program), so a crash loses at most the tick in hand. What
// waits for the writer is bounded; a disk that falls that far behind fails
// the log like a write error, it never drops bytes unsaid. The writer opens
// the file, too: an open can wait as long as a write (a FIFO, a hung disk).
// Qt Core only.
#pragma once

#include "sessionlog/LogText.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kivo {

class SessionLog {
public:
    struct Options {
        bool stamps = false; // the text form, lines with time stamps
        bool sent = false; // also what the window sent (text form only)
        bool append = true; // an existing file grows; false: it is replaced
        size_t bound = size_t(64) << 20; // bytes that may wait for the writer
        // How long start() waits for the writer's open; an open that takes
        // longer goes on, and its failure comes as a failed write would.
        std::chrono::milliseconds openWait { 40 };
    };

    SessionLog();
    // Hands over what is left and waits for the writer, at most quitWait;
    // what it has not written by then is named on standard error, and the
    // writer is left to the end of the process.
    ~SessionLog();
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;
    static constexpr std::chrono::milliseconds quitWait { 2000 };

    // Has the writer open path; false with the German reason when it cannot
    // be written. Waits at most options.openWait.
    bool start(const QString &path, const Options &options, QString *why = nullptr);
    // Hands over what is left; the writer closes the file. Does not wait.
    void stop();
    bool running() const { return session_ != nullptr; }
    // The writer has not opened the running log's file yet.
    bool opening() const;
    const QString &path() const { return path_; }
    const Options &options() const { return options_; }

    // What the views got and what the window sent; kept until tick().
    void received(const uint8_t *p, size_t n);
    void sent(const uint8_t *p, size_t n);
    // The port went away (the file is closed meanwhile) or came back.
    void lost();
    void back();
    // Hands the bytes kept since the last tick to the writer.
    void tick();
    // The steady clock in milliseconds that tells the text form's pauses;
    // tests set their own.
    void setClock(std::function<double()> msNow) { clock_ = std::move(msNow); }

    // The file's size as far as written (what it held before included).
    uint64_t size() const;
    // Bytes this log has put into the file.
    uint64_t written() const;
    // After a failed write: the German line naming file, bytes and reason.
    // running() turns false at the next call of update() or of any of the above.
    QString failure() const;
    // Called on the writer's thread when a write fails.
    void onFailure(std::function<void()> f);

    // Notices a failed write: the log has stopped then.
    void update();

    // Waits until the writer has written everything handed over, at most
    // `limit`; false when it has not by then (for tests).
    bool drain(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    struct Session;
    // What the window's side and the writer share; the writer keeps it, so
    // that a writer left behind at the end touches nothing freed.
    struct Shared;
    void takeReceived();
    void handOver(bool closeFile);
    std::string stamp() const;
    double now() const;

    Options options_;
    QString path_;
    std::shared_ptr<Session> session_; // the running log's
    std::shared_ptr<Session> last_; // the last one started, for its size and failure
    std::string rx_; // received since the last tick, as it came
    std::string pending_; // what goes to the file at the next hand-over
    LogText text_;
    std::shared_ptr<Shared> shared_;
    std::function<double()> clock_;
    std::thread writer_;
};

} // namespace kivo
