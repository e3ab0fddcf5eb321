// The library's paced sending on a real pseudo-terminal, through COMPACE:
// a far end on the master stamps every byte and answers as a board would.
// Gaps are judged on the writer's own times, which load can only make
// longer; the far end's stamps judge the order of what it saw and sent.
#include "pace/Pacer.h"
#include "support/PtyPair.h"
#include "support/TimedConnection.h"
#include <kivocom/kivocom.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the master on a thread of its own, stamps each byte, and a set time
// after each CR sends the answer.
class FarEnd {
public:
    FarEnd(int fd, std::string answer, int afterMs, bool echo = false)
        : fd_(fd), answer_(std::move(answer)), afterMs_(afterMs), echo_(echo)
    {
        thread_ = std::thread([this] { loop(); });
    }
    ~FarEnd()
    {
        stop_ = true;
        thread_.join();
    }
    struct Seen {
        uint8_t byte;
        Clock::time_point at;
    };
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    // When each answer was about to be written.
    std::vector<Clock::time_point> answered()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return answered_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_.size();
    }
    std::atomic<bool> silent { false }; // no answers from now on

private:
    void loop()
    {
        std::vector<Clock::time_point> due;
        while (!stop_) {
            pollfd p { fd_, POLLIN, 0 };
            ::poll(&p, 1, 1);
            uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            const Clock::time_point now = Clock::now();
            if (echo_ && n > 0)
                (void)!::write(fd_, buf, size_t(n));
            for (ssize_t i = 0; i < n; ++i) {
                std::lock_guard<std::mutex> hold(lock_);
                seen_.push_back({ buf[i], now });
                if (buf[i] == 13 && !answer_.empty() && !silent)
                    due.push_back(now + std::chrono::milliseconds(afterMs_));
            }
            while (!due.empty() && Clock::now() >= due.front()) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    answered_.push_back(Clock::now());
                }
                (void)!::write(fd_, answer_.data(), answer_.size());
                due.erase(due.begin());
            }
        }
    }
    int fd_;
    std::string answer_;
    int afterMs_;
    bool echo_;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
    std::mutex lock_;
    std::vector<Seen> seen_;
    std::vector<Clock::time_point> answered_;
};

// Lines of text, each ended by CR, for COMPACE.
struct Upload {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> ends;
    std::vector<uint8_t> gates;
    std::string prompt, refusal;
    explicit Upload(const std::vector<std::string> &lines)
    {
        for (const std::string &l : lines) {
            bytes.insert(bytes.end(), l.begin(), l.end());
            ends.push_back(uint32_t(bytes.size()));
            gates.push_back(l.back() == '\r' ? 1 : 0);
        }
    }
    kivocom_pace start(double charMs, double lineMs, bool releaseEach = false) const
    {
        kivocom_pace p {};
        p.what = KIVOCOM_PACE_START;
        p.bytes = bytes.data();
        p.count = uint32_t(bytes.size());
        p.lineEnds = ends.data();
        p.lineGates = gates.data();
        p.lines = uint32_t(ends.size());
        p.charGapMs = charMs;
        p.lineGapMs = lineMs;
        p.prompt = reinterpret_cast<const uint8_t *>(prompt.data());
        p.promptLength = uint32_t(prompt.size());
        p.refusal = reinterpret_cast<const uint8_t *>(refusal.data());
        p.refusalLength = uint32_t(refusal.size());
        p.releaseEach = releaseEach ? 1 : 0;
        return p;
    }
};

struct Left {
    int64_t atNs;
    uint64_t readBefore;
};

