#include "sessionlog/SessionLog.h"

#include "files/FileWords.h"
#include "platform/Files.h"
#include "text/ByteWords.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>

namespace kivo {

struct SessionLog::Session {
    QString path;
    bool append = true;
    std::unique_ptr<QFile> file; // the writer's; closed while the port is lost
    FileKind kind = FileKind::Regular; // the writer's, as file and identity
    FileIdentity identity;
    uint64_t before = 0; // what the file held at the start; under the mutex, as the rest below
    uint64_t written = 0;
    bool opened = false; // the writer's open is done, well or not
    bool waited = false; // start() is waiting for the open
    bool failed = false;
    QString why;
};

struct SessionLog::Shared {
    struct Job {
        std::shared_ptr<Session> session;
        std::string bytes;
        bool openFile = false; // before the bytes
        bool closeFile = false; // after them
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle; // also: an open is done, the writer ended
    std::deque<Job> jobs;
    std::shared_ptr<Session> current; // the job under way
    size_t currentBytes = 0;
    size_t queued = 0; // bytes handed over, not yet written
    bool busy = false;
    bool quit = false;
    bool ended = false; // the writer has left run()
    int notifying = 0; // calls of notify under way
    std::function<void()> notify;

    void run();
    void open(Session &s);
    void write(Session &s, const std::string &bytes);
    void fail(Session &s, const QString &line, bool openDone = false);
    void stopped(Session &s, const QString &reason);
};

namespace {

// One write straight to the operating system; the C library's error number
// where the write reached it, else 0.
bool writeAll(QFile &f, const char *p, qint64 n, uint64_t &written, int &err)
{
    while (n > 0) {
        errno = 0;
        const qint64 done = f.write(p, n);
        if (done <= 0) {
            err = errno;
            return false;
        }
        written += uint64_t(done);
        p += done;
        n -= done;
    }
    return true;
}

QString removedWords()
{
    return QStringLiteral("die Datei wurde entfernt oder umbenannt");
}

// Empty while the path names the file written; else why not.
QString notThere(const QString &path, const FileIdentity &identity)
{
    if (!identity.known)
        return QFileInfo::exists(path) ? QString() : removedWords();
    const FileIdentity now = identityAt(path);
    if (!now.known)
        return removedWords();
    if (now != identity)
        return QStringLiteral("unter diesem Pfad liegt jetzt eine andere Datei (die geschriebene wurde verschoben "
                              "oder ersetzt)");
    return QString();
}

QString openWords(const QString &path, const QString &reason)
{
    return QStringLiteral("Mitschnitt %1 lässt sich nicht öffnen: %2").arg(path, reason);
}

} // namespace

SessionLog::SessionLog() : shared_(std::make_shared<Shared>())
{
    writer_ = std::thread([shared = shared_] { shared->run(); });
}

SessionLog::~SessionLog()
{
    stop();
    Shared &sh = *shared_;
    std::unique_lock<std::mutex> lock(sh.mutex);
    sh.quit = true;
    sh.notify = nullptr;
    sh.wake.notify_all();
    if (sh.idle.wait_for(lock, quitWait, [&sh] { return sh.ended && sh.notifying == 0; })) {
        lock.unlock();
        writer_.join();
        return;
    }
    // The file takes nothing (a reader that never reads, a hung disk): the
    // program ends without it, and says what it leaves behind.
    std::vector<std::pair<Session *, uint64_t>> left;
    const auto add = [&left, &sh](Session *s, uint64_t n) {
        if (n == 0 && s != sh.current.get())
            return;
        for (auto &[who, bytes] : left)
            if (who == s) {
                bytes += n;
                return;
            }
        left.emplace_back(s, n);
    };
    if (sh.current)
        add(sh.current.get(), sh.currentBytes);
    for (const Shared::Job &job : sh.jobs)
        if (!job.session->failed)
            add(job.session.get(), job.bytes.size());
    QStringList lines;
    for (const auto &[s, bytes] : left) {
        const bool underWay = s == sh.current.get();
        lines << QStringLiteral("Mitschnitt %1 beim Beenden abgebrochen, %2 geschrieben, %3%4 nicht: das "
                                "Schreiben kam in %5 s nicht zu Ende")
                     .arg(s->path, countedBytesText(s->written), underWay ? QStringLiteral("bis zu ") : QString(),
                         countedBytesText(bytes))
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(quitWait).count());
    }
    lock.unlock();
    writer_.detach();
    for (const QString &line : lines)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

void SessionLog::onFailure(std::function<void()> f)
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->notify = std::move(f);
}

bool SessionLog::start(const QString &path, const Options &options, QString *why)
{
    stop();
    auto s = std::make_shared<Session>();
    s->path = path;
    s->append = options.append;
    Shared &sh = *shared_;
    {
        std::unique_lock<std::mutex> lock(sh.mutex);
        s->waited = true;
        sh.jobs.push_back(Shared::Job { s, std::string(), true, false });
        sh.wake.notify_one();
        sh.idle.wait_for(lock, options.openWait, [&s] { return s->opened; });
        s->waited = false;
        if (s->opened && s->failed) {
            if (why)
                *why = s->why;
            return false;
        }
    }
    options_ = options;
    if (!options_.stamps)
        options_.sent = false;
    path_ = path;
    text_ = LogText();
    pending_.clear();
    rx_.clear();
    std::lock_guard<std::mutex> lock(sh.mutex);
    session_ = s;
    last_ = s;
    return true;
}

bool SessionLog::opening() const
{
    if (!session_)
        return false;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return !session_->opened;
}

void SessionLog::stop()
{
    if (!session_)
        return;
    takeReceived();
    if (options_.stamps)
        text_.finish(pending_);
    handOver(true);
    session_ = nullptr;
}

std::string SessionLog::stamp() const
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

double SessionLog::now() const
{
    if (clock_)
        return clock_();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SessionLog::received(const uint8_t *p, size_t n)
{
    update();
    if (!session_ || n == 0)
        return;
    // The raw form has no lines to order around the port's notes.
    std::string &to = options_.stamps ? rx_ : pending_;
    to.append(reinterpret_cast<const char *>(p), n);
    // A long tick goes out in pieces, so what waits in memory stays small.
    if (to.size() >= (size_t(1) << 20)) {
        takeReceived();
        handOver(false);
    }
}

// The tick's received bytes into what goes to the file, in the log's form.
void SessionLog::takeReceived()
{
    if (rx_.empty())
        return;
    if (options_.stamps)
        text_.add(
            LogText::Received, reinterpret_cast<const uint8_t *>(rx_.data()), rx_.size(), now(), stamp(), pending_);
    else
        pending_ += rx_;
    rx_.clear();
}

void SessionLog::sent(const uint8_t *p, size_t n)
{
    update();
    if (!session_ || !options_.sent || n == 0)
        return;
    takeReceived();
    text_.add(LogText::Sent, p, n, now(), stamp(), pending_);
}

// What this tick received came before the loss.
void SessionLog::lost()
{
    update();
    if (!session_)
        return;
    takeReceived();
    if (options_.stamps)
        text_.note("Verbindung verloren", stamp(), pending_);
    handOver(true);
}

// What this tick received came after the return.
void SessionLog::back()
{
    update();
    if (session_ && options_.stamps)
        text_.note("wieder verbunden", stamp(), pending_);
}

void SessionLog::tick()
{
    update();
    takeReceived();
    if (session_ && options_.stamps)
        text_.idle(now(), pending_);
    if (session_ && !pending_.empty())
        handOver(false);
    update();
}

void SessionLog::update()
{
    if (!session_)
        return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (session_->failed) {
        session_ = nullptr;
        pending_.clear();
        rx_.clear();
    }
}

void SessionLog::handOver(bool closeFile)
{
    Shared &sh = *shared_;
    bool tooFar = false;
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        if (session_->failed) {
            pending_.clear();
            return;
        }
        if (sh.queued + pending_.size() > options_.bound) {
            tooFar = true;
        } else {
            sh.queued += pending_.size();
            sh.jobs.push_back(Shared::Job { session_, std::move(pending_), false, closeFile });
        }
    }
    pending_.clear();
    rx_.clear();
    if (tooFar) {
        sh.stopped(*session_,
            QStringLiteral("der Datenträger kommt nicht nach (mehr als %1 warten aufs Schreiben)")
                .arg(countedBytesText(options_.bound)));
        session_ = nullptr;
        return;
    }
    sh.wake.notify_one();
}

// The log stops after `written` bytes for this reason.
void SessionLog::Shared::stopped(Session &s, const QString &reason)
{
    uint64_t written = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        written = s.written;
    }
    fail(s,
        QStringLiteral("Mitschnitt %1 angehalten, %2 geschrieben: %3").arg(s.path, countedBytesText(written), reason));
}

