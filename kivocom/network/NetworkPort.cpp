#include "network/NetworkPort.h"

#include "network/Telnet.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kivocom {
namespace {

using namespace telnet;

uint8_t parityCode(char p)
{
    switch (p) {
    case 'O':
        return 2;
    case 'E':
        return 3;
    case 'M':
        return 4;
    case 'S':
        return 5;
    default:
        return 1;
    }
}

uint8_t stopCode(int halves)
{
    return halves == 4 ? 2 : halves == 3 ? 3 : 1;
}

std::string settingWords(uint8_t cmd, const LineMode &m)
{
    switch (cmd) {
    case SetBaud:
        return baudWords(m.baud);
    case SetDataSize:
        return bitsWords(m.bits);
    case SetParity:
        return parityWords(m.parity);
    default:
        return stopWords(m.stopHalves);
    }
}

// The four settings in the order they are asked for.
constexpr uint8_t kSettings[] = { SetBaud, SetDataSize, SetParity, SetStopSize };

// A bit of a state the server notifies, and what it stands for.
struct Bit {
    uint32_t LineCounters::*counter;
    uint32_t bit;
    uint32_t line; // the modem line, for the modem state's bits
};
constexpr Bit kLineErrors[] = { { &LineCounters::overrun, LsOverrun, 0 }, { &LineCounters::parity, LsParity, 0 },
    { &LineCounters::frame, LsFraming, 0 }, { &LineCounters::brk, LsBreak, 0 } };
constexpr Bit kModemLines[] = { { &LineCounters::cts, MsCts, LineCts }, { &LineCounters::dsr, MsDsr, LineDsr },
    { &LineCounters::ri, MsRi, LineRi }, { &LineCounters::dcd, MsDcd, LineDcd } };

// The three switches a SET-CONTROL value belongs to: DTR, RTS, break; -1 none.
int switchOf(uint32_t value)
{
    if (value >= CtlDtrRequest && value <= CtlDtrOff)
        return 0;
    if (value >= CtlRtsOn && value <= CtlRtsOff)
        return 1;
    if (value == CtlBreakOn || value == CtlBreakOff)
        return 2;
    return -1;
}

const char *switchWords(uint8_t value)
{
    switch (value) {
    case CtlDtrOn:
        return "DTR ein";
    case CtlDtrOff:
        return "DTR aus";
    case CtlRtsOn:
        return "RTS ein";
    case CtlRtsOff:
        return "RTS aus";
    case CtlBreakOn:
        return "Break ein";
    default:
        return "Break aus";
    }
}

// What a failed connect stands for.
Failure connectFailure(QAbstractSocket::SocketError e, const std::string &name)
{
    struct Row {
        QAbstractSocket::SocketError error;
        Failure::Kind kind;
        int err;
    };
    static constexpr Row rows[] = {
        { QAbstractSocket::ConnectionRefusedError, Failure::ConnRefused, 0 },
        { QAbstractSocket::SocketTimeoutError, Failure::ConnectTimedOut, 0 },
        { QAbstractSocket::NetworkError, Failure::System, EHOSTUNREACH },
        { QAbstractSocket::SocketResourceError, Failure::ProcessFdLimit, EMFILE },
        { QAbstractSocket::SocketAccessError, Failure::System, EACCES },
        { QAbstractSocket::RemoteHostClosedError, Failure::HungUp, 0 },
    };
    for (const Row &r : rows)
        if (r.error == e)
            return failure(r.kind, name, r.err);
    return failure(Failure::Other, name, 0, "Netzfehler " + std::to_string(int(e)));
}

class SystemResolver final : public Resolver {
public:
    int start(const QString &host, std::function<void(const QHostInfo &)> done) override
    {
        const int id = ++ids_;
        try {
            std::thread([host, done = std::move(done)] { done(QHostInfo::fromName(host)); }).detach();
        } catch (const std::system_error &) {
            QHostInfo none(id);
            none.setError(QHostInfo::UnknownError);
            done(none);
        }
        return id;
    }
    void abandon(int) override { }

private:
    std::atomic<int> ids_ { 0 };
};

} // namespace

