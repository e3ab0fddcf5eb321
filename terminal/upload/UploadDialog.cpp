/*
 * Lets the user choose a file and how it is sent, reads it on a pool thread, shows what it holds
 * and closes with a finished plan. A change of the path or of the raw box restarts a short timer
 * that calls read(); the result lands in a shared Reading, which collect() polls for on the
 * dialog's thread. The send button goes the same way with thenSend set, so the file is read afresh
 * and its plan kept before accept(). A refusal is shown in a message box and leaves the dialog
 * open.
 */
#include "upload/UploadDialog.h"

#include "files/FileDialog.h"
#include "text/Codepage.h"
#include "text/DialogWords.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace kivo {

namespace {

// The file reads' own threads: Qt's painting waits for the global pool's,
// so a slow disk must never hold one of those. Never destroyed, so that
// quitting never waits for a read.
QThreadPool &readers()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        // Two, so that one read held up by a slow disk leaves a thread for the path chosen next.
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

} // namespace

upload::Settings UploadChoice::settings() const
{
    upload::Settings s;
    s.charGapMs = charGapMs;
    s.lineGapMs = lineGapMs;
    // The reasons lineBytes() returns are dropped here. A refused text leaves its bytes empty,
    // which means not waiting or not checking, so both texts must have passed promptRefused()
    // before.
    lineBytes(prompt, s.prompt);
    lineBytes(refusal, s.refusal);
    s.checkEcho = checkEcho;
    s.echoEach = echoEach;
    s.raw = raw;
    return s;
}

QString promptRefused(const QString &prompt, const QString &refusal)
{
    std::string bytes;
    if (const QString why = lineBytes(prompt, bytes); !why.isEmpty())
        return QStringLiteral("„Nach jeder Zeile warten auf“: %1").arg(why);
    if (const QString why = lineBytes(refusal, bytes); !why.isEmpty())
        return QStringLiteral("„Fehler, wenn die Antwort enthält“: %1").arg(why);
    return {};
}

// Each early return carries its reason in p.error, and the checks run from the plainest cause to
// the rarest, so that a folder is called a folder and not just an unusual file.
upload::Plan readAndPlan(const QString &path, bool raw)
{
    upload::Plan p;
    const QString name = QStringLiteral("„%1“").arg(path);
    const QFileInfo info(path);
    if (path.isEmpty()) {
        p.error = "Es ist keine Datei gewählt.";
        return p;
    }
    if (!info.exists()) {
        p.error = QStringLiteral("Die Datei %1 gibt es nicht.").arg(name).toStdString();
        return p;
    }
    if (info.isDir()) {
        p.error = QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(name).toStdString();
        return p;
    }
    // A FIFO or a device would hold the read until someone writes, and has
    // no size to plan the lines by.
    if (!info.isFile()) {
        p.error = QStringLiteral("%1 ist keine gewöhnliche Datei (eine FIFO, ein Gerät oder ein Socket); gesendet "
                                 "werden nur gewöhnliche Dateien.")
                      .arg(name)
                      .toStdString();
        return p;
    }
    // A file too large is refused whole, unread; never a part of it sent.
    if (info.size() > qint64(upload::kMaxFileBytes)) {
        // Set although nothing was read, so that showFile() can describe the file ahead of the
        // reason.
        p.info.size = size_t(info.size());
        p.error = upload::tooLarge();
        return p;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        p.error = QStringLiteral("Die Datei %1 lässt sich nicht lesen: %2").arg(name, f.errorString()).toStdString();
        return p;
    }
    // One byte more than allowed tells a file that is too large, whatever
    // its size claims (a pipe, a growing file).
    const QByteArray data = f.read(qint64(upload::kMaxFileBytes) + 1);
    // read() can return part of the data and still have failed; without this test a file cut short
    // would be planned as if it were whole.
    if (f.error() != QFileDevice::NoError) {
        p.error = QStringLiteral("Die Datei %1 lässt sich nicht lesen: %2").arg(name, f.errorString()).toStdString();
        return p;
    }
    p = upload::plan(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), raw);
    if (data.size() > qint64(upload::kMaxFileBytes))
        p.info.size = size_t(std::max(info.size(), qint64(data.size()))); // what the file claims, not the bytes read
    return p;
}