// openDone: the failed open; start() says that itself while it waits.
void SessionLog::Shared::fail(Session &s, const QString &line, bool openDone)
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (openDone) {
            s.opened = true;
            idle.notify_all();
        }
        if (s.failed)
            return;
        s.failed = true;
        s.why = line;
        if (openDone && s.waited)
            return;
        call = notify;
        if (call)
            ++notifying;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (!call)
        return;
    call();
    std::lock_guard<std::mutex> lock(mutex);
    --notifying;
    idle.notify_all();
}

void SessionLog::Shared::run()
{
    // A FIFO whose reader has gone is a failed write, not the end of the program.
    brokenPipesFailOnThisThread();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return quit || !jobs.empty(); });
        if (jobs.empty())
            break; // quit with everything written
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        current = job.session;
        currentBytes = job.bytes.size();
        Session &s = *job.session;
        const bool failed = s.failed;
        lock.unlock();
        if (job.openFile) {
            if (!failed)
                open(s);
        } else if (!failed)
            write(s, job.bytes);
        lock.lock();
        const bool done = job.closeFile || s.failed;
        lock.unlock();
        if (done)
            s.file.reset(); // unbuffered: nothing is left to flush
        lock.lock();
        queued -= job.bytes.size();
        busy = false;
        current = nullptr;
        currentBytes = 0;
        if (jobs.empty())
            idle.notify_all();
    }
    ended = true;
    idle.notify_all();
}

