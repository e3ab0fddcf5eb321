#include "sessionlog/SessionLog.h"

#include "files/FileWords.h"
#include "text/ByteWords.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

namespace kivo {

struct SessionLog::Session {
    QString path;
    std::unique_ptr<QFile> file; // the writer's; closed while the port is lost
    uint64_t before = 0; // what the file held at the start
    uint64_t written = 0; // under the mutex, as the rest below
    bool failed = false;
    QString why;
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

} // namespace

SessionLog::SessionLog() : writer_([this] { run(); })
{
}

SessionLog::~SessionLog()
{
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void SessionLog::onFailure(std::function<void()> f)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notify_ = std::move(f);
}

bool SessionLog::start(const QString &path, const Options &options, QString *why)
{
    stop();
    auto file = std::make_unique<QFile>(path);
    errno = 0;
    // A device or a pipe takes no seek to its end, nor has one to cut.
    const bool regular = !QFileInfo::exists(path) || QFileInfo(path).isFile();
    QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (regular)
        how |= options.append ? QIODevice::Append : QIODevice::Truncate;
    if (!file->open(how)) {
        const int err = errno;
        if (why)
            *why = QStringLiteral("Mitschnitt %1 lässt sich nicht öffnen: %2")
                       .arg(path, fileErrorWords(err, file->error()));
        return false;
    }
    auto s = std::make_shared<Session>();
    s->path = path;
    s->before = options.append && regular ? uint64_t(std::max<qint64>(file->size(), 0)) : 0;
    s->file = std::move(file);
    options_ = options;
    if (!options_.stamps)
        options_.sent = false;
    path_ = path;
    text_ = LogText();
    pending_.clear();
    rx_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = s;
    last_ = s;
    return true;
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_->failed) {
        session_ = nullptr;
        pending_.clear();
        rx_.clear();
    }
}

void SessionLog::handOver(bool closeFile)
{
    bool tooFar = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_->failed) {
            pending_.clear();
            return;
        }
        if (queued_ + pending_.size() > options_.bound) {
            tooFar = true;
        } else {
            queued_ += pending_.size();
            jobs_.push_back(Job { session_, std::move(pending_), closeFile });
        }
    }
    pending_.clear();
    rx_.clear();
    if (tooFar) {
        fail(*session_,
            QStringLiteral("der Datenträger kommt nicht nach (mehr als %1 warten aufs Schreiben)")
                .arg(countedBytesText(options_.bound)));
        session_ = nullptr;
        return;
    }
    wake_.notify_one();
}

void SessionLog::fail(Session &s, const QString &reason)
{
    QString line;
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (s.failed)
            return;
        s.failed = true;
        s.why = QStringLiteral("Mitschnitt %1 angehalten, %2 geschrieben: %3")
                    .arg(s.path, countedBytesText(s.written), reason);
        line = s.why;
        notify = notify_;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (notify)
        notify();
}

void SessionLog::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // quit_ with everything written
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        Session &s = *job.session;
        const bool failed = s.failed;
        lock.unlock();
        if (!failed)
            write(s, job.bytes);
        lock.lock();
        const bool done = job.closeFile || s.failed;
        lock.unlock();
        if (done)
            s.file.reset(); // unbuffered: nothing is left to flush
        lock.lock();
        queued_ -= job.bytes.size();
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

// On the writer's thread only.
void SessionLog::write(Session &s, const std::string &bytes)
{
    if (bytes.empty())
        return;
    if (!s.file) {
        // Closed while the port was away: the same file again, if it is still there.
        if (!QFileInfo::exists(s.path)) {
            fail(s, removedWords());
            return;
        }
        auto f = std::make_unique<QFile>(s.path);
        errno = 0;
        const bool regular = QFileInfo(s.path).isFile();
        if (!f->open(
                QIODevice::WriteOnly | QIODevice::Unbuffered | (regular ? QIODevice::Append : QIODevice::NotOpen))) {
            fail(s, fileErrorWords(errno, f->error()));
            return;
        }
        s.file = std::move(f);
    }
    uint64_t done = 0;
    int err = 0;
    const bool ok = writeAll(*s.file, bytes.data(), qint64(bytes.size()), done, err);
    const int qtErr = s.file->error();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.written += done;
    }
    if (!ok)
        fail(s, fileErrorWords(err, qtErr));
    else if (!QFileInfo::exists(s.path))
        // The bytes went into a file nobody can find any more.
        fail(s, removedWords());
}

bool SessionLog::drain(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

uint64_t SessionLog::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ ? last_->before + last_->written : 0;
}

uint64_t SessionLog::written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ ? last_->written : 0;
}

QString SessionLog::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ ? last_->why : QString();
}

} // namespace kivo
