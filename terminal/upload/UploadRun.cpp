#include "upload/UploadRun.h"

#include "text/ByteWords.h"
#include "text/Codepage.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace kivo::upload {

namespace {

constexpr size_t kAnswerKept = 4096; // bytes of one answer looked at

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

// Bytes of the line as the words of a message.
std::string text(const std::string &bytes)
{
    return decodeCp1252(bytes.data(), bytes.size()).toStdString();
}

// The first line of an answer that holds anything, cut to kAnswerShown characters.
std::string firstLine(const std::string &answer)
{
    const size_t from = answer.find_first_not_of("\r\n");
    if (from == std::string::npos)
        return std::string();
    const size_t to = std::min(answer.find_first_of("\r\n", from), answer.size());
    QString t = decodeCp1252(answer.data() + from, to - from);
    if (size_t(t.size()) > kAnswerShown)
        t = t.left(qsizetype(kAnswerShown) - 1) + QChar(0x2026);
    return t.toStdString();
}

// b added to the last bytes kept in tail, as many as r has: whether they are r.
bool endsIn(std::string &tail, uint8_t b, const std::string &r)
{
    tail.push_back(char(b));
    if (tail.size() > r.size())
        tail.erase(0, tail.size() - r.size());
    return tail == r;
}

bool firstLineEnded(const std::string &answer)
{
    const size_t from = answer.find_first_not_of("\r\n");
    return from != std::string::npos && answer.find_first_of("\r\n", from) != std::string::npos;
}

// "a", "a und b", "a, b und c".
std::string listed(const std::vector<std::string> &parts)
{
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            s += i + 1 == parts.size() ? " und " : ", ";
        s += parts[i];
    }
    return s;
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

bool Run::echoDue() const
{
    return settings_.echoEach && started_ && echoed_ < echoSent_;
}

std::string Run::failNoEcho(double now)
{
    endMs_ = now;
    return placeWords(echoLine_, echoed_)
        + ": kein Echo innerhalb von 5 s. Eine Karte, die kein Echo sendet, braucht „Auf das Echo jedes Zeichens "
          "warten“ aus. Das Senden ist abgebrochen.";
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
    if (refusedAt_ >= 0) {
        // The refusal is there; the rest of its line is waited for a little,
        // for the message, and nothing more is sent.
        const std::string shown = answer_.substr(std::min(shownFrom_, answer_.size()));
        if (!firstLineEnded(shown) && hearing_ && now - refusedAt_ < kAnswerRestMs) {
            n.step = Step::Wait;
            n.until = refusedAt_ + kAnswerRestMs;
            n.onInput = true;
            return n;
        }
        if (lateRefusal_)
            error_ = lineWords(answerLine_) + " oder eine frühere: die Karte antwortete „" + firstLine(shown)
                + "“; die Antwort kam erst, als schon weitere Zeilen gesendet waren.";
        else
            error_ = lineWords(answerLine_) + ": die Karte antwortete „" + firstLine(shown)
                + "“. Das Senden ist abgebrochen.";
        endMs_ = now;
        n.step = Step::Failed;
        return n;
    }
    if (stallSince_ >= 0 && now - stallSince_ >= kStallLimitMs) {
        error_ = placeWords(line_, pos_) + ": die Leitung nimmt seit 10 s nichts an. " + sentWords()
            + ". Das Senden ist abgebrochen.";
        endMs_ = now;
        n.step = Step::Failed;
        return n;
    }
    if (echoDue()) {
        if (now - lastSendMs_ >= kWaitLimitMs) {
            error_ = failNoEcho(now);
            n.step = Step::Failed;
            return n;
        }
        n.step = Step::Wait;
        n.until = lastSendMs_ + kWaitLimitMs;
        n.onInput = true;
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
                error_ = lineWords(l) + ": „" + text(settings_.prompt)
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
        // Without a prompt to end it, the last line's answer is waited for
        // until the board is quiet: its refusal is never missed.
        if (!settings_.refusal.empty() && settings_.prompt.empty() && lineEndMs_ >= 0) {
            const double quiet = std::max(lineEndMs_, heardMs_) + kAnswerQuietMs;
            const double until = std::min(std::max(lineEndMs_ + settings_.lineGapMs, quiet), lineEndMs_ + kWaitLimitMs);
            if (now < until) {
                n.step = Step::Wait;
                n.until = until;
                n.onInput = true;
                return n;
            }
        }
        done_ = true;
        endMs_ = lastSendMs_;
        n.step = Step::Done;
        return n;
    }
    // Waiting on each echo, the pauses count from its arrival.
    const double last = settings_.echoEach ? std::max(lastSendMs_, lastEchoMs_) : lastSendMs_;
    double earliest = now;
    if (started_)
        earliest = std::max(earliest, last + settings_.charGapMs);
    if (lineEndMs_ >= 0 && pos_ == 0)
        earliest = std::max(earliest, std::max(lineEndMs_, settings_.echoEach ? last : 0) + settings_.lineGapMs);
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
    stallSince_ = -1;
    ++bytesSent_;
    if (pos_ == 0)
        hearing_ = false; // the next line's first byte: the last line's answer is over
    if (tracksEcho()) {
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

void Run::notTaken(double now)
{
    if (stallSince_ < 0)
        stallSince_ = now;
}

void Run::startHearing(size_t line)
{
    // A refusal is there: its answer stays what the message quotes.
    if (refusedAt_ >= 0)
        return;
    hearing_ = true;
    answerLine_ = line;
    answer_.clear();
    beyond_.clear();
    stray_.clear();
    shownFrom_ = 0;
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
    if (!tracksEcho() || echoed_ == l.size())
        startHearing(line_ - 1);
}

void Run::compareEcho(uint8_t b, double now)
{
    const std::vector<uint8_t> &l = plan_.lines[echoLine_];
    // The board's own CR and LF after a line end (or before a line's first
    // echo: the rest of the last one) are not the file's.
    const bool afterEnd = echoed_ == 0 || isLineEnd(l[echoed_ - 1]);
    // A line end may come back as CR or as LF; without the check any byte
    // is the echo.
    const bool same = !settings_.checkEcho || b == l[echoed_] || (isLineEnd(b) && isLineEnd(l[echoed_]));
    if (echoed_ < echoSent_ && same && !(isLineEnd(b) && afterEnd && !isLineEnd(l[echoed_]))) {
        ++echoed_;
        lastEchoMs_ = now;
        if (echoed_ == l.size()) {
            waitEcho_ = false;
            if (echoLine_ < line_)
                startHearing(echoLine_);
        }
        return;
    }
    if (isLineEnd(b) && afterEnd)
        return;
    if (echoed_ >= echoSent_) {
        error_ = placeWords(echoLine_, echoed_) + ": zurück kam " + shown(b)
            + ", bevor es gesendet war. Das Senden ist abgebrochen.";
        return;
    }
    error_ = placeWords(echoLine_, echoed_) + ": gesendet " + shown(l[echoed_]) + ", zurück kam " + shown(b) + ".";
    if (echoed_ == 0 && echoLine_ > 0)
        error_ += " War es noch die Antwort auf " + lineWords(echoLine_ - 1)
            + "? Dann hilft ein längerer Zeilenabstand oder das Warten auf einen Prompt.";
    error_ += " Das Senden ist abgebrochen.";
}

void Run::hear(uint8_t b, double now)
{
    heardMs_ = now;
    const std::string &r = settings_.refusal;
    // With a prompt, each answer ends before the next line may go.
    if (!hearing_ && !r.empty() && settings_.prompt.empty() && refusedAt_ < 0 && lineEndMs_ >= 0
        && endsIn(stray_, b, r)) {
        refusedAt_ = now;
        lateRefusal_ = true;
        answerLine_ = line_ - 1;
        answer_ = r; // what came before it on that line may be an echo
        shownFrom_ = 0;
        hearing_ = true; // the rest of its line, for the message
        return;
    }
    if (hearing_ && answer_.size() < kAnswerKept)
        answer_.push_back(char(b));
    else if (hearing_ && !r.empty() && refusedAt_ < 0 && endsIn(beyond_, b, r))
        refusedAt_ = now; // past what is kept of a long answer
    const std::string &p = settings_.prompt;
    bool prompted = false;
    if (waitPrompt_) {
        heard_.push_back(char(b));
        prompted = heard_.size() >= p.size() && heard_.compare(heard_.size() - p.size(), std::string::npos, p) == 0;
        if (prompted)
            waitPrompt_ = false;
        else if (heard_.size() > kAnswerKept)
            heard_.erase(0, heard_.size() - p.size());
    }
    if (!hearing_)
        return;
    // The answer is what comes before the prompt: a part of the prompt at
    // its end is not looked at yet.
    size_t open = 0;
    if (prompted) {
        if (answer_.size() >= p.size() && answer_.compare(answer_.size() - p.size(), std::string::npos, p) == 0)
            answer_.resize(answer_.size() - p.size());
        hearing_ = false;
    } else if (waitPrompt_) {
        for (size_t k = std::min(p.size() - 1, answer_.size()); k > 0 && open == 0; --k)
            if (answer_.compare(answer_.size() - k, k, p, 0, k) == 0)
                open = k;
    }
    if (refusedAt_ < 0 && !r.empty() && answer_.size() - open >= r.size()) {
        const size_t at = std::string_view(answer_).substr(0, answer_.size() - open).find(r);
        if (at != std::string_view::npos) {
            refusedAt_ = now;
            // The line of the answer that holds it is what the message quotes.
            const size_t lineFrom = answer_.find_last_of("\r\n", at);
            shownFrom_ = lineFrom == std::string::npos ? 0 : lineFrom + 1;
            // Without a prompt to end each answer, an answer of several lines
            // may hold those of earlier lines, that came late.
            const size_t first = answer_.find_first_not_of("\r\n");
            const size_t firstEnd
                = first == std::string::npos ? std::string::npos : answer_.find_first_of("\r\n", first);
            if (settings_.prompt.empty() && firstEnd != std::string::npos && firstEnd < at)
                lateRefusal_ = true;
        }
    }
}

void Run::received(const uint8_t *p, size_t n, double now)
{
    if (finished() || !started_)
        return;
    for (size_t i = 0; i < n && error_.empty(); ++i) {
        if (tracksEcho() && (echoLine_ < line_ || pos_ > 0) && echoed_ < plan_.lines[echoLine_].size()) {
            compareEcho(p[i], now);
            continue;
        }
        hear(p[i], now);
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
    // The line the progress names: between two lines, the last one sent.
    stop("Abgebrochen in " + lineWords(lineReached() - 1) + " nach " + std::to_string(bytesSent_) + " von "
        + countedBytes(plan_.bytes) + ".");
}

std::string Run::sentWords() const
{
    return (settings_.network ? "An den Server übergeben waren " : "Gesendet waren ") + std::to_string(bytesSent_)
        + " von " + countedBytes(plan_.bytes);
}

StartedLine Run::startedLine() const
{
    StartedLine s;
    if (!failed() || line_ >= plan_.lines.size() || pos_ == 0)
        return s;
    const std::vector<uint8_t> &l = plan_.lines[line_];
    size_t of = l.size();
    while (of > 0 && isLineEnd(l[of - 1]))
        --of;
    s.line = line_ + 1;
    s.sent = std::min(pos_, of);
    s.of = of;
    return s;
}

std::string Run::message() const
{
    if (!error_.empty()) {
        // A late refusal may come after everything went: the count says what did.
        std::string said = lateRefusal_ ? error_ + " " + sentWords() + ". Das Senden ist abgebrochen." : error_;
        const StartedLine s = startedLine();
        if (s.line == 0)
            return said;
        return said + " Die Karte hält die angefangene Zeile " + std::to_string(s.line) + " (" + std::to_string(s.sent)
            + " von " + std::to_string(s.of) + " Zeichen).";
    }
    std::string s = "Gesendet: " + std::to_string(plan_.lines.size())
        + (plan_.lines.size() == 1 ? " Zeile, " : " Zeilen, ") + countedBytes(bytesSent_) + " in "
        + seconds(endMs_ - startMs_) + (settings_.network ? ", an den Server übergeben." : ".");
    std::vector<std::string> checked, unchecked;
    if (settings_.checkEcho)
        checked.emplace_back("Echo gleich");
    else
        unchecked.emplace_back("Echo");
    if (settings_.prompt.empty())
        unchecked.emplace_back("Prompt");
    else
        checked.push_back("„" + text(settings_.prompt) + "“ nach jeder Zeile");
    if (settings_.refusal.empty())
        unchecked.emplace_back("Antworten");
    else
        checked.push_back("keine Antwort mit „" + text(settings_.refusal) + "“");
    if (!checked.empty())
        s += " Geprüft: " + listed(checked) + ".";
    if (!unchecked.empty())
        s += " " + listed(unchecked) + " nicht geprüft.";
    return s;
}

} // namespace kivo::upload