// Looks until the thread waits as `until` says (or is over), or ms pass;
// collects what left.
kivocom_pace lookUntil(std::vector<Left> &left, int32_t until, int ms = 5000)
{
    std::vector<int64_t> at(4096);
    std::vector<uint64_t> before(4096);
    kivocom_pace p {};
    QElapsedTimer t;
    t.start();
    for (;;) {
        p = kivocom_pace {};
        p.what = KIVOCOM_PACE_LOOK;
        p.room = uint32_t(at.size());
        p.leftAt = at.data();
        p.readBefore = before.data();
        if (COMPACE(&p) != 1)
            return p;
        for (uint32_t k = 0; k < p.handed; ++k)
            left.push_back({ at[k], before[k] });
        while (INBUFFER() != 0)
            READBYTE(); // the caller's reads, as the window's poll makes them
        if (p.waiting == until || p.waiting == KIVOCOM_PACE_OVER || t.elapsed() > ms)
            return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void call(int32_t what, uint32_t line = 0)
{
    kivocom_pace p {};
    p.what = what;
    p.line = line;
    QCOMPARE(COMPACE(&p), 1);
}

std::vector<std::string> lines(int n, const std::string &text)
{
    return std::vector<std::string>(size_t(n), text + "\r");
}

} // namespace

class TestPacer : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        pty = std::make_unique<PtyPair>();
        QVERIFY(pty->ok());
        pty->makeRaw();
        qputenv("KIVOCOM_COM2", pty->slave().toLocal8Bit());
        QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    }
    void cleanup()
    {
        CLOSECOM();
        pty.reset();
    }
    void pausesAreMinimums_data();
    void pausesAreMinimums();
    void promptHoldsTheNextLine();
    void refusalWaitsForTheCaller_data();
    void refusalWaitsForTheCaller();
    void eachLineWaitsForTheCaller();
    void stopEndsAtOnce();
    void closedPortCannotPace();
    void promptReadAtOnceAfterEchoes();
    void lookMarksNeverPassALaterByte_data();
    void lookMarksNeverPassALaterByte();
    void linePauseFromWhenTheEndLeft();
    void easedOnlyWhereEchoAndAnswerAreToldApart_data();
    void easedOnlyWhereEchoAndAnswerAreToldApart();

private:
    std::unique_ptr<PtyPair> pty;
};

void TestPacer::pausesAreMinimums_data()
{
    QTest::addColumn<double>("charMs");
    QTest::addColumn<double>("lineMs");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("text");
    QTest::newRow("2 ms a character") << 2.0 << 0.0 << 1 << QString(120, 'A');
    QTest::newRow("20 ms a line") << 0.0 << 20.0 << 12 << QString("S1130000");
    QTest::newRow("both") << 1.0 << 15.0 << 6 << QString("ABCDEFGH");
    QTest::newRow("a fraction of a millisecond") << 0.3 << 0.0 << 1 << QString(200, 'z');
}

