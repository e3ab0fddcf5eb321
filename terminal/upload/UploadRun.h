// The course of one upload: which byte goes next and not before when, what
// it waits for (the echo, the board's prompt), what the board answered each
// line, and what it says at the end. Times are milliseconds on the caller's
// steady clock. No Qt in its interface.
#pragma once

#include "upload/UploadPlan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::upload {

constexpr double kWaitLimitMs = 5000;
// A line that takes nothing for this long stops the upload.
constexpr double kStallLimitMs = 10000;
// How long a refusing answer may go on before its first line is shown as it is.
constexpr double kAnswerRestMs = 100;
constexpr size_t kAnswerShown = 60; // characters of an answer in a message
// Without a prompt, the last line's answer is over once the board has been
// quiet this long (and the line pause is over).
constexpr double kAnswerQuietMs = 300;

struct Settings {
    int charGapMs = 0; // at least this before each character
    int lineGapMs = 0; // at least this after each line end
    std::string prompt; // bytes to wait for after each line end; empty: none
    std::string refusal; // an answer holding these bytes stops the upload; empty: answers not looked at
    bool checkEcho = false; // the echo of each line compared up to its end
    bool echoEach = false; // each byte only once the one before came back
    bool raw = false;
    bool network = false; // the bytes go to a server, not to a line of this machine
};

// A line the board holds unfinished when the upload stopped: from 1, its
// characters sent and its characters before the line end.
struct StartedLine {
    size_t line = 0;
    size_t sent = 0;
    size_t of = 0;
};

class Run {
public:
    Run(Plan plan, Settings settings);

    enum class Step { Send, Wait, Done, Failed };
    struct Next {
        Step step = Step::Done;
        uint8_t byte = 0; // Send: this byte, now
        double until = 0; // Wait: nothing to do before this time...
        bool onInput = false; // ...unless bytes arrive, which may end the wait
    };
    // What to do at `now`; a wait that ran out fails here.
    Next next(double now);
    // The byte Next asked for went out at `now`.
    void sent(double now);
    // The line did not take the byte Next asked for; Next asks for it again
    // until the line has taken nothing for kStallLimitMs.
    void notTaken(double now);
    // The bytes go to a network port's server, not to a line.
    void toServer() { settings_.network = true; }
    // Bytes the board sent, arrived at `now`.
    void received(const uint8_t *p, size_t n, double now);
    // Stops before the next byte; `why` is the whole message.
    void stop(const std::string &why);
    void cancel();

    bool finished() const { return done_ || !error_.empty(); }
    bool failed() const { return !error_.empty(); }
    // The closing line: what was sent and what was checked, or why it stopped.
    std::string message() const;
    // Nothing of what the board sent back was looked at.
    bool checkedNothing() const
    {
        return !settings_.checkEcho && settings_.prompt.empty() && settings_.refusal.empty();
    }
    // The line left unfinished in the board; line 0 when there is none.
    StartedLine startedLine() const;
    // The board's last answer as it arrived (bytes), for the progress.
    const std::string &lastAnswer() const { return answer_; }
    // "Gesendet waren <n> von <m> Bytes", or handed to the server.
    std::string sentWords() const;
    // How long the line has taken nothing; 0 while it takes bytes.
    double stalledMs(double now) const { return stallSince_ < 0 ? 0 : now - stallSince_; }

    // The line being sent, from 1: the one whose byte went last, until the
    // next line's first byte goes.
    size_t lineReached() const;
    const Plan &plan() const { return plan_; }
    // The line the next byte belongs to (from 0), and that byte's place in it.
    size_t lineIndex() const { return line_; }
    size_t position() const { return pos_; }
    size_t lineCount() const { return plan_.lines.size(); }
    size_t bytesSent() const { return bytesSent_; }
    size_t byteCount() const { return plan_.bytes; }
    double elapsedMs(double now) const { return started_ ? now - startMs_ : 0; }
    const Settings &settings() const { return settings_; }

private:
    void lineSent(double now);
    void compareEcho(uint8_t b, double now);
    void hear(uint8_t b, double now);
    void startHearing(size_t line);
    bool tracksEcho() const { return settings_.checkEcho || settings_.echoEach; }
    bool echoDue() const;
    bool waiting() const { return waitPrompt_ || waitEcho_; }
    std::string failNoEcho(double now);

    Plan plan_;
    Settings settings_;
    size_t line_ = 0; // the line being sent
    size_t pos_ = 0; // its next byte
    size_t bytesSent_ = 0;
    bool started_ = false;
    bool done_ = false;
    double startMs_ = 0;
    double lastSendMs_ = 0;
    double lastEchoMs_ = 0; // the last echo byte arrived then
    double lineEndMs_ = -1; // the last line end went out then
    double endMs_ = 0;
    double stallSince_ = -1;
    std::string error_;

    // The answer of line answerLine_: what came after its echo (or its last
    // byte, without an echo to wait for) and before the prompt or the next
    // line. refusedAt_: when it showed the refusal, -1 while it did not.
    bool hearing_ = false;
    size_t answerLine_ = 0;
    std::string answer_;
    std::string beyond_; // the last bytes of an answer longer than what is kept of it
    size_t shownFrom_ = 0; // where in answer_ the line the message quotes starts
    double refusedAt_ = -1;
    double heardMs_ = -1; // the last byte from the board arrived then
    // The last bytes of what came outside any echo and answer: a refusal
    // there (an answer that came only once the next line was on its way)
    // stops the upload as well. lateRefusal_: it came late.
    std::string stray_;
    bool lateRefusal_ = false;

    // The prompt, looked for in what arrived since the line end went out.
    bool waitPrompt_ = false;
    std::string heard_;

    // The echo of the line being compared: its bytes sent so far and how
    // many of them came back.
    bool waitEcho_ = false;
    size_t echoLine_ = 0;
    size_t echoed_ = 0;
    size_t echoSent_ = 0;
};

} // namespace kivo::upload