// Fills the widgets from start before connecting their signals, so that filling them sets off no
// timer. The read at the end is called directly, and the dialog opens with its file already being
// looked at.
UploadDialog::UploadDialog(const UploadChoice &start, QWidget *parent)
    : QDialog(parent), file(new QLineEdit(start.path, this)),
      browse(new QPushButton(QStringLiteral("D&urchsuchen…"), this)), charGap(new QSpinBox(this)),
      lineGap(new QSpinBox(this)), prompt(new QLineEdit(start.prompt, this)),
      refusal(new QLineEdit(start.refusal, this)), echo(new QCheckBox(QStringLiteral("&Echo prüfen"), this)),
      echoEach(new QCheckBox(QStringLiteral("Auf das Echo jedes Zeichens &warten"), this)),
      raw(new QCheckBox(QStringLiteral("&Bytes unverändert senden"), this)), about(new QLabel(this))
{
    setWindowTitle(kivo::uploadTitle());
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("uploadDialog"));

    file->setAccessibleName(QStringLiteral("Datei"));
    browse->setAccessibleName(QStringLiteral("Durchsuchen…"));
    // The range has to come before the value: a spin box starts with 0 to 99 and would cut a gap
    // of 200 ms down to 99.
    charGap->setRange(0, 1000);
    charGap->setValue(start.charGapMs);
    charGap->setAccessibleName(QStringLiteral("Zeichenabstand (ms)"));
    lineGap->setRange(0, 10000);
    lineGap->setValue(start.lineGapMs);
    lineGap->setAccessibleName(QStringLiteral("Zeilenabstand (ms)"));
    prompt->setAccessibleName(QStringLiteral("Nach jeder Zeile warten auf"));
    prompt->setToolTip(QStringLiteral("Leer: nicht warten"));
    refusal->setAccessibleName(QStringLiteral("Fehler, wenn die Antwort enthält"));
    refusal->setToolTip(QStringLiteral("Was die Karte nach einer Zeile sendet, ist ihre Antwort. Enthält sie diesen "
                                       "Text, endet das Senden vor der nächsten Zeile. Leer: Antworten nicht prüfen"));
    echo->setChecked(start.checkEcho);
    echo->setAccessibleName(QStringLiteral("Echo prüfen"));
    echo->setToolTip(QStringLiteral("Das Echo jeder Zeile muss bis zu ihrem Zeilenende gleich sein; was danach "
                                    "kommt, ist die Antwort der Karte."));
    echoEach->setChecked(start.echoEach);
    echoEach->setAccessibleName(QStringLiteral("Auf das Echo jedes Zeichens warten"));
    echoEach->setToolTip(QStringLiteral("Jedes Zeichen geht erst, wenn das vorige zurückkam; die Abstände kommen "
                                        "dazu. Aus für eine Karte, die kein Echo sendet."));
    raw->setChecked(start.raw);
    raw->setAccessibleName(QStringLiteral("Bytes unverändert senden"));
    about->setWordWrap(true);
    about->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    auto *form = new QFormLayout;
    auto *fileLabel = new QLabel(QStringLiteral("&Datei"), this);
    fileLabel->setBuddy(file);
    form->addRow(fileLabel, fileRow);
    form->addRow(QStringLiteral("&Zeichenabstand (ms)"), charGap);
    form->addRow(QStringLiteral("Zei&lenabstand (ms)"), lineGap);
    form->addRow(QStringLiteral("&Nach jeder Zeile warten auf"), prompt);
    form->addRow(QStringLiteral("&Fehler, wenn die Antwort enthält"), refusal);
    form->addRow(QString(), echo);
    form->addRow(QString(), echoEach);
    form->addRow(QString(), raw);

    auto *buttons = new QDialogButtonBox(this);
    send = buttons->addButton(QStringLiteral("&Senden"), QDialogButtonBox::AcceptRole);
    cancel = buttons->addButton(kivo::cancelWord(), QDialogButtonBox::RejectRole);
    send->setAccessibleName(QStringLiteral("Senden"));
    cancel->setAccessibleName(kivo::cancelWord());
    send->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &UploadDialog::trySend);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addWidget(about);
    all->addWidget(buttons);

    // Repeats until collect() stops it, whereas the typing timer fires once after the last change.
    collect_.setInterval(kCollectMs);
    connect(&collect_, &QTimer::timeout, this, &UploadDialog::collect);
    typing_.setSingleShot(true);
    typing_.setInterval(kTypingPauseMs);
    connect(&typing_, &QTimer::timeout, this, [this] { read(false); });
    connect(file, &QLineEdit::textChanged, this, &UploadDialog::fileChanged);
    connect(raw, &QCheckBox::toggled, this, &UploadDialog::fileChanged);
    connect(browse, &QPushButton::clicked, this, [this] {
        FileAsk ask;
        ask.title = kivo::uploadTitle();
        ask.filters = QStringLiteral("HEX- und S-Record-Dateien (*.hex *.ihx *.ihex *.srec *.s19 *.s28 *.s37 *.mot);;"
                                     "Alle Dateien (*)");
        ask.objectName = QStringLiteral("uploadFileDialog");
        ask.folderKey = QStringLiteral("upload");
        ask.near = file->text();
        // An empty path leaves the field as it is. A new one goes through textChanged, so its read
        // waits for the timer as a typed one does.
        const QString path = askFile(this, ask);
        if (!path.isEmpty())
            file->setText(path);
    });
    read(false);
    resize(qMax(sizeHint().width(), 460), sizeHint().height());
}