// Every gap on the writer's side is at least the one asked, from when the
// byte before (or the line end) left; the far end gets every byte in order.
void TestPacer::pausesAreMinimums()
{
    QFETCH(double, charMs);
    QFETCH(double, lineMs);
    QFETCH(int, lineCount);
    QFETCH(QString, text);
    FarEnd far(pty->master(), {}, 0);
    const Upload u(lines(lineCount, text.toStdString()));
    kivocom_pace p = u.start(charMs, lineMs);
    QCOMPARE(COMPACE(&p), 1);
    std::vector<Left> left;
    p = lookUntil(left, KIVOCOM_PACE_OVER, 20000);
    QCOMPARE(p.waiting, KIVOCOM_PACE_OVER);
    QCOMPARE(size_t(p.taken), u.bytes.size());
    QCOMPARE(left.size(), u.bytes.size());
    for (size_t i = 1; i < left.size(); ++i) {
        const bool lineStart = u.bytes[i - 1] == '\r';
        const double asked = std::max(charMs, lineStart ? lineMs : 0.0);
        const double gap = double(left[i].atNs - left[i - 1].atNs) / 1e6;
        QVERIFY2(gap >= asked, qPrintable(QString("byte %1: %2 ms, asked %3 ms").arg(i).arg(gap).arg(asked)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(far.count(), u.bytes.size(), 5000);
    const std::vector<FarEnd::Seen> seen = far.seen();
    for (size_t i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i].byte, u.bytes[i]);
}

// After a line end the next line waits for the prompt: its first byte
// reaches the far end only after the prompt was written, and the library
// counts the prompt among what had been read before it.
void TestPacer::promptHoldsTheNextLine()
{
    FarEnd far(pty->master(), "OK\r\n>", 30);
    Upload u(lines(5, "S1"));
    u.prompt = ">";
    kivocom_pace p = u.start(0, 0);
    QCOMPARE(COMPACE(&p), 1);
    std::vector<Left> left;
    p = lookUntil(left, KIVOCOM_PACE_OVER, 10000);
    QCOMPARE(size_t(p.taken), u.bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(far.count(), u.bytes.size(), 5000);
    const std::vector<FarEnd::Seen> seen = far.seen();
    const std::vector<Clock::time_point> answered = far.answered();
    QVERIFY(answered.size() >= 4);
    for (size_t line = 1; line < 5; ++line) {
        const size_t first = line * 3;
        QVERIFY2(seen[first].at > answered[line - 1], qPrintable(QString("line %1 went before the prompt").arg(line)));
        // Each answer is 5 bytes: all of them were read before the line left.
        QCOMPARE(left[first].readBefore, uint64_t(line * 5));
    }
    for (size_t i = 1; i < 3; ++i)
        QCOMPARE(left[i].readBefore, uint64_t(0));

    // A board that falls silent holds the upload after its line end.
    QTRY_COMPARE_WITH_TIMEOUT(far.answered().size(), size_t(5), 5000);
    far.silent = true;
    const Upload more(lines(2, "S9"));
    Upload held = more;
    held.prompt = ">";
    p = held.start(0, 0);
    QCOMPARE(COMPACE(&p), 1);
    left.clear();
    p = lookUntil(left, KIVOCOM_PACE_PROMPT);
    QCOMPARE(p.waiting, KIVOCOM_PACE_PROMPT);
    QTest::qWait(150);
    p = lookUntil(left, -1, 0);
    QCOMPARE(p.taken, 3u);
    QCOMPARE(p.waiting, KIVOCOM_PACE_PROMPT);
    call(KIVOCOM_PACE_STOP);
}

void TestPacer::refusalWaitsForTheCaller_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("lineMs");
    QTest::newRow("before the prompt") << ">" << 0;
    // No prompt: the answer comes in the middle of the line's pause, after
    // the thread last asked the gate.
    QTest::newRow("during the line pause") << "" << 150;
}

// The error text holds the next line until the caller, which judges the
// answer, releases the line; then it goes.
void TestPacer::refusalWaitsForTheCaller()
{
    QFETCH(QString, prompt);
    QFETCH(int, lineMs);
    FarEnd far(pty->master(), "ERR 7\r\n" + prompt.toStdString(), 5);
    Upload u(lines(3, "S1"));
    u.prompt = prompt.toStdString();
    u.refusal = "ERR";
    kivocom_pace p = u.start(0, lineMs);
    QCOMPARE(COMPACE(&p), 1);
    std::vector<Left> left;
    p = lookUntil(left, KIVOCOM_PACE_CALLER);
    QCOMPARE(p.waiting, KIVOCOM_PACE_CALLER);
    QTest::qWait(150);
    QCOMPARE(far.count(), size_t(3));
    call(KIVOCOM_PACE_RELEASE, 0);
    p = lookUntil(left, KIVOCOM_PACE_CALLER);
    QCOMPARE(p.waiting, KIVOCOM_PACE_CALLER);
    QCOMPARE(p.taken, 6u);
    call(KIVOCOM_PACE_RELEASE, 1);
    p = lookUntil(left, KIVOCOM_PACE_OVER);
    QCOMPARE(p.taken, 9u);
}

// With each line checked by the caller, nothing of the next line goes
// before its release, with or without a prompt.
void TestPacer::eachLineWaitsForTheCaller()
{
    FarEnd far(pty->master(), {}, 0);
    const Upload u(lines(2, "ABC"));
    kivocom_pace p = u.start(0, 0, true);
    QCOMPARE(COMPACE(&p), 1);
    std::vector<Left> left;
    p = lookUntil(left, KIVOCOM_PACE_CALLER);
    QCOMPARE(p.waiting, KIVOCOM_PACE_CALLER);
    QTest::qWait(100);
    QCOMPARE(lookUntil(left, -1, 0).taken, 4u);
    call(KIVOCOM_PACE_RELEASE, 0);
    QCOMPARE(lookUntil(left, KIVOCOM_PACE_OVER).taken, 8u);
    QTRY_COMPARE_WITH_TIMEOUT(far.count(), size_t(8), 5000);
}

// A stop ends the thread in the middle of a line: what the look says left
// is what the far end gets, and nothing comes after.
void TestPacer::stopEndsAtOnce()
{
    FarEnd far(pty->master(), {}, 0);
    const Upload u(lines(1, std::string(400, 'x')));
    kivocom_pace p = u.start(5, 0);
    QCOMPARE(COMPACE(&p), 1);
    QTRY_VERIFY_WITH_TIMEOUT(far.count() >= 5, 5000);
    // A pause far longer than the gap would have ended it anyway: the stop
    // must not wait for the next byte.
    const Upload slow(lines(1, std::string(10, 'y')));
    call(KIVOCOM_PACE_STOP);
    std::vector<Left> left;
    p = lookUntil(left, KIVOCOM_PACE_OVER, 0);
    QCOMPARE(p.waiting, KIVOCOM_PACE_OVER);
    const uint32_t taken = p.taken;
    QVERIFY(taken < 400);
    QTRY_COMPARE_WITH_TIMEOUT(far.count(), size_t(taken), 5000);
    QTest::qWait(100);
    QCOMPARE(far.count(), size_t(taken));

    // Long enough to tell a woken stop from one that waited, short enough
    // that a stop which waits fails the test within seconds.
    p = slow.start(8000, 0);
    QCOMPARE(COMPACE(&p), 1);
    QTRY_COMPARE_WITH_TIMEOUT(far.count(), size_t(taken) + 1, 5000);
    QElapsedTimer t;
    t.start();
    call(KIVOCOM_PACE_STOP);
    QVERIFY2(t.elapsed() < 4000, "the stop waited for the pause");
}

// No port, no pacing; the caller sends itself.
void TestPacer::closedPortCannotPace()
{
    CLOSECOM();
    const Upload u(lines(1, "A"));
    kivocom_pace p = u.start(0, 0);
    QCOMPARE(COMPACE(&p), 0);
}

// Inside a line the echoes may gather where the caller checks each line;
// the prompt after a line end is read at once. The echoes' wait is set far
// longer than the whole upload may take, so a line end that left it on
// holds each line for seconds.
void TestPacer::promptReadAtOnceAfterEchoes()
{
    CLOSECOM();
    kivocom::Timing t = timed::quick();
    t.readerEaseMs = 4000;
    timed::Library lib(t);
    QCOMPARE(lib.open("COM2:115200,N,8,1"), 1);
    FarEnd far(pty->master(), "OK\r\n>", 2, true);
    Upload u(lines(4, std::string(12, 'S')));
    u.prompt = ">";
    kivocom_pace p = u.start(1, 0, true);
    QCOMPARE(lib.c.pace(p), 1);
    QElapsedTimer clock;
    clock.start();
    QByteArray heard;
    std::vector<int64_t> at(4096);
    std::vector<uint64_t> before(4096);
    uint32_t released = 0;
    do {
        // Each line is released once its prompt has been read, as the window does.
        for (; released < uint32_t(heard.count('>')); ++released) {
            kivocom_pace r {};
            r.what = KIVOCOM_PACE_RELEASE;
            r.line = released;
            QCOMPARE(lib.c.pace(r), 1);
        }
        p = kivocom_pace {};
        p.what = KIVOCOM_PACE_LOOK;
        p.room = uint32_t(at.size());
        p.leftAt = at.data();
        p.readBefore = before.data();
        QCOMPARE(lib.c.pace(p), 1);
        heard += lib.receive(1, 1);
        QTest::qWait(2);
    } while (p.waiting != KIVOCOM_PACE_OVER && clock.elapsed() < 10000);
    QCOMPARE(p.waiting, KIVOCOM_PACE_OVER);
    QCOMPARE(size_t(p.taken), u.bytes.size());
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString("4 lines took %1 ms").arg(clock.elapsed())));
    // Every echo and every answer, in the order the far end sent them.
    QByteArray want;
    for (int line = 0; line < 4; ++line)
        want += QByteArray(12, 'S') + "\r" + "OK\r\n>";
    heard += lib.receive(int(want.size() - heard.size()));
    QCOMPARE(heard, want);
    lib.c.close();
}