Resolver &systemResolver()
{
    static SystemResolver r;
    return r;
}

class Worker;

// The event that has the port's thread run what was posted to it.
const QEvent::Type kTasks = QEvent::Type(QEvent::User + 26);

// What the port, its thread and a connection that still closes share; it
// lives as long as the longest of them.
struct NetworkPort::Shared {
    Shared(NetAddress a, std::string n, const Timing &t, size_t bound, Resolver &r)
        : address(std::move(a)), name(std::move(n)), timing(t), resolver(r), buffer(bound)
    {
    }

    const NetAddress address;
    const std::string name;
    const Timing timing;
    Resolver &resolver;
    LineMode mode; // set before the thread starts

    std::atomic<bool> settled { false }, gone { false };
    std::atomic<uint32_t> modem { 0 };
    std::atomic<int64_t> controlAskedAt { 0 }; // 0: nothing waits for an answer
    std::atomic<uint8_t> asked[3] = {}; // the last SET-CONTROL value of each switch, 0 none

    mutable std::mutex lock;
    std::condition_variable settledCv;
    Failure failure; // guarded by lock
    LineCounters counted; // guarded by lock
    std::string refused[3]; // what the server would not do, per switch; guarded by lock

    RxBuffer buffer; // received data; the thread reads no more while it is full

    std::mutex outLock;
    std::condition_variable room;
    std::vector<uint8_t> out; // escaped bytes not yet with the socket, guarded by outLock
    size_t inSocket = 0; // bytes the socket still holds, guarded by outLock
    std::atomic<bool> flushAsked { false };

    std::mutex workerLock;
    Worker *worker = nullptr; // while the thread runs, guarded by workerLock
    std::vector<std::function<void(Worker &)>> tasks; // for the thread to run, guarded by workerLock

    void settle(const Failure &f)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            failure = f;
            settled.store(true, std::memory_order_release);
        }
        settledCv.notify_all();
    }
    // Runs f on the port's thread, if it still runs.
    void post(std::function<void(Worker &)> f);
    // Asks the thread to hand what waits to the socket, once until it has.
    void askFlush();
};

// The port's side on its own thread: the socket, the lookup, the deadlines
// and the Telnet parser.
class Worker : public QObject, telnet::Client::Events {
public:
    explicit Worker(std::shared_ptr<NetworkPort::Shared> s)
        : s_(std::move(s)), client_(s_->address.rfc2217), socket_(this), deadline_(this), flushBound_(this),
          nextTry_(this)
    {
        scratch_.resize(size_t(64) << 10);
    }
    ~Worker() override
    {
        if (lookup_ >= 0)
            s_->resolver.abandon(lookup_);
    }

    void begin();
    bool event(QEvent *e) override;
    void flush();
    void readMore() { readable(); }
    void finish();

private:
    void lookedUp(const QHostInfo &info);
    void connectNext();
    void connected();
    void socketError(QAbstractSocket::SocketError e);
    void disconnected();
    void readable();
    void checkAnswers();
    void timedOut();
    void fail(const Failure &f);
    void lose();
    void end();
    void noteWritten();
    void write(const std::vector<uint8_t> &bytes);

    // What the parser reports.
    void answer(uint8_t command, uint32_t value) override;
    void lineState(uint8_t bits) override;
    void modemState(uint8_t bits) override;
    void comPort(bool agreed) override { comPortSaid_ = agreed ? 1 : -1; }
    void malformed(uint8_t command) override
    {
        for (uint8_t c : kSettings)
            if (c == command && !malformed_)
                malformed_ = command;
    }

    std::shared_ptr<NetworkPort::Shared> s_;
    telnet::Client client_;
    QTcpSocket socket_;
    QTimer deadline_, flushBound_, nextTry_;
    int lookup_ = -1; // the resolver's id while a lookup runs
    int lookups_ = 0; // counts the lookups started, so a late answer is known
    QList<QHostAddress> addresses_;
    int next_ = 0;
    Failure lastTry_;
    enum class Phase { Connecting, Negotiating, Open, Closing, Done } phase_ = Phase::Connecting;
    bool heardAny_ = false, hungUp_ = false;
    bool answered_[4] = {};
    uint32_t got_[4] = {};
    int comPortSaid_ = 0; // 1 agreed, -1 refused
    uint8_t malformed_ = 0; // the first setting answered in a broken form
    std::vector<uint8_t> scratch_, data_, replies_;
};

