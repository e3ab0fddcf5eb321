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
    progress_->setCancelButtonText(kivo::cancelWord());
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
        run_.cancel();
        step();
    });
}

UploadSender::~UploadSender()
{
    if (progress_)
        progress_->deleteLater();
    relaxSleeps(sleepsBefore_);
}

void UploadSender::start()
{
    sleepsBefore_ = sharpenSleeps(); // the sleeps before each character end on time
    clock_.start();
    progress_->show();
    showProgress(true);
    step();
}

void UploadSender::received(const uint8_t *p, size_t n)
{
    run_.received(p, n, now());
}

void UploadSender::step()
{
    if (over_)
        return;
    if (inStep_) {
        timer_.start(0);
        return;
    }
    inStep_ = true;
    link_.take();
    const double sliceEnd = now() + kSliceMs;
    for (;;) {
        if (!run_.finished() && link_.state() != KIVOCOM_OPEN)
            run_.stop(QStringLiteral("Zeile %1: der Port ist nicht mehr offen (%2). Gesendet waren %3 von %4.")
                          .arg(run_.lineReached())
                          .arg(link_.reason())
                          .arg(run_.bytesSent())
                          .arg(countedBytesText(run_.byteCount()))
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
    if (!progress_ || (!force && t - shownAt_ < kShowEveryMs))
        return;
    shownAt_ = t;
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
    const double stalled = run_.stalledMs(t);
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
        auto *box = new QMessageBox(QMessageBox::Warning, kivo::uploadTitle(),
            QStringLiteral("Der Port ist nicht geöffnet: erst „Open“, dann senden. Es wurde nichts gesendet."),
            QMessageBox::Ok, window_);
        box->setObjectName(QStringLiteral("uploadRefused"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    sender_ = new UploadSender(dialog_->plan(), last_.settings(), link_, window_);
    connect(sender_, &UploadSender::finished, this, [this](const QString &message, bool ok) {
        const bool sure = ok && !sender_->run().checkedNothing();
        const bool started = sender_->run().startedLine().line != 0;
        sender_->deleteLater();
        sender_ = nullptr;
        auto *box = new QMessageBox(sure ? QMessageBox::Information : QMessageBox::Warning, kivo::uploadTitle(),
            message, QMessageBox::Ok, window_);
        box->setObjectName(QStringLiteral("uploadResult"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (started) {
            // One CR ends the line in the board, so the next upload starts on a fresh one.
            QPushButton *end = box->addButton(QStringLiteral("Zeile &abschließen"), QMessageBox::ActionRole);
            end->setObjectName(QStringLiteral("finishLine"));
            end->setAccessibleName(QStringLiteral("Zeile abschließen"));
            end->setToolTip(QStringLiteral("Sendet ein CR (13), sonst nichts."));
            connect(end, &QPushButton::clicked, this, [this] {
                if (link_.state() == KIVOCOM_OPEN)
                    link_.send(13);
            });
        }
        box->open();
        emit uploadFinished(message, ok);
    });
    sender_->start();
}

} // namespace kivo