void TestPacer::lookMarksNeverPassALaterByte_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("restMs");
    // Looks that come while a byte is being written.
    QTest::newRow("looked at as fast as possible") << 3 << 0;
    // Looks that leave bytes which left for a later look, while echoes come.
    QTest::newRow("looked at seldom, little room") << 2 << 1;
}

// What a look calls heard before the bytes still to come may never include
// a byte read after one of them began to leave: that could be its echo,
// and the caller would judge the echo before the byte. A far end echoes
// each byte at once.
void TestPacer::lookMarksNeverPassALaterByte()
{
    QFETCH(int, room);
    QFETCH(int, restMs);
    FarEnd far(pty->master(), {}, 0, true);
    const Upload u(lines(1, std::string(600, 'E')));
    kivocom_pace p = u.start(0.2, 0);
    QCOMPARE(COMPACE(&p), 1);
    std::vector<int64_t> at(static_cast<size_t>(room));
    std::vector<uint64_t> before(static_cast<size_t>(room));
    uint64_t mark = 0;
    size_t handed = 0;
    QElapsedTimer clock;
    clock.start();
    do {
        p = kivocom_pace {};
        p.what = KIVOCOM_PACE_LOOK;
        p.room = uint32_t(room);
        p.leftAt = at.data();
        p.readBefore = before.data();
        QCOMPARE(COMPACE(&p), 1);
        for (uint32_t k = 0; k < p.handed; ++k, ++handed)
            QVERIFY2(before[k] >= mark,
                qPrintable(QString("byte %1: %2 read before it, a look said %3").arg(handed).arg(before[k]).arg(mark)));
        QVERIFY2(p.readNow >= mark, "the mark went back");
        mark = p.readNow;
        while (INBUFFER() != 0)
            READBYTE();
        if (restMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
    } while (p.waiting != KIVOCOM_PACE_OVER && clock.elapsed() < 20000);
    QCOMPARE(handed, u.bytes.size());
}

// A driver that still holds what it was handed (a UART's FIFO): the line
// pause counts from when it had sent the line end, not from when it took it.
void TestPacer::linePauseFromWhenTheEndLeft()
{
    using namespace std::chrono;
    constexpr double kPauseMs = 20;
    constexpr int kHeldMs = 30; // how long the driver holds each line end
    std::mutex lock;
    std::vector<std::pair<uint8_t, Clock::time_point>> sent;
    Clock::time_point emptyAt = Clock::time_point::max();
    bool stuck = false;
    kivocom::Pacer::Line line;
    line.send = [&](uint8_t b, int) {
        std::lock_guard<std::mutex> hold(lock);
        sent.emplace_back(b, Clock::now());
        if (b == '\r')
            emptyAt = Clock::now() + milliseconds(kHeldMs);
        return true;
    };
    line.gone = [] { return false; };
    line.readCount = [] { return uint64_t(0); };
    line.queued = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return stuck || Clock::now() < emptyAt ? 5U : 0U;
    };
    kivocom::Pacer::Plan plan;
    for (const char c : std::string("AB\rCD\rEF\r"))
        plan.bytes.push_back(uint8_t(c));
    plan.lineEnds = { 3, 6, 9 };
    plan.lineGates = { 1, 1, 1 };
    plan.lineGapMs = kPauseMs;
    kivocom::Pacer pacer;
    QVERIFY(pacer.start(plan, line, 0));
    std::vector<kivocom::Pacer::Left> left;
    QTRY_VERIFY_WITH_TIMEOUT(pacer.look(left, 64).waiting == kivocom::Pacer::Over, 5000);
    std::unique_lock<std::mutex> hold(lock);
    QCOMPARE(sent.size(), plan.bytes.size());
    for (size_t i : { size_t(3), size_t(6) }) {
        // The driver emptied kHeldMs after the line end; the pause comes on top.
        const double gap = duration<double, std::milli>(sent[i].second - sent[i - 1].second).count();
        QVERIFY2(gap >= kHeldMs + kPauseMs,
            qPrintable(QString("line %1 began %2 ms after the line end").arg(i / 3).arg(gap)));
    }
    sent.clear();
    stuck = true; // a driver that never empties: a line held by its flow control
    hold.unlock();
    QVERIFY(pacer.start(plan, line, 0));
    const auto sentCount = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return sent.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(sentCount(), size_t(3), 5000); // the line end went, the driver holds it
    QElapsedTimer t;
    t.start();
    pacer.stop();
    QVERIFY2(t.elapsed() < kivocom::Pacer::kDrainLimitMs / 2, "the stop waited for the driver");
    hold.lock();
    QCOMPARE(sent.size(), size_t(3));
}