void NetworkPort::Shared::post(std::function<void(Worker &)> f)
{
    std::lock_guard<std::mutex> g(workerLock);
    if (!worker)
        return;
    tasks.push_back(std::move(f));
    if (tasks.size() == 1)
        QCoreApplication::postEvent(worker, new QEvent(kTasks));
}

bool Worker::event(QEvent *e)
{
    std::vector<std::function<void(Worker &)>> now;
    {
        // Taken before the event is looked at: it was made under this lock.
        std::lock_guard<std::mutex> g(s_->workerLock);
        if (e->type() == kTasks)
            now.swap(s_->tasks);
    }
    if (e->type() != kTasks)
        return QObject::event(e);
    for (const auto &task : now)
        task(*this);
    return true;
}

void NetworkPort::Shared::askFlush()
{
    if (!flushAsked.exchange(true, std::memory_order_acq_rel))
        post([](Worker &w) { w.flush(); });
}

void Worker::begin()
{
    // Qt reads no further ahead than this while the port's buffer is full.
    socket_.setReadBufferSize(qint64(scratch_.size()));
    connect(&socket_, &QTcpSocket::connected, this, &Worker::connected);
    connect(&socket_, &QTcpSocket::readyRead, this, &Worker::readable);
    connect(&socket_, &QTcpSocket::bytesWritten, this, &Worker::noteWritten);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &Worker::socketError);
    connect(&socket_, &QTcpSocket::disconnected, this, &Worker::disconnected);
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &Worker::timedOut);
    nextTry_.setSingleShot(true);
    connect(&nextTry_, &QTimer::timeout, this, &Worker::connectNext);
    flushBound_.setSingleShot(true);
    connect(&flushBound_, &QTimer::timeout, this, [this] {
        socket_.abort();
        end();
    });
    lastTry_ = failure(Failure::ConnRefused, s_->name);
    // The lookup and the connect together have the connect's time.
    deadline_.start(s_->timing.connectMs);
    const QString host = QString::fromStdString(s_->address.host);
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses_ = { literal };
        connectNext();
        return;
    }
    // The answer comes from the resolver's thread; only the lookup still
    // wanted counts.
    const std::weak_ptr<NetworkPort::Shared> shared = s_;
    lookup_ = s_->resolver.start(host, [shared, id = ++lookups_](const QHostInfo &info) {
        if (const auto s = shared.lock())
            s->post([id, info](Worker &w) {
                if (w.lookups_ == id)
                    w.lookedUp(info);
            });
    });
}

void Worker::lookedUp(const QHostInfo &info)
{
    lookup_ = -1;
    if (phase_ != Phase::Connecting)
        return;
    switch (info.error()) {
    case QHostInfo::NoError:
        break;
    case QHostInfo::HostNotFound:
        fail(failure(Failure::NameNotFound, s_->name, 0, s_->address.host));
        return;
    default:
        fail(failure(Failure::LookupFailed, s_->name, 0, s_->address.host));
        return;
    }
    addresses_ = info.addresses();
    if (addresses_.isEmpty()) {
        fail(failure(Failure::NameNotFound, s_->name, 0, s_->address.host));
        return;
    }
    connectNext();
}

void Worker::connectNext()
{
    if (phase_ != Phase::Connecting)
        return;
    if (next_ >= addresses_.size()) {
        fail(lastTry_);
        return;
    }
    socket_.abort();
    hungUp_ = false;
    socket_.connectToHost(addresses_.at(next_++), s_->address.port);
}

void Worker::socketError(QAbstractSocket::SocketError e)
{
    if (phase_ == Phase::Connecting) {
        lastTry_ = connectFailure(e, s_->name);
        // The next address once the socket has left this one.
        nextTry_.start(0);
        return;
    }
    if (e == QAbstractSocket::RemoteHostClosedError)
        disconnected(); // what came before the end is still read
    else if (phase_ == Phase::Negotiating || phase_ == Phase::Open)
        lose();
}

