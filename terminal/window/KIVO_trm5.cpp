#include "window/KIVO_trm5.h"

#include "KIVOCOMdec.h"
#include "keys/KeyCodes.h"
#include "keys/KeyCodesSent.h"
#include "link/PortLink.h"
#include "platform/Platform.h"
#include "sessionlog/SessionLogUi.h"
#include "text/Codepage.h"
#include "text/Lenient.h"
#include "text/TipText.h"
#include "upload/UploadSender.h"
#include "window/LongLines.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFont>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QToolTip>
#include <QTranslator>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kOuterWidth = 778;
constexpr int kOuterHeight = 493;
constexpr int kTickMs = 200;

// Sizes are laid out for 96 dpi: fonts in pixels, so controls and text agree.
void fontsToPixels(QWidget *w)
{
    QFont f = w->font();
    if (f.pointSizeF() > 0) {
        f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
        w->setFont(f);
    }
}

} // namespace

QString applicationTitle(const QString &programPath)
{
    const QString name = QFileInfo(programPath).fileName().section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

void useGermanQtTexts()
{
    static QTranslator *german = nullptr;
    if (german)
        return;
    german = new QTranslator(QCoreApplication::instance());
    const QLocale de(QLocale::German, QLocale::Germany);
    // Sizes and dates in Qt's own dialogs (the file dialog of "Speichern unter…") too.
    QLocale::setDefault(de);
    if (german->load(
            de, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(german);
}

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent), Timer1(new QTimer(this)), link_(new kivo::PortLink(kTickMs, this)), binOut_(nullptr),
      textOut_(nullptr)
{
    // Where the design font is missing, the closest sans serif stands in.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
            QStringLiteral("DejaVu Sans") });
    setupUi(this);
    fontsToPixels(this);
    for (QWidget *w : Page->findChildren<QWidget *>())
        if (w->testAttribute(Qt::WA_SetFont))
            fontsToPixels(w);
    for (QLabel *l : Page->findChildren<QLabel *>())
        l->adjustSize();
    for (Selector *s : Page->findChildren<Selector *>())
        s->setFormText(s->formText());

    binOut_ = kivo::MemoLines(MemoBinOut);
    textOut_ = kivo::MemoLines(MemoTextOut);
    kivo::wrapLongLinesAnywhere(MemoBinOut);
    kivo::wrapLongLinesAnywhere(MemoTextOut);
    MemoTextOut->installEventFilter(this);
    MemoBinOut->installEventFilter(this);
    // Qt wraps only rich-text tooltips, and then at any "-" or "/": these
    // wrap by the window's own rule. The properties stay plain text.
    tipped_ = { Success, CTSin, DSRin, RIin, DCDin, ComSel->view()->viewport() };
    for (QObject *o : tipped_)
        o->installEventFilter(this);
    // The link's listeners, in the order each piece goes to them: the log,
    // which keeps everything whatever the views manage, a waiting upload,
    // then the views.
    log_ = new LogControl(*link_, this);
    upload_ = new kivo::UploadStarter(MemoTextOut, *link_, this);
    views_ = std::make_unique<kivo::ReceiveViews>(*link_, *MemoTextIn, TextLine, *MemoBinIn, BinLine);
    MemoTextIn->setMenuExtension([this](QMenu *menu) { log_->addMenuItem(menu); });
    connect(log_, &LogControl::changed, this, &TForm1::showSuccessTip);

    // Each COM item says which device it is; a newly plugged adapter shows up
    // the next time the list opens.
    connect(ComSel, &Selector::aboutToShowPopup, this, &TForm1::describePorts);

    Timer1->setInterval(kTickMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Open, &QPushButton::clicked, this, &TForm1::OpenClick);
    connect(Close, &QPushButton::clicked, this, &TForm1::CloseClick);
    connect(Clear, &QPushButton::clicked, this, &TForm1::ClearClick);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(DTRsel, &QCheckBox::toggled, this, &TForm1::DTRselClick);
    connect(RTSsel, &QCheckBox::toggled, this, &TForm1::RTSselClick);
    connect(TXDsel, &QCheckBox::toggled, this, &TForm1::TXDselClick);

    resize(kOuterWidth, kOuterHeight);
    ComSel->setFocus();
    FormCreate();
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    // The outer size is fixed; the client area is what the frame leaves.
    // On a screen too small for it (a small one, or a large scale factor) the
    // window takes the available area and its scroll bars show the rest: the
    // top-left, where Open is, stays on the screen.
    const QSize frame = frameGeometry().size() - geometry().size();
    QSize outer(kOuterWidth, kOuterHeight);
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        outer = outer.boundedTo(area.size());
        resize(outer - frame);
        move(area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2));
    } else {
        resize(outer - frame);
    }
    ComSel->setFocus();
}