UploadChoice UploadDialog::choice() const
{
    UploadChoice c;
    c.path = file->text();
    c.charGapMs = charGap->value();
    c.lineGapMs = lineGap->value();
    c.prompt = prompt->text();
    c.refusal = refusal->text();
    c.checkEcho = echo->isChecked();
    c.echoEach = echoEach->isChecked();
    c.raw = raw->isChecked();
    return c;
}

// Starting a running timer begins its interval anew, so a name typed without long pauses costs one
// read, not one per character. Until then a read already under way may still show its result.
void UploadDialog::fileChanged()
{
    typing_.start();
}

// What a read on the pool hands back. The dialog looks for it on its own
// thread and only for the latest read; an older one's is dropped with it.
struct UploadDialog::Reading {
    // Guards done and plan, which the pool's thread writes and collect() takes.
    std::mutex mutex;
    bool done = false;
    upload::Plan plan;
    bool thenSend = false; // set and read on the dialog's thread only
};

// Starts a read of the current path and returns at once; collect() picks up the result. With
// thenSend the dialog closes once the plan is there without an error, otherwise the file is only
// described.
void UploadDialog::read(bool thenSend)
{
    typing_.stop();
    const QString path = file->text();
    const bool asIs = raw->isChecked();
    // The raw box is part of the key because it changes the plan: the same path ends in "\n0" or
    // "\n1" and is read again when the box is switched.
    const QString key = path + QChar(u'\n') + QChar(asIs ? u'1' : u'0');
    if (path.isEmpty()) {
        // Drops a read still under way, whose result would otherwise replace the text set below;
        // collect() finds nothing left and stops its timer.
        reading_.reset();
        shownKey_ = key;
        about->setText(QStringLiteral("Keine Datei gewählt."));
        if (thenSend)
            refuse(QStringLiteral("Es ist keine Datei gewählt."));
        return;
    }
    // Sending skips this test, so that what is sent comes from the file as it is now and not as it
    // was when described.
    if (!thenSend && key == shownKey_)
        return; // shown already: one read per path
    shownKey_ = key;
    ++reads_;
    about->setText(QStringLiteral("Die Datei wird gelesen…"));
    auto r = std::make_shared<Reading>();
    r->thenSend = thenSend;
    reading_ = r;
    // The lambda holds copies and its own share of the Reading, but no pointer to the dialog,
    // which may be gone before a slow read returns.
    readers().start([r, path, asIs, reader = reader_] {
        // Done before the lock is taken; under it, collect() would wait for the disk and the
        // window would stand still.
        upload::Plan p = reader(path, asIs);
        const std::lock_guard<std::mutex> lock(r->mutex);
        r->plan = std::move(p);
        r->done = true;
    });
    collect_.start();
}

// Called by the timer on the dialog's thread. It holds the lock just long enough to move the plan
// out, and while the read is not done it leaves the timer running to look again.
void UploadDialog::collect()
{
    if (!reading_) {
        collect_.stop();
        return;
    }
    upload::Plan p;
    {
        const std::lock_guard<std::mutex> lock(reading_->mutex);
        if (!reading_->done)
            return;
        p = std::move(reading_->plan);
    }
    // Copied first, since reset() may free the Reading.
    const bool thenSend = reading_->thenSend;
    reading_.reset();
    collect_.stop();
    showFile(p);
    if (!thenSend)
        return;
    if (!p.error.empty()) {
        refuse(QString::fromStdString(p.error));
        return;
    }
    // Has to be in place before accept(), whose signals may lead straight to someone taking the
    // plan.
    plan_ = std::move(p);
    accept();
}

// What the file holds, before anything is sent.
void UploadDialog::showFile(const upload::Plan &p)
{
    QString text = QString::fromStdString(upload::describe(p.info));
    // With a size of 0 there is nothing to describe, so the reason stands alone; a file that is
    // too large gets its description first and the reason on the next row.
    if (!p.error.empty())
        text = p.info.size > 0 ? text + QStringLiteral(".\n") + QString::fromStdString(p.error)
                               : QString::fromStdString(p.error);
    about->setText(text);
}

// Checks the texts first, because settings() would turn a refused one into empty bytes without a
// word. The dialog stays open here; collect() closes it when the read has succeeded.
void UploadDialog::trySend()
{
    if (const QString why = promptRefused(prompt->text(), refusal->text()); !why.isEmpty()) {
        refuse(why);
        return;
    }
    read(true);
}

// The caller still has to show the box. Closing it deletes it, so no pointer to it may be used
// after that.
QMessageBox *uploadMessage(QMessageBox::Icon icon, const QString &text, const QString &name, QWidget *parent)
{
    auto *box = new QMessageBox(icon, kivo::uploadTitle(), text, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void UploadDialog::refuse(const QString &why)
{
    QMessageBox *box = uploadMessage(QMessageBox::Warning, why + QStringLiteral("\nEs wurde nichts gesendet."),
        QStringLiteral("uploadRefused"), this);
    // open() returns at once, unlike exec(), so read() and collect() finish while the message is
    // still showing.
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace kivo