// On the writer's thread only.
void SessionLog::Shared::open(Session &s)
{
    auto file = std::make_unique<QFile>();
    FileKind kind = FileKind::Regular;
    QString why;
    const bool ok = openForWriting(*file, s.path, s.append, &kind, &why);
    if (ok) {
        s.kind = kind;
        s.identity = identityOf(*file);
    }
    const uint64_t before
        = ok && s.append && kind == FileKind::Regular ? uint64_t(std::max<qint64>(file->size(), 0)) : 0;
    if (ok)
        s.file = std::move(file);
    {
        std::lock_guard<std::mutex> lock(mutex);
        s.before = before;
        if (ok) {
            s.opened = true;
            idle.notify_all();
            return;
        }
    }
    fail(s, openWords(s.path, why), true);
}

// On the writer's thread only.
void SessionLog::Shared::write(Session &s, const std::string &bytes)
{
    if (bytes.empty())
        return;
    // Nothing goes into a file the path no longer names.
    const QString gone = notThere(s.path, s.identity);
    if (!gone.isEmpty()) {
        stopped(s, gone);
        return;
    }
    if (!s.file) {
        // Closed while the port was away: the same file again, if it is still there.
        auto f = std::make_unique<QFile>();
        FileKind kind = FileKind::Regular;
        QString why;
        if (!openForWriting(*f, s.path, true, &kind, &why)) {
            stopped(s, why);
            return;
        }
        if (s.identity.known && identityOf(*f) != s.identity) {
            stopped(s, notThere(s.path, s.identity));
            return;
        }
        s.file = std::move(f);
    }
    uint64_t done = 0;
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        currentBytes = bytes.size();
    }
    const bool ok = writeAll(*s.file, bytes.data(), qint64(bytes.size()), done, err);
    const int qtErr = s.file->error();
    {
        std::lock_guard<std::mutex> lock(mutex);
        s.written += done;
        currentBytes = bytes.size() - size_t(done);
    }
    if (!ok && err == EPIPE && s.kind == FileKind::Fifo)
        stopped(s, QStringLiteral("niemand liest die FIFO mehr (das lesende Programm hat sie geschlossen)"));
    else if (!ok)
        stopped(s, fileErrorWords(err, qtErr));
    else if (const QString after = notThere(s.path, s.identity); !after.isEmpty())
        // The bytes went into a file nobody finds under its name any more.
        stopped(s, after);
}

bool SessionLog::drain(std::chrono::milliseconds limit)
{
    Shared &sh = *shared_;
    std::unique_lock<std::mutex> lock(sh.mutex);
    return sh.idle.wait_for(lock, limit, [&sh] { return sh.jobs.empty() && !sh.busy; });
}

uint64_t SessionLog::size() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return last_ ? last_->before + last_->written : 0;
}

uint64_t SessionLog::written() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return last_ ? last_->written : 0;
}

QString SessionLog::failure() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return last_ ? last_->why : QString();
}

} // namespace kivo
