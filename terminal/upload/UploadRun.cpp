#include "upload/UploadRun.h"

#include "text/ByteWords.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kivo::upload {

namespace {

bool isLineEnd(uint8_t b)
{
    return b == 13 || b == 10;
}

std::string shown(uint8_t b)
{
    std::string s = std::to_string(b);
    if (b >= 32 && b < 127)
        s += std::string(" („") + char(b) + "“)";
    return s;
}

std::string seconds(double ms)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", ms / 1000);
    std::string s = b;
    std::replace(s.begin(), s.end(), '.', ',');
    return s + " s";
}

} // namespace

Run::Run(Plan plan, Settings settings) : plan_(std::move(plan)), settings_(std::move(settings))
{
    done_ = plan_.lines.empty();
}

size_t Run::lineReached() const
{
    if (pos_ == 0 && line_ > 0)
        return line_;
    return std::min(line_ + 1, std::max<size_t>(plan_.lines.size(), 1));
}

Run::Next Run::next(double now)
{
    Next n;
    if (!error_.empty()) {
        n.step = Step::Failed;
        return n;
    }
    if (done_) {
        n.step = Step::Done;
        return n;
    }
    if (waiting()) {
        if (now - lineEndMs_ >= kWaitLimitMs) {
            const size_t l = line_ - 1;
            if (waitEcho_)
                error_ = placeWords(l, echoed_) + ": kein Echo innerhalb von 5 s (zurück kamen "
                    + std::to_string(echoed_) + " von " + std::to_string(plan_.lines[l].size())
                    + " Zeichen). Das Senden ist abgebrochen.";
            else
                error_ = lineWords(l) + ": „" + promptWords()
                    + "“ kam nicht innerhalb von 5 s nach dem Zeilenende. Das Senden ist abgebrochen.";
            endMs_ = now;
            n.step = Step::Failed;
            return n;
        }
        n.step = Step::Wait;
        n.until = lineEndMs_ + kWaitLimitMs;
        n.onInput = true;
        return n;
    }
    if (line_ >= plan_.lines.size()) {
        done_ = true;
        endMs_ = lastSendMs_;
        n.step = Step::Done;
        return n;
    }
    double earliest = now;
    if (started_)
        earliest = std::max(earliest, lastSendMs_ + settings_.charGapMs);
    if (lineEndMs_ >= 0)
        earliest = std::max(earliest, lineEndMs_ + settings_.lineGapMs);
    if (earliest > now) {
        n.step = Step::Wait;
        n.until = earliest;
        return n;
    }
    n.step = Step::Send;
    n.byte = plan_.lines[line_][pos_];
    return n;
}

void Run::sent(double now)
{
    if (!started_) {
        started_ = true;
        startMs_ = now;
    }
    lastSendMs_ = now;
    ++bytesSent_;
    if (settings_.checkEcho) {
        if (echoLine_ != line_) {
            // A new line's echo starts; what is left of the last one is over.
            echoLine_ = line_;
            echoed_ = 0;
        }
        echoSent_ = pos_ + 1;
    }
    if (++pos_ == plan_.lines[line_].size())
        lineSent(now);
}

void Run::lineSent(double now)
{
    const std::vector<uint8_t> &l = plan_.lines[line_];
    const bool withEnd = settings_.raw ? l.back() == 10 : l.back() == 13;
    ++line_;
    pos_ = 0;
    if (!withEnd && line_ < plan_.lines.size())
        return;
    lineEndMs_ = now;
    heard_.clear();
    waitPrompt_ = withEnd && !settings_.prompt.empty();
    waitEcho_ = settings_.checkEcho && echoed_ < echoSent_;
}

void Run::compareEcho(uint8_t b)
{
    const std::vector<uint8_t> &l = plan_.lines[echoLine_];
    // The board's own CR and LF after a line end (or before a line's first
    // echo: the rest of the last one) are not the file's.
    const bool afterEnd = echoed_ == 0 || isLineEnd(l[echoed_ - 1]);
    // A line end may come back as CR or as LF.
    const bool same = b == l[echoed_] || (isLineEnd(b) && isLineEnd(l[echoed_]));
    if (echoed_ < echoSent_ && same) {
        ++echoed_;
        if (echoed_ == l.size())
            waitEcho_ = false;
        return;
    }
    if (isLineEnd(b) && afterEnd)
        return;
    if (echoed_ >= echoSent_) {
        error_ = placeWords(echoLine_, echoed_) + ": zurück kam " + shown(b)
            + ", bevor es gesendet war. Das Senden ist abgebrochen.";
        return;
    }
    error_ = placeWords(echoLine_, echoed_) + ": gesendet " + shown(l[echoed_]) + ", zurück kam " + shown(b)
        + ". Das Senden ist abgebrochen.";
}

void Run::received(const uint8_t *p, size_t n, double now)
{
    if (finished() || !started_)
        return;
    for (size_t i = 0; i < n && error_.empty(); ++i) {
        if (settings_.checkEcho && (echoLine_ < line_ || pos_ > 0) && echoed_ < plan_.lines[echoLine_].size()) {
            compareEcho(p[i]);
            continue;
        }
        if (waitPrompt_) {
            heard_.push_back(char(p[i]));
            if (heard_.size() >= settings_.prompt.size()
                && heard_.compare(heard_.size() - settings_.prompt.size(), std::string::npos, settings_.prompt) == 0)
                waitPrompt_ = false;
            else if (heard_.size() > 4096)
                heard_.erase(0, heard_.size() - settings_.prompt.size());
        }
    }
    if (!error_.empty())
        endMs_ = now;
}

void Run::stop(const std::string &why)
{
    if (finished())
        return;
    error_ = why;
    endMs_ = lastSendMs_;
}

void Run::cancel()
{
    stop("Abgebrochen in " + lineWords(std::min(line_, plan_.lines.size() - 1)) + " nach " + std::to_string(bytesSent_)
        + " von " + countedBytes(plan_.bytes) + ".");
}

std::string Run::message() const
{
    if (!error_.empty())
        return error_;
    std::string s = "Gesendet: " + std::to_string(plan_.lines.size())
        + (plan_.lines.size() == 1 ? " Zeile, " : " Zeilen, ") + countedBytes(bytesSent_) + " in "
        + seconds(endMs_ - startMs_) + ".";
    if (settings_.checkEcho && !settings_.prompt.empty())
        s += " Jede Zeile ist geprüft: Echo gleich, „" + promptWords() + "“ erhalten.";
    else if (settings_.checkEcho)
        s += " Jede Zeile ist geprüft: Echo gleich.";
    else if (!settings_.prompt.empty())
        s += " Nach jeder Zeile kam „" + promptWords() + "“.";
    return s;
}

} // namespace kivo::upload