void TestPacer::easedOnlyWhereEchoAndAnswerAreToldApart_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("releaseEach");
    QTest::addColumn<bool>("eased");
    QTest::newRow("nothing read back") << QString() << QString() << false << true;
    QTest::newRow("the caller checks each line's echo") << ">"
                                                        << "ERR" << true << true;
    QTest::newRow("a prompt, echoes not checked") << ">" << QString() << false << false;
    QTest::newRow("an error text, echoes not checked") << QString() << "ERR" << false << false;
}

// Where the caller can tell a line's echo from its answer only by when they
// were read, what comes back is read at once: an echo read late would pass
// for the answer.
void TestPacer::easedOnlyWhereEchoAndAnswerAreToldApart()
{
    QFETCH(QString, prompt);
    QFETCH(QString, refusal);
    QFETCH(bool, releaseEach);
    QFETCH(bool, eased);
    std::atomic<int> easeOns { 0 };
    kivocom::Pacer::Line line;
    line.send = [](uint8_t, int) { return true; };
    line.gone = [] { return false; };
    line.readCount = [] { return uint64_t(0); };
    line.ease = [&](bool on) { easeOns += on ? 1 : 0; };
    kivocom::Pacer::Plan plan;
    for (const char c : std::string("ABCD\r"))
        plan.bytes.push_back(uint8_t(c));
    plan.lineEnds = { 5 };
    plan.lineGates = { 1 };
    plan.prompt = prompt.toStdString();
    plan.refusal = refusal.toStdString();
    plan.releaseEach = releaseEach;
    kivocom::Pacer pacer;
    QVERIFY(pacer.start(plan, line, 0));
    std::vector<kivocom::Pacer::Left> left;
    QTRY_VERIFY_WITH_TIMEOUT(pacer.look(left, 64).waiting == kivocom::Pacer::Over, 5000);
    QCOMPARE(easeOns.load() > 0, eased);
}

QTEST_GUILESS_MAIN(TestPacer)
#include "test_pacer.moc"
