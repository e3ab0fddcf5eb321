#include "upload/UploadSender.h"

#include "KIVOCOMdec.h"
#include "link/PortLink.h"
#include "platform/Platform.h"
#include "text/ByteWords.h"
#include "text/Codepage.h"
#include "text/DialogWords.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

namespace kivo {

namespace {

constexpr int kRetryMs = 10; // between tries of a byte the line did not take
constexpr double kSliceMs = 15; // sending without pauses yields to the window this often
constexpr int kListenMs = 1; // how often a wait for the board looks at the line
constexpr double kShowEveryMs = 100;
// With the library's thread sending, the window looks this seldom: each look paints.
constexpr double kShowPacedEveryMs = 1000;

QString duration(double ms)
{
    const qint64 s = std::llround(ms / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

// The answer's first line that holds anything, as the progress shows it.
QString lastAnswerText(const std::string &answer)
{
    const QStringList lines = decodeCp1252(answer.data(), answer.size())
                                  .split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return QString();
    return lines.front().left(int(upload::kAnswerShown));
}

} // namespace

UploadSender::UploadSender(upload::Plan plan, const upload::Settings &settings, PortLink &link, QWidget *window)
    : QObject(window), run_(std::move(plan), settings), link_(link)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &UploadSender::step);
    progress_ = new QProgressDialog(window);
    progress_->setObjectName(QStringLiteral("uploadProgress"));
    progress_->setWindowTitle(kivo::uploadTitle());
    progress_->setWindowModality(Qt::WindowModal);
    // Typing on while it runs must not cancel: the button is never the
    // dialog's default and the focus starts on the dialog itself. Escape
    // cancels, Tab reaches the button. The dialog's own button is kept: a
    // button set anew would leave Qt's first Escape shortcut behind beside
    // the new one, and Escape would do nothing.
    progress_->setCancelButtonText(kivo::cancelWord());
    if (auto *cancel = progress_->findChild<QPushButton *>()) {
        cancel->setObjectName(QStringLiteral("uploadCancel"));
        cancel->setAutoDefault(false);
    }
    progress_->setFocusPolicy(Qt::StrongFocus);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    // The bar of our own: the dialog's setValue() runs the event loop when
    // the dialog is modal, in the middle of a pause.
    bar_ = new QProgressBar(progress_);
    progress_->setBar(bar_);
    progress_->setRange(0, int(std::max<size_t>(run_.byteCount(), 1)));
    progress_->setMinimumWidth(420);
    connect(progress_, &QProgressDialog::canceled, this, [this] {
        stopPacer(); // what left counts in the words
        run_.cancel();
        step();
    });
}

UploadSender::~UploadSender()
{
    stopPacer();
    if (progress_)
        progress_->deleteLater();
    relaxSleeps(sleepsBefore_);
}

void UploadSender::start()
{
    clock_.start();
    if (!run_.settings().echoEach)
        startPaced();
    if (!paced_)
        sleepsBefore_ = sharpenSleeps(); // the sleeps before each character end on time
    progress_->show();
    progress_->setFocus(Qt::OtherFocusReason);
    showProgress(true);
    step();
}

void UploadSender::received(const uint8_t *p, size_t n)
{
    if (paced_)
        heard_.insert(heard_.end(), p, p + n);
    else
        run_.received(p, n, now());
}

void UploadSender::startPaced()
{
    const upload::Plan &plan = run_.plan();
    if (plan.lines.empty() || link_.state() != KIVOCOM_OPEN)
        return;
    std::vector<uint32_t> ends;
    std::vector<uint8_t> gates;
    for (const std::vector<uint8_t> &l : plan.lines) {
        flat_.insert(flat_.end(), l.begin(), l.end());
        ends.push_back(uint32_t(flat_.size()));
        // As the run has it: a line end holds the next line.
        gates.push_back(run_.settings().raw ? l.back() == 10 : l.back() == 13);
    }
    const upload::Settings &s = run_.settings();
    kivocom_pace p {};
    p.what = KIVOCOM_PACE_START;
    p.bytes = flat_.data();
    p.count = uint32_t(flat_.size());
    p.lineEnds = ends.data();
    p.lineGates = gates.data();
    p.lines = uint32_t(ends.size());
    p.charGapMs = s.charGapMs;
    p.lineGapMs = s.lineGapMs;
    p.prompt = reinterpret_cast<const uint8_t *>(s.prompt.data());
    p.promptLength = uint32_t(s.prompt.size());
    p.refusal = reinterpret_cast<const uint8_t *>(s.refusal.data());
    p.refusalLength = uint32_t(s.refusal.size());
    // The echo of a line is compared here, before the next line may go.
    p.releaseEach = s.checkEcho ? 1 : 0;
    link_.take(); // what came before the start is no answer
    heard_.clear();
    pacedFrom_ = now();
    paced_ = link_.pace(p) == 1;
    if (!paced_)
        flat_.clear();
}

void UploadSender::follow()
{
    // What left is looked at before the take: every byte read before one
    // of them left is then among what the take brings.
    constexpr uint32_t kRoom = 4096;
    at_.clear();
    before_.clear();
    kivocom_pace p {};
    bool looked = false;
    do {
        const size_t had = at_.size();
        at_.resize(had + kRoom);
        before_.resize(had + kRoom);
        p = kivocom_pace {};
        p.what = KIVOCOM_PACE_LOOK;
        p.room = kRoom;
        p.leftAt = at_.data() + had;
        p.readBefore = before_.data() + had;
        looked = link_.pace(p) == 1;
        if (!looked)
            p.handed = 0;
        at_.resize(had + p.handed);
        before_.resize(had + p.handed);
        paceWaiting_ = p.waiting;
    } while (p.handed == kRoom);
    for (size_t k = 0; k < at_.size() && followed_ < flat_.size(); ++k) {
        // What arrived before this byte left is heard first, by the session
        // log too: taken from the library only up to this byte.
        const uint64_t had = heardAt_ + heard_.size();
        if (before_[k] > had)
            link_.takeUpTo(size_t(before_[k] - had));
        const uint64_t due = std::min<uint64_t>(before_[k] > heardAt_ ? before_[k] - heardAt_ : 0, heard_.size());
        if (due > 0) {
            run_.received(heard_.data(), size_t(due), now());
            heard_.erase(heard_.begin(), heard_.begin() + std::ptrdiff_t(due));
            heardAt_ += due;
        }
        run_.sent(pacedFrom_ + double(at_[k]) / 1e6);
        link_.left(flat_[followed_++]);
    }
    link_.take(); // the rest
    if (p.stalledNs > 0)
        run_.notTaken(now() - double(p.stalledNs) / 1e6);
    // What came up to the look is heard now; a byte read after the next
    // byte to hand over began its write may be that byte's echo, and waits
    // for the look that hands the byte over.
    const uint64_t due
        = !looked ? heard_.size() : std::min<uint64_t>(p.readNow > heardAt_ ? p.readNow - heardAt_ : 0, heard_.size());
    if (due > 0) {
        run_.received(heard_.data(), size_t(due), now());
        heard_.erase(heard_.begin(), heard_.begin() + std::ptrdiff_t(due));
        heardAt_ += due;
    }
}

void UploadSender::stopPacer()
{
    if (!paced_)
        return;
    kivocom_pace p {};
    p.what = KIVOCOM_PACE_STOP;
    link_.pace(p);
    follow();
    paced_ = false;
    // Nothing more will leave: whatever came is heard.
    if (!heard_.empty()) {
        run_.received(heard_.data(), heard_.size(), now());
        heardAt_ += heard_.size();
        heard_.clear();
    }
}

void UploadSender::pacedStep()
{
    constexpr int kFollowMs = 250; // the window's look at the thread: the progress, the checks, a stall
    constexpr int kCheckMs = 2; // while the thread waits, or soon will, for a line's check
    follow();
    if (!run_.finished() && link_.state() != KIVOCOM_OPEN) {
        stopPacer();
        run_.stop(QStringLiteral("Zeile %1: der Port ist nicht mehr offen (%2). %3.")
                      .arg(run_.lineReached())
                      .arg(link_.reason(), QString::fromStdString(run_.sentWords()))
                      .toStdString());
    }
    const upload::Run::Next n = run_.next(now());
    if (n.step == upload::Run::Step::Failed) {
        stopPacer();
        finish();
        return;
    }
    if (n.step == upload::Run::Step::Done) {
        stopPacer();
        finish();
        return;
    }
    // The run has checked the last line, its pause is over and it would
    // send the next one's first byte: the thread may go on. With the echo
    // compared here, also before the thread got there. Not sooner: an
    // answer in the pause may still refuse the line.
    const size_t line = run_.lineIndex();
    const bool asked = paceWaiting_ == KIVOCOM_PACE_CALLER || run_.settings().checkEcho;
    if (asked && run_.position() == 0 && line > 0 && released_ < line && n.step == upload::Run::Step::Send) {
        kivocom_pace p {};
        p.what = KIVOCOM_PACE_RELEASE;
        p.line = uint32_t(line - 1);
        link_.pace(p);
        released_ = uint32_t(line);
    }
    showProgress(false);
    const bool checking = paceWaiting_ == KIVOCOM_PACE_CALLER || (run_.settings().checkEcho && n.onInput);
    timer_.start(checking ? kCheckMs : kFollowMs);
}

void UploadSender::step()
{
    if (over_)
        return;
    if (inStep_) {
        timer_.start(0);
        return;
    }
    if (paced_) {
        inStep_ = true;
        pacedStep();
        inStep_ = false;
        return;
    }
    inStep_ = true;
    link_.take();
    const double sliceEnd = now() + kSliceMs;
    for (;;) {
        if (!run_.finished() && link_.state() != KIVOCOM_OPEN)
            run_.stop(QStringLiteral("Zeile %1: der Port ist nicht mehr offen (%2). %3.")
                          .arg(run_.lineReached())
                          .arg(link_.reason(), QString::fromStdString(run_.sentWords()))
                          .toStdString());
        const upload::Run::Next n = run_.next(now());
        if (n.step == upload::Run::Step::Send) {
            const int32_t taken = link_.sendTaken(n.byte);
            if (taken == KIVOCOM_NOT_TAKEN) {
                // Tried again a little later, after the window had its turn,
                // until the run gives up: a device that went away refuses at
                // once, and the watch needs a tick to say so.
                run_.notTaken(now());
                showProgress(true);
                timer_.start(kRetryMs);
                break;
            }
            if (taken == KIVOCOM_TO_SERVER)
                run_.toServer();
            run_.sent(now());
            if (now() < sliceEnd)
                continue;
            timer_.start(0);
            break;
        }
        if (n.step == upload::Run::Step::Wait) {
            const double left = n.until - now();
            if (n.onInput) {
                timer_.start(std::clamp(int(left), 0, kListenMs));
                break;
            }
            // The last stretch is slept, the rest left to the timer.
            if (left < 2) {
                std::this_thread::sleep_until(
                    std::chrono::steady_clock::now() + std::chrono::nanoseconds(qint64((n.until - now()) * 1e6)));
                continue;
            }
            timer_.start(int(left) - 1);
            break;
        }
        inStep_ = false;
        finish();
        return;
    }
    showProgress(false);
    inStep_ = false;
}

void UploadSender::showProgress(bool force)
{
    const double t = now();
    // A line that begins or ends taking nothing is said at once.
    const double stalled = run_.stalledMs(t);
    if (!progress_
        || (!force && (stalled > 0) == shownStalled_ && t - shownAt_ < (paced_ ? kShowPacedEveryMs : kShowEveryMs)))
        return;
    shownAt_ = t;
    shownStalled_ = stalled > 0;
    const double elapsed = run_.elapsedMs(t);
    const double rate = elapsed > 0 ? double(run_.bytesSent()) * 1000 / elapsed : 0;
    QString text = QStringLiteral("Zeile %1 von %2, Byte %3 von %4")
                       .arg(run_.lineReached())
                       .arg(run_.lineCount())
                       .arg(run_.bytesSent())
                       .arg(run_.byteCount());
    if (rate > 0) {
        const double left = double(run_.byteCount() - run_.bytesSent()) * 1000 / rate;
        text += QStringLiteral("\n%1 Bytes/s, noch etwa %2").arg(QLocale().toString(rate, 'f', 0), duration(left));
    }
    if (stalled > 0)
        text += QStringLiteral("\nDie Leitung nimmt nichts an, seit %1 s. Nach 10 s bricht das Senden ab.")
                    .arg(QLocale().toString(stalled / 1000, 'f', 1));
    const QString answer = lastAnswerText(run_.lastAnswer());
    if (!answer.isEmpty())
        text += QStringLiteral("\nLetzte Antwort: „%1“").arg(answer);
    progress_->setLabelText(text);
    bar_->setValue(int(run_.bytesSent()));
}

void UploadSender::finish()
{
    over_ = true;
    timer_.stop();
    relaxSleeps(sleepsBefore_);
    sleepsBefore_ = -1;
    if (progress_)
        progress_->hide();
    emit finished(QString::fromStdString(run_.message()), !run_.failed());
}

UploadStarter::UploadStarter(QPlainTextEdit *memo, PortLink &link, QWidget *window)
    : QObject(window), window_(window), memo_(memo), link_(link)
{
    link.addListener(this);
    memo->installEventFilter(this);
    memo->viewport()->installEventFilter(this);
    dropTimer_.setSingleShot(true);
    dropTimer_.setInterval(0);
    connect(&dropTimer_, &QTimer::timeout, this, [this] { openDialog(dropped_); });
    memo->setAcceptDrops(true);
}

bool UploadStarter::received(const uint8_t *p, size_t n)
{
    if (sender_)
        sender_->received(p, n);
    return true;
}

bool UploadStarter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ContextMenu: {
        // Qt's own items, then ours below them.
        const auto *e = static_cast<QContextMenuEvent *>(event);
        const QPoint at = watched == memo_ ? memo_->viewport()->mapFrom(memo_, e->pos()) : e->pos();
        QMenu *menu = memo_->createStandardContextMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        QAction *a = menu->addAction(QStringLiteral("Datei &senden…"), this, [this] { openDialog(); });
        a->setObjectName(QStringLiteral("sendFile"));
        a->setEnabled(!busy());
        menu->popup(e->globalPos());
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        if (watched != memo_->viewport())
            return false;
        auto *e = static_cast<QDropEvent *>(event);
        const QMimeData *m = e->mimeData();
        // Only a single local file is ours; text dropped stays the view's.
        if (!m->hasUrls() || m->urls().size() != 1 || !m->urls().front().isLocalFile())
            return false;
        e->acceptProposedAction();
        if (event->type() == QEvent::Drop && !busy()) {
            dropped_ = m->urls().front().toLocalFile();
            dropTimer_.start(); // after the drop is over
        }
        return true;
    }
    default:
        return false;
    }
}