void Worker::connected()
{
    if (phase_ != Phase::Connecting)
        return;
    deadline_.stop();
    // Each key goes out at once, not gathered behind the last one.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (socket_.socketOption(QAbstractSocket::LowDelayOption).toInt() != 1) {
        fail(failure(Failure::NoSocketOption, s_->name, 0, "TCP_NODELAY (Senden ohne Verzögerung)"));
        return;
    }
    if (!s_->address.rfc2217) {
        phase_ = Phase::Open;
        s_->settle({});
        flush();
        return;
    }
    phase_ = Phase::Negotiating;
    const LineMode &m = s_->mode;
    std::vector<uint8_t> hello;
    client_.start(hello);
    // Ask for the settings at once: a server that takes the option handles
    // them once it has; the answers say whether it did.
    Client::command(SetBaud, uint32_t(m.baud), 4, hello);
    Client::command(SetDataSize, uint32_t(m.bits), 1, hello);
    Client::command(SetParity, parityCode(m.parity), 1, hello);
    Client::command(SetStopSize, stopCode(m.stopHalves), 1, hello);
    Client::command(SetLineStateMask, LsOverrun | LsParity | LsFraming | LsBreak, 1, hello);
    Client::command(SetModemStateMask, 0xff, 1, hello);
    write(hello);
    deadline_.start(s_->timing.answerMs);
}

void Worker::checkAnswers()
{
    if (phase_ != Phase::Negotiating)
        return;
    const LineMode &m = s_->mode;
    if (comPortSaid_ < 0) {
        fail(failure(Failure::NotRfc2217, s_->name));
        return;
    }
    if (malformed_) {
        fail(failure(Failure::Malformed, s_->name, 0, settingWords(malformed_, m)));
        return;
    }
    bool all = comPortSaid_ > 0;
    for (int i = 0; i < 4 && all; ++i)
        all = answered_[i];
    if (!all)
        return;
    const uint32_t want[4] = { uint32_t(m.baud), uint32_t(m.bits), parityCode(m.parity), stopCode(m.stopHalves) };
    for (int i = 0; i < 4; ++i)
        if (got_[i] != want[i]) {
            fail(failure(Failure::Refused, s_->name, 0, settingWords(kSettings[i], m)));
            return;
        }
    deadline_.stop();
    phase_ = Phase::Open;
    s_->settle({});
    flush();
}

void Worker::timedOut()
{
    if (phase_ == Phase::Connecting) {
        if (lookup_ >= 0) {
            s_->resolver.abandon(lookup_);
            lookup_ = -1;
            fail(failure(Failure::LookupFailed, s_->name, 0, s_->address.host));
        } else {
            fail(failure(Failure::ConnectTimedOut, s_->name));
        }
    } else if (phase_ == Phase::Negotiating) {
        const Failure::Kind k = comPortSaid_ > 0 ? Failure::TimedOut
            : heardAny_                          ? Failure::NotRfc2217
                                                 : Failure::Silent;
        fail(failure(k, s_->name));
    }
}

void Worker::fail(const Failure &f)
{
    deadline_.stop();
    if (lookup_ >= 0) {
        s_->resolver.abandon(lookup_);
        lookup_ = -1;
    }
    // Done before the abort: the abort's own "disconnected" must not settle
    // the open with a hang-up of its own first.
    phase_ = Phase::Done;
    socket_.abort();
    s_->gone.store(true, std::memory_order_release);
    s_->settle(f);
    {
        std::lock_guard<std::mutex> g(s_->outLock);
        s_->out.clear();
    }
    s_->room.notify_all();
    end();
}

void Worker::lose()
{
    if (phase_ == Phase::Negotiating) {
        fail(failure(heardAny_ && comPortSaid_ == 0 ? Failure::NotRfc2217 : Failure::HungUp, s_->name));
        return;
    }
    if (phase_ != Phase::Open)
        return;
    phase_ = Phase::Done;
    s_->gone.store(true, std::memory_order_release);
    s_->room.notify_all();
    end();
}