void TForm1::describePorts()
{
    for (int i = 0; i < ComSel->count(); ++i)
        ComSel->setItemData(i, QString::fromUtf8(COMDEVICE(kivo::lenientToInt(ComSel->itemText(i)))), Qt::ToolTipRole);
}

void TForm1::FormCreate()
{
    ComSel->selectItem(1);
    BaudSel->selectItem(2);
    ParitySel->selectItem(0);
    PufferSel->selectItem(1);
    BinValue = 0;
}

bool TForm1::enableTimer1()
{
    Timer1->start();
    return Timer1->isActive();
}

void TForm1::OpenClick()
{
    ComNr = kivo::lenientToInt(ComSel->currentText());
    const QString baud = BaudSel->currentText();
    const QString parity = ParitySel->currentText();
    const QString bits = BitsSel->currentText();
    if (StopSel->selectedIndex() < 0)
        StopSel->selectItem(0);
    const QString stop = StopSel->currentText();
    puffer_ = std::clamp(kivo::lenientToInt(PufferSel->currentText()), 1, 10);
    receiveBudget().restart();

    const QString com = QStringLiteral("COM") + QString::number(ComNr);
    const QByteArray mode = kivo::encodeCp1252(com + u':' + baud + u',' + parity + u',' + bits + u',' + stop);
    const int32_t opened = OPENCOM(mode.constData());
    portState_ = COMSTATE();
    if (opened <= 0) {
        const QString why = QString::fromUtf8(COMREASON());
        showStatus(PortStatus::Failed, why);
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
    } else if (portState_ == KIVOCOM_CONNECTING) {
        // The tick says how the connect ends.
        showStatus(PortStatus::Connecting, QString::fromUtf8(COMREASON()));
    } else {
        showStatus(PortStatus::Open, QString::fromUtf8(COMREASON()));
    }
    if (DTRsel->isChecked())
        DTR(1);
    if (RTSsel->isChecked())
        RTS(1);
    if (TXDsel->isChecked())
        TXD(1);
    TIMEOUTS(2);
    if (!timerOn_) {
        // Counts as on even when it failed: only Close and Open try again.
        timerOn_ = true;
        if (!enableTimer1())
            QMessageBox::critical(
                this, QCoreApplication::applicationName(), QStringLiteral("Nicht genügend Timer verfügbar."));
    }
}

void TForm1::CloseClick()
{
    CLOSECOM();
    log_->stop();
    showStatus(PortStatus::Closed, QString());
    portState_ = KIVOCOM_CLOSED;
    Timer1->stop();
    link_->stop();
    timerOn_ = false;
}

void TForm1::Timer1Timer()
{
    // An upload takes what came as often as it looks at the line; a second
    // take here would only paint the views once more.
    if (!upload_->busy())
        link_->take();
    CTSin->setChecked(CTS() == 1);
    DSRin->setChecked(DSR() == 1);
    RIin->setChecked(RI() == 1);
    DCDin->setChecked(DCD() == 1);
    showPortState();
    showLineDiagnostics();
    log_->tick(portState_);
}

// A device that went away says so, and says it again when it is back; a
// connect to a server says how it ended.
void TForm1::showPortState()
{
    const int32_t state = COMSTATE();
    if (state == portState_)
        return;
    const QString why = QString::fromUtf8(COMREASON());
    if (state == KIVOCOM_LOST) {
        showStatus(PortStatus::Failed, why);
    } else if (state == KIVOCOM_OPEN) {
        showStatus(PortStatus::Open, why);
    } else if (state == KIVOCOM_CLOSED && portState_ == KIVOCOM_CONNECTING) {
        showStatus(PortStatus::Failed, why);
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
    }
    portState_ = state;
}

// The status label's words, written here only; before the first Open it says
// what the layout gives it.
QString TForm1::statusText(PortStatus status) const
{
    switch (status) {
    case PortStatus::Connecting:
        return QStringLiteral("COM%1 verbinde…").arg(ComNr);
    case PortStatus::Open:
        return QStringLiteral("COM%1 geöffnet").arg(ComNr);
    case PortStatus::Failed:
        return QStringLiteral("COM Error");
    case PortStatus::Closed:
        return QStringLiteral("geschlossen");
    }
    return {};
}

// Labels size themselves to their text, each time it changes.
void TForm1::showStatus(PortStatus status, const QString &why)
{
    Success->setText(statusText(status));
    successTip_ = why;
    showSuccessTip();
    Success->adjustSize();
}

// The status tooltip, and while a log runs (or after it failed) the log's line.
void TForm1::showSuccessTip()
{
    const QString logLine = log_->tipLine();
    const QString tip = logLine.isEmpty() ? successTip_
        : successTip_.isEmpty()           ? logLine
                                          : successTip_ + QLatin1Char('\n') + logLine;
    if (Success->toolTip() != tip)
        Success->setToolTip(tip);
}

