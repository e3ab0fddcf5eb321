// The course of one upload: which byte goes next and not before when, what
// it waits for (the board's prompt, the echo of the line), and what it says
// at the end. Times are milliseconds on the caller's steady clock. No Qt.
#pragma once

#include "upload/UploadPlan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::upload {

constexpr double kWaitLimitMs = 5000;

struct Settings {
    int charGapMs = 0; // at least this before each character
    int lineGapMs = 0; // at least this after each line end
    std::string prompt; // bytes to wait for after each line end; empty: none
    std::string promptText; // the same as the dialog shows it (UTF-8), for the messages
    bool checkEcho = false;
    bool raw = false;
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
    // Bytes the board sent, arrived at `now`.
    void received(const uint8_t *p, size_t n, double now);
    // Stops before the next byte; `why` is the whole message.
    void stop(const std::string &why);
    void cancel();

    bool finished() const { return done_ || !error_.empty(); }
    bool failed() const { return !error_.empty(); }
    // The closing line: what was sent, or why it stopped.
    std::string message() const;

    // The line being sent, from 1: the one whose byte went last, until the
    // next line's first byte goes.
    size_t lineReached() const;
    size_t lineCount() const { return plan_.lines.size(); }
    size_t bytesSent() const { return bytesSent_; }
    size_t byteCount() const { return plan_.bytes; }
    double elapsedMs(double now) const { return started_ ? now - startMs_ : 0; }
    const Settings &settings() const { return settings_; }

private:
    void lineSent(double now);
    void compareEcho(uint8_t b);
    bool waiting() const { return waitPrompt_ || waitEcho_; }
    const std::string &promptWords() const
    {
        return settings_.promptText.empty() ? settings_.prompt : settings_.promptText;
    }

    Plan plan_;
    Settings settings_;
    size_t line_ = 0; // the line being sent
    size_t pos_ = 0; // its next byte
    size_t bytesSent_ = 0;
    bool started_ = false;
    bool done_ = false;
    double startMs_ = 0;
    double lastSendMs_ = 0;
    double lineEndMs_ = -1; // the last line end went out then
    double endMs_ = 0;
    std::string error_;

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