void Worker::disconnected()
{
    if (phase_ == Phase::Closing) {
        end();
        return;
    }
    hungUp_ = true;
    readable();
}

void Worker::end()
{
    phase_ = Phase::Done;
    flushBound_.stop();
    deadline_.stop();
    QThread::currentThread()->quit();
}

void Worker::readable()
{
    while ((phase_ == Phase::Negotiating || phase_ == Phase::Open) && socket_.isReadable()) {
        const size_t room = s_->buffer.room();
        if (room == 0)
            return; // a take() asks again
        const qint64 n
            = socket_.read(reinterpret_cast<char *>(scratch_.data()), qint64(std::min(room, scratch_.size())));
        if (n <= 0)
            break;
        heardAny_ = true;
        data_.clear();
        replies_.clear();
        if (s_->address.rfc2217)
            client_.feed(scratch_.data(), size_t(n), data_, replies_, *this);
        else
            data_.assign(scratch_.data(), scratch_.data() + n);
        if (!replies_.empty())
            write(replies_);
        if (!data_.empty()) {
            // With no memory for what came, the stream counts as broken.
            if (!s_->buffer.put(data_.data(), data_.size())) {
                lose();
                return;
            }
            std::lock_guard<std::mutex> g(s_->lock);
            s_->counted.rx += uint32_t(data_.size());
        }
        checkAnswers();
    }
    // The end counts once everything that came before it is read.
    if (hungUp_ && (!socket_.isReadable() || socket_.bytesAvailable() == 0))
        lose();
}

void Worker::write(const std::vector<uint8_t> &bytes)
{
    socket_.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    noteWritten();
}

void Worker::noteWritten()
{
    {
        std::lock_guard<std::mutex> g(s_->outLock);
        s_->inSocket = size_t(socket_.bytesToWrite());
    }
    s_->room.notify_all();
    if (phase_ == Phase::Closing && socket_.bytesToWrite() == 0 && socket_.state() == QAbstractSocket::UnconnectedState)
        end();
}

void Worker::flush()
{
    s_->flushAsked.store(false, std::memory_order_release);
    if (phase_ != Phase::Open && phase_ != Phase::Closing)
        return; // the settings go first; what the caller sent waits for them
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> g(s_->outLock);
        bytes.swap(s_->out);
    }
    if (!bytes.empty())
        write(bytes);
}

void Worker::finish()
{
    if (phase_ == Phase::Done || phase_ == Phase::Closing) {
        end();
        return;
    }
    if (phase_ != Phase::Open) {
        fail(failure(Failure::NotOpen, s_->name)); // a connect ended by Close
        return;
    }
    phase_ = Phase::Closing;
    flush();
    flushBound_.start(NetworkPort::kFlushBoundMs);
    // Qt hands over what the socket holds before it closes.
    socket_.disconnectFromHost();
    if (socket_.state() == QAbstractSocket::UnconnectedState)
        end();
}

void Worker::answer(uint8_t command, uint32_t value)
{
    if (command == SetControl) {
        const int sw = switchOf(value);
        if (sw < 0)
            return;
        // Only an answer about DTR or RTS says the server's device has
        // modem lines; ser2net answers break even for a pseudo-terminal.
        if (sw < 2)
            s_->controlAskedAt.store(0, std::memory_order_relaxed);
        const uint8_t asked = s_->asked[sw].load(std::memory_order_relaxed);
        if (asked == 0 || value == CtlDtrRequest)
            return;
        std::lock_guard<std::mutex> g(s_->lock);
        s_->refused[sw] = value == asked ? std::string() : switchWords(asked);
        return;
    }
    for (int i = 0; i < 4; ++i)
        if (kSettings[i] == command) {
            answered_[i] = true;
            got_[i] = value;
        }
}

void Worker::lineState(uint8_t bits)
{
    std::lock_guard<std::mutex> g(s_->lock);
    for (const Bit &b : kLineErrors)
        if (bits & b.bit)
            ++(s_->counted.*b.counter);
}

