#include "upload/UploadDialog.h"

#include "text/Codepage.h"
#include "text/DialogWords.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kivo {

upload::Settings UploadChoice::settings() const
{
    upload::Settings s;
    s.charGapMs = charGapMs;
    s.lineGapMs = lineGapMs;
    s.prompt = cp1252Bytes(prompt);
    s.refusal = cp1252Bytes(refusal);
    s.checkEcho = checkEcho;
    s.echoEach = echoEach;
    s.raw = raw;
    return s;
}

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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        p.error = QStringLiteral("Die Datei %1 lässt sich nicht lesen: %2").arg(name, f.errorString()).toStdString();
        return p;
    }
    // One byte more than allowed tells a file that is too large, whatever
    // its size claims (a pipe, a growing file).
    const QByteArray data = f.read(qint64(upload::kMaxFileBytes) + 1);
    if (f.error() != QFileDevice::NoError) {
        p.error = QStringLiteral("Die Datei %1 lässt sich nicht lesen: %2").arg(name, f.errorString()).toStdString();
        return p;
    }
    p = upload::plan(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), raw);
    return p;
}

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

    connect(file, &QLineEdit::textChanged, this, &UploadDialog::showFile);
    connect(raw, &QCheckBox::toggled, this, &UploadDialog::showFile);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir = file->text().isEmpty() ? QString() : QFileInfo(file->text()).absolutePath();
        const QString path = QFileDialog::getOpenFileName(this, kivo::uploadTitle(), dir,
            QStringLiteral("HEX- und S-Record-Dateien (*.hex *.ihx *.ihex *.srec *.s19 *.s28 *.s37 *.mot);;"
                           "Alle Dateien (*)"),
            nullptr, QFileDialog::DontUseNativeDialog);
        if (!path.isEmpty())
            file->setText(path);
    });
    showFile();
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

// What the file holds, before anything is sent.
void UploadDialog::showFile()
{
    if (file->text().isEmpty()) {
        about->setText(QStringLiteral("Keine Datei gewählt."));
        return;
    }
    const upload::Plan p = readAndPlan(file->text(), raw->isChecked());
    QString text = QString::fromStdString(upload::describe(p.info));
    if (!p.error.empty())
        text = p.info.size > 0 ? text + QStringLiteral(".\n") + QString::fromStdString(p.error)
                               : QString::fromStdString(p.error);
    about->setText(text);
}

void UploadDialog::trySend()
{
    plan_ = readAndPlan(file->text(), raw->isChecked());
    if (plan_.error.empty()) {
        accept();
        return;
    }
    showFile();
    auto *box = new QMessageBox(QMessageBox::Warning, kivo::uploadTitle(),
        QString::fromStdString(plan_.error) + QStringLiteral("\nEs wurde nichts gesendet."), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("uploadRefused"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace kivo
