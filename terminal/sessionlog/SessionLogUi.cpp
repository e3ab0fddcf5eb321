/*
 * Connects the session log to the window: the link's calls and the window's tick feed it, a menu
 * item starts or stops it, and a tooltip line reports on it. Bytes gather in the log as they come
 * and go to its writer once per tick, after a change of the port's state has been noted. A failed
 * write is noticed on the writer's thread and reaches the window through a queued signal.
 * Starting, stopping, a failure and each tick of a running log end in changed().
 */
#include "sessionlog/SessionLogUi.h"

#include "KIVOCOMdec.h"
#include "files/FileDialog.h"
#include "link/PortLink.h"
#include "text/ByteWords.h"
#include "text/DialogWords.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <cstdio>

LogControl::LogControl(kivo::PortLink &link, QWidget *window) : QObject(window), window_(window)
{
    link.addListener(this);
    // A failed write is seen on the writer's thread; the window hears of it on its own.
    connect(this, &LogControl::writeFailed, this, &LogControl::noteFailure, Qt::QueuedConnection);
    // The callback only emits. It leaves log_ alone, as update() belongs to the window's side,
    // where noteFailure() calls it.
    log_.onFailure([this] { emit writeFailed(); });
}

void LogControl::noteFailure()
{
    // update() makes the log notice the failure and stop, so it comes first: whoever hears
    // changed() finds the log stopped and tipLine() giving the reason.
    log_.update();
    emit changed();
}

void LogControl::addMenuItem(QMenu *menu)
{
    QAction *a = log_.running()
        ? menu->addAction(QStringLiteral("Mitschnitt &beenden"), this, &LogControl::stop)
        : menu->addAction(QStringLiteral("Mi&tschnitt starten…"), this, &LogControl::askAndStart);
    a->setObjectName(QStringLiteral("sessionLog"));
}

void LogControl::askAndStart()
{
    // Both lambdas below capture these by reference, so they work only while askFile() runs, and
    // chosen needs extend to have set the pointers before.
    QCheckBox *stamps = nullptr;
    QCheckBox *sent = nullptr;
    kivo::FileAsk ask;
    ask.title = kivo::logStartTitle();
    ask.filters = QStringLiteral("Mitschnitte (*.log);;Textdateien (*.txt);;Alle Dateien (*)");
    ask.objectName = QStringLiteral("sessionLogDialog");
    ask.folderKey = QStringLiteral("sessionLog");
    ask.save = true;
    ask.suffix = QStringLiteral("log");
    ask.confirmOverwrite = false; // asked below: append or replace
    ask.extend = [&](QFileDialog &dialog) {
        stamps = new QCheckBox(QStringLiteral("Mit &Zeitstempel"));
        sent = new QCheckBox(QStringLiteral("&Gesendetes mitschreiben"));
        stamps->setObjectName(QStringLiteral("stamps"));
        sent->setObjectName(QStringLiteral("sent"));
        stamps->setChecked(stamps_);
        sent->setChecked(sentToo_);
        sent->setEnabled(stamps_); // the raw form holds received bytes only
        connect(stamps, &QCheckBox::toggled, sent, &QWidget::setEnabled);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
            const int row = grid->rowCount();
            grid->addWidget(stamps, row, 0, 1, grid->columnCount());
            grid->addWidget(sent, row + 1, 0, 1, grid->columnCount());
        } else if (dialog.layout()) {
            dialog.layout()->addWidget(stamps);
            dialog.layout()->addWidget(sent);
        }
    };
    ask.chosen = [&](QFileDialog &) {
        stamps_ = stamps->isChecked();
        sentToo_ = sent->isChecked();
    };
    const QString path = kivo::askFile(window_, ask);
    if (path.isEmpty())
        return;

    kivo::SessionLog::Options options;
    options.stamps = stamps_;
    // A disabled box keeps its tick: with stamps off and sent still ticked, sentToo_ is true but
    // the raw form must get false.
    options.sent = stamps_ && sentToo_;
    // A FIFO or a device has nothing to append to or replace.
    if (const QFileInfo info(path); info.exists() && info.isFile()) {
        QMessageBox ask(QMessageBox::Question, kivo::logStartTitle(),
            QStringLiteral("Die Datei %1 gibt es schon. Soll der Mitschnitt angehängt werden oder die Datei ersetzen?")
                .arg(QDir::toNativeSeparators(path)),
            QMessageBox::NoButton, window_);
        ask.setObjectName(QStringLiteral("appendOrReplace"));
        QPushButton *append = ask.addButton(QStringLiteral("&Anhängen"), QMessageBox::AcceptRole);
        QPushButton *replace = ask.addButton(QStringLiteral("&Ersetzen"), QMessageBox::DestructiveRole);
        ask.addButton(kivo::cancelWord(), QMessageBox::RejectRole);
        ask.setDefaultButton(append);
        ask.exec();
        // Tested against the two buttons that go on, so that cancelling or closing the box starts
        // nothing.
        if (ask.clickedButton() != append && ask.clickedButton() != replace)
            return;
        options.append = ask.clickedButton() == append;
    }
    QString why;
    // False covers only what fails within options.openWait; a slower open counts as started, and
    // its failure comes through noteFailure().
    if (!start(path, options, &why)) {
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
        QMessageBox::warning(window_, kivo::logStartTitle(), why);
    }
}

bool LogControl::start(const QString &path, const kivo::SessionLog::Options &options, QString *why)
{
    const bool ok = log_.start(path, options, why);
    emit changed();
    return ok;
}

void LogControl::stop()
{
    log_.stop();
    emit changed();
}

bool LogControl::received(const uint8_t *p, size_t n)
{
    log_.received(p, n);
    return true;
}

void LogControl::tick(int32_t portState)
{
    // Read before log_.tick(), in which the log may find that it has failed; changed() must still
    // go out for that last tick.
    const bool wasRunning = log_.running();
    // A lost one that is open again is back.
    if (portState == KIVOCOM_LOST && portState_ != KIVOCOM_LOST)
        log_.lost();
    else if (portState == KIVOCOM_OPEN && portState_ == KIVOCOM_LOST)
        log_.back();
    // Only changes count: OPEN, LOST, LOST, OPEN gives one lost() and one back(), both before this
    // tick's bytes are handed over.
    portState_ = portState;
    log_.tick();
    if (wasRunning)
        emit changed();
}

QString LogControl::tipLine() const
{
    // Asked first because a log whose file is still being opened is running too.
    if (log_.opening())
        return QStringLiteral("Mitschnitt: %1 wird geöffnet…").arg(QDir::toNativeSeparators(log_.path()));
    if (log_.running())
        return QStringLiteral("Mitschnitt: %1, %2")
            .arg(QDir::toNativeSeparators(log_.path()), kivo::countedBytesText(log_.size()));
    return log_.failure();
}