void Worker::modemState(uint8_t bits)
{
    uint32_t lines = 0;
    for (const Bit &b : kModemLines)
        if (bits & b.bit)
            lines |= b.line;
    const uint32_t changed = s_->modem.exchange(lines, std::memory_order_release) ^ lines;
    std::lock_guard<std::mutex> g(s_->lock);
    for (const Bit &b : kModemLines)
        if (changed & b.line)
            ++(s_->counted.*b.counter);
}

// The port's thread: its event loop, with the worker living on it. Every
// thread is known here until it is deleted, so the end of the process can
// let each hand over what waits; one that still closes when its port is
// gone stays here until it has ended.
class NetworkPort::Thread final : public QThread {
public:
    explicit Thread(std::shared_ptr<Shared> s) : shared(std::move(s))
    {
        std::lock_guard<std::mutex> g(registryLock());
        all().push_back(this);
    }
    ~Thread() override
    {
        wait();
        std::lock_guard<std::mutex> g(registryLock());
        all().erase(std::remove(all().begin(), all().end(), this), all().end());
    }

    // Keeps t until it has ended; deletes those that have.
    static void linger(std::unique_ptr<Thread> t)
    {
        std::vector<std::unique_ptr<Thread>> ended;
        {
            std::lock_guard<std::mutex> g(registryLock());
            auto &l = lingering();
            if (t)
                l.push_back(std::move(t));
            for (auto it = l.begin(); it != l.end();) {
                if ((*it)->isFinished()) {
                    ended.push_back(std::move(*it));
                    it = l.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    static void finishAll(int boundMs)
    {
        std::vector<Thread *> threads;
        {
            std::lock_guard<std::mutex> g(registryLock());
            threads = all();
        }
        for (Thread *t : threads)
            t->shared->post([](Worker &w) { w.finish(); });
        const int64_t deadline = nowMs() + boundMs;
        for (Thread *t : threads)
            t->wait(QDeadlineTimer(std::max<int64_t>(0, deadline - nowMs())));
    }

    const std::shared_ptr<Shared> shared;

protected:
    void run() override
    {
        // The thread object may be deleted as soon as this returns: from
        // here on only the shared state is touched.
        const std::shared_ptr<Shared> s = shared;
        {
            Worker w(s);
            {
                std::lock_guard<std::mutex> g(s->workerLock);
                s->worker = &w;
            }
            w.begin();
            exec();
            std::lock_guard<std::mutex> g(s->workerLock);
            s->worker = nullptr;
            s->tasks.clear();
        }
        s->gone.store(true, std::memory_order_release);
        s->room.notify_all();
    }

private:
    // Never destroyed: a thread that still runs at the end of the process
    // must not be deleted under it.
    static std::mutex &registryLock()
    {
        static auto *m = new std::mutex;
        return *m;
    }
    static std::vector<Thread *> &all()
    {
        static auto *v = new std::vector<Thread *>;
        return *v;
    }
    static std::vector<std::unique_ptr<Thread>> &lingering()
    {
        static auto *v = new std::vector<std::unique_ptr<Thread>>;
        return *v;
    }
};

namespace {

void finishAllAtTheEnd()
{
    NetworkPort::finishAll();
}

} // namespace

NetworkPort::NetworkPort(
    const NetAddress &address, std::string name, const Timing &timing, size_t bound, Resolver &resolver)
    : s_(std::make_shared<Shared>(address, std::move(name), timing, bound, resolver))
{
}

NetworkPort::~NetworkPort()
{
    close();
}

void NetworkPort::start(const LineMode &mode)
{
    Thread::linger(nullptr);
    // What a server was sent at the end of the process goes out first.
    static const bool routine = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(finishAllAtTheEnd);
        return true;
    }();
    (void)routine;
    s_->mode = mode;
    try {
        thread_ = std::make_unique<Thread>(s_);
        thread_->start();
    } catch (const std::bad_alloc &) {
        thread_.reset();
        s_->gone.store(true, std::memory_order_release);
        s_->settle(failure(Failure::NoMemory, s_->name, ENOMEM));
    }
}

Failure NetworkPort::finish()
{
    std::unique_lock<std::mutex> g(s_->lock);
    s_->settledCv.wait(g, [this] { return s_->settled.load(std::memory_order_acquire); });
    return s_->failure;
}

bool NetworkPort::connecting() const
{
    return !s_->settled.load(std::memory_order_acquire);
}

Failure NetworkPort::startFailure() const
{
    std::lock_guard<std::mutex> g(s_->lock);
    return s_->failure;
}

bool NetworkPort::gone() const
{
    return s_->gone.load(std::memory_order_acquire);
}

void NetworkPort::take(RxQueue &rx)
{
    if (s_->buffer.take(rx))
        s_->post([](Worker &w) { w.readMore(); });
}

bool NetworkPort::send(uint8_t b, int timeoutMs)
{
    if (gone() || connecting())
        return false;
    {
        std::unique_lock<std::mutex> g(s_->outLock);
        // A server that keeps talking but never reads is not let to fill memory.
        const auto hasRoom = [this] { return s_->out.size() + s_->inSocket < kOutBound || gone(); };
        if (!s_->room.wait_for(g, std::chrono::milliseconds(timeoutMs), hasRoom) || gone())
            return false;
        if (s_->address.rfc2217)
            Client::data(b, s_->out);
        else
            s_->out.push_back(b);
    }
    s_->askFlush();
    std::lock_guard<std::mutex> g(s_->lock);
    ++s_->counted.tx;
    return true;
}

namespace {

void control(NetworkPort::Shared &s, uint8_t value)
{
    if (!s.address.rfc2217 || s.gone.load() || !s.settled.load())
        return;
    const int sw = switchOf(value);
    if (sw < 0)
        return;
    s.asked[sw].store(value, std::memory_order_relaxed);
    if (sw < 2) {
        int64_t expected = 0;
        s.controlAskedAt.compare_exchange_strong(expected, nowMs(), std::memory_order_relaxed);
    }
    {
        std::lock_guard<std::mutex> g(s.outLock);
        Client::command(SetControl, value, 1, s.out);
    }
    s.askFlush();
}

} // namespace

void NetworkPort::setDtr(bool on)
{
    control(*s_, on ? CtlDtrOn : CtlDtrOff);
}

void NetworkPort::setRts(bool on)
{
    control(*s_, on ? CtlRtsOn : CtlRtsOff);
}

void NetworkPort::setBreak(bool on)
{
    control(*s_, on ? CtlBreakOn : CtlBreakOff);
}

bool NetworkPort::silentOnControl() const
{
    const int64_t at = s_->controlAskedAt.load(std::memory_order_relaxed);
    return at != 0 && nowMs() - at > s_->timing.controlSilenceMs;
}

uint32_t NetworkPort::lines() const
{
    return s_->modem.load(std::memory_order_acquire);
}

bool NetworkPort::counters(LineCounters &out) const
{
    if (!s_->address.rfc2217)
        return false;
    std::lock_guard<std::mutex> g(s_->lock);
    out = s_->counted;
    return true;
}

void NetworkPort::close()
{
    if (!thread_)
        return;
    s_->post([](Worker &w) { w.finish(); });
    if (thread_->wait(kCloseWaitMs))
        thread_.reset();
    else
        Thread::linger(std::move(thread_));
}

void NetworkPort::finishAll(int boundMs)
{
    Thread::finishAll(boundMs);
}

std::string NetworkPort::describe() const
{
    return s_->name;
}

bool NetworkPort::carriesSettings() const
{
    return s_->address.rfc2217;
}

std::string NetworkPort::note() const
{
    if (!s_->address.rfc2217)
        return std::string("Rohes TCP: ") + kRawTcpCarries + ".";
    std::string out;
    {
        std::lock_guard<std::mutex> g(s_->lock);
        for (const std::string &r : s_->refused)
            if (!r.empty())
                out += (out.empty() ? "Der Server lehnt " : ", ") + r;
    }
    if (!out.empty())
        out += " ab.";
    if (silentOnControl())
        out += std::string(out.empty() ? "" : "\n")
            + "Der Server beantwortet DTR/RTS nicht, sein Gerät hat wohl keine Modemleitungen (etwa ein "
              "Pseudo-Terminal): die Schalter wirken wie dort.";
    return out;
}

} // namespace kivocom