// What the driver counted since Open, in the tooltips; the checks stay as set.
void TForm1::showLineDiagnostics()
{
    uint32_t counts[kivo::LineCounts::kSize] = {};
    lineDiagnostics_.update(kivo::LineCounts::fromLibrary(COMCOUNTERS(counts, kivo::LineCounts::kSize), counts));
    const auto tip = [](QWidget *w, const QString &text) {
        if (w->toolTip() != text)
            w->setToolTip(text);
    };
    tip(CTSin, lineDiagnostics_.lineTip(kivo::InputLine::Cts, CTSin->isChecked()));
    tip(DSRin, lineDiagnostics_.lineTip(kivo::InputLine::Dsr, DSRin->isChecked()));
    tip(RIin, lineDiagnostics_.lineTip(kivo::InputLine::Ri, RIin->isChecked()));
    tip(DCDin, lineDiagnostics_.lineTip(kivo::InputLine::Dcd, DCDin->isChecked()));
    // Also while the device is gone: the reason counts what could not be sent.
    if (portState_ != KIVOCOM_CLOSED) {
        successTip_ = lineDiagnostics_.successTip(QString::fromUtf8(COMREASON()));
        if (const QString held = receiveBudget().tip(); !held.isEmpty())
            successTip_ += QLatin1Char('\n') + held;
        showSuccessTip();
    }
}

void TForm1::ClearClick()
{
    MemoBinIn->setPlainText(QString());
    binOut_.setAll(QString());
    MemoTextIn->setPlainText(QString());
    textOut_.setAll(QString());
    BinLine = 0;
    TextLine = 0;
    kivo::returnFreeMemory();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && tipped_.contains(watched)) {
        showTip(static_cast<QWidget *>(watched), static_cast<QHelpEvent *>(event));
        return true;
    }
    if (watched == MemoTextOut || watched == MemoBinOut)
        return relayKeys(watched, event);
    return false;
}

bool TForm1::relayKeys(QObject *view, QEvent *event)
{
    if (relaying_)
        return false; // a line break handed on below, already counted
    QVector<int> codes;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Alt+letter types nothing; the view would show the letter.
        if (kivo::isMenuKey(*key) && key->key() < Qt::Key_Escape)
            return true;
        codes = kivo::typedCodes(*key);
    } else if (event->type() == QEvent::InputMethod)
        for (QChar c : static_cast<QInputMethodEvent *>(event)->commitString())
            codes.append(kivo::toCp1252(c));
    for (int c : codes) {
        if (upload_->busy())
            break; // keys would land between the file's bytes
        if (view == MemoTextOut)
            Memo3OnkeyPress(c);
        else
            Memo1OnkeyPress(c);
    }
    // Shift+Enter would put a line separator inside the line (U+2028), and
    // Ctrl+Enter nothing: both type a line break, so the view gets a plain Enter.
    auto *key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent *>(event) : nullptr;
    if (key && !codes.isEmpty() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        const Qt::KeyboardModifiers keypad = key->modifiers() & Qt::KeypadModifier;
        if (key->modifiers() != keypad) {
            QKeyEvent plain(QEvent::KeyPress, key->key(), keypad, QStringLiteral("\r"), key->isAutoRepeat());
            relaying_ = true;
            QCoreApplication::sendEvent(view, &plain);
            relaying_ = false;
            return true;
        }
    }
    return false; // the view still does its own part
}

void TForm1::showTip(QWidget *w, const QHelpEvent *help)
{
    QString tip = w->toolTip();
    QRect over;
    if (w == ComSel->view()->viewport()) {
        const QModelIndex at = ComSel->view()->indexAt(help->pos());
        tip = at.data(Qt::ToolTipRole).toString();
        over = ComSel->view()->visualRect(at);
    }
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), kivo::tipMarkup(tip), w, over);
}

void TForm1::Memo3OnkeyPress(int c)
{
    link_->send(kivo::sentAsTyped(c));
}

void TForm1::Memo1OnkeyPress(int c)
{
    if (c >= '0' && c <= '9') {
        // Saturates: past 255 it stays past 255.
        if (BinValue <= 255)
            BinValue = BinValue * 10 + (c - '0');
    } else if (c == 13) {
        link_->send(std::min(BinValue, 255));
        BinValue = 0;
    }
}

void TForm1::DTRselClick()
{
    DTR(DTRsel->isChecked() ? 1 : 0);
}

void TForm1::RTSselClick()
{
    RTS(RTSsel->isChecked() ? 1 : 0);
}

void TForm1::TXDselClick()
{
    TXD(TXDsel->isChecked() ? 1 : 0);
}

void TForm1::Button3Click()
{
    DTR(1);
    DELAY(250);
    DTR(0);
    binOut_.replaceLine(TextLine, QStringLiteral("255"));
    link_->send(255);
    DELAY(20);
    link_->send(13);
    DELAY(200);
    link_->send(82);
}

void TForm1::Button4Click()
{
    for (int i = 0; i < 8; ++i) {
        link_->send(42);
        DELAY(40);
    }
}