void UploadStarter::openDialog(const QString &path)
{
    if (busy() || dialog_)
        return;
    UploadChoice start = last_;
    if (!path.isEmpty())
        start.path = path;
    dialog_ = new UploadDialog(start, window_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QDialog::finished, this, [this](int result) {
        last_ = dialog_->choice();
        if (result == QDialog::Accepted)
            startUpload();
    });
    dialog_->open();
}

void UploadStarter::startUpload()
{
    if (link_.state() != KIVOCOM_OPEN) {
        uploadMessage(QMessageBox::Warning,
            QStringLiteral("Der Port ist nicht geöffnet: erst „Open“, dann senden. Es wurde nichts gesendet."),
            QStringLiteral("uploadRefused"), window_)
            ->open();
        return;
    }
    sender_ = new UploadSender(dialog_->plan(), last_.settings(), link_, window_);
    connect(sender_, &UploadSender::finished, this, [this](const QString &message, bool ok) {
        const bool sure = ok && !sender_->run().checkedNothing();
        const bool started = sender_->run().startedLine().line != 0;
        sender_->deleteLater();
        sender_ = nullptr;
        QMessageBox *box = uploadMessage(
            sure ? QMessageBox::Information : QMessageBox::Warning, message, QStringLiteral("uploadResult"), window_);
        if (started) {
            // One CR ends the line in the board, so the next upload starts on a fresh one.
            QPushButton *end = box->addButton(QStringLiteral("Zeile &abschließen"), QMessageBox::ActionRole);
            end->setObjectName(QStringLiteral("finishLine"));
            end->setAccessibleName(QStringLiteral("Zeile abschließen"));
            end->setToolTip(QStringLiteral("Sendet ein CR (13), sonst nichts."));
            connect(end, &QPushButton::clicked, this, [this] {
                if (link_.state() == KIVOCOM_OPEN && link_.sendTaken(13) != KIVOCOM_NOT_TAKEN)
                    return;
                // A port that is gone, or a line that takes nothing: said, never assumed sent.
                uploadMessage(QMessageBox::Warning,
                    QStringLiteral("Das CR wurde nicht gesendet: %1 Die Karte hält die angefangene Zeile weiter.")
                        .arg(link_.state() == KIVOCOM_OPEN ? QStringLiteral("die Leitung nimmt nichts an.")
                                                           : QStringLiteral("der Port ist nicht offen.")),
                    QStringLiteral("finishLineRefused"), window_)
                    ->open();
            });
        }
        box->open();
        emit uploadFinished(message, ok);
    });
    sender_->start();
}

} // namespace kivo
