// The upload against its schedule, through the real window and library to a
// pseudo-terminal whose far end notes when each byte arrived:
//  - 2 000 characters at "Zeichenabstand" 2 ms, and 100 lines at
//    "Zeilenabstand" 20 ms: the time on the line against the sum of the
//    pauses, and the median error of each gap;
//  - a board that answers each line end with ">" after 20 ms: from the
//    prompt's arrival to the next byte sent (median, p99);
//  - each byte on its echo, no pause, to a board that takes a byte every
//    millisecond and works 20 ms after each CR before its prompt: the time
//    on the line against the board's own working time;
//  - the CPU the window's thread and the whole process used meanwhile.
#include "BenchUtil.h"
#include "support/PtyPair.h"
#include "support/SlowBoard.h"
#include "upload/UploadDialog.h"
#include "upload/UploadPlan.h"
#include "upload/UploadSender.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace {

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::lround(q * double(v.size() - 1))))];
}

struct Result {
    std::vector<double> arrivals;
    std::vector<double> prompts;
    double wallMs = 0;
    double threadCpu = 0;
    double processCpu = 0;
};

Result upload(TForm1 &w, PtyPair &pty, const QString &path, int charGap, int lineGap, const QString &prompt,
    const SlowBoard::Options &board, bool echoEach = false)
{
    SlowBoard far(pty.master(), board);
    w.upload()->openDialog(path);
    kivo::UploadDialog *d = w.upload()->dialog();
    d->charGap->setValue(charGap);
    d->lineGap->setValue(lineGap);
    d->prompt->setText(prompt);
    d->echo->setChecked(echoEach);
    d->echoEach->setChecked(echoEach);
    d->raw->setChecked(false);
    QEventLoop loop;
    QObject::connect(w.upload(), &kivo::UploadStarter::uploadFinished, &loop, &QEventLoop::quit);
    Result r;
    const double t0 = bench::nowMs();
    const double c0 = bench::threadCpuSeconds();
    const double p0 = bench::cpuSeconds();
    d->send->click();
    loop.exec();
    r.wallMs = bench::nowMs() - t0;
    r.threadCpu = bench::threadCpuSeconds() - c0;
    r.processCpu = bench::cpuSeconds() - p0;
    for (const double until = bench::nowMs() + 50; bench::nowMs() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    far.stop();
    r.arrivals = far.arrivals();
    r.prompts = far.prompts();
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->objectName() == "uploadResult")
            t->close();
    for (auto *b : w.findChildren<QWidget *>("uploadResult"))
        b->close();
    return r;
}

void paced(const char *what, const Result &r, double pauses, const std::vector<double> &gapWanted)
{
    const double total = r.arrivals.back() - r.arrivals.front();
    std::vector<double> errors;
    for (size_t i = 1; i < r.arrivals.size() && i < gapWanted.size(); ++i)
        if (gapWanted[i] > 0)
            errors.push_back(r.arrivals[i] - r.arrivals[i - 1] - gapWanted[i]);
    std::printf("%-34s %5zu bytes  on the line %8.1f ms  pauses %7.1f ms  over by %5.2f %%  gap error median %+.3f ms "
                "p99 %+.3f ms  CPU window thread %4.1f %%, process %4.1f %%\n",
        what, r.arrivals.size(), total, pauses, (total / pauses - 1) * 100, quantile(errors, 0.5),
        quantile(errors, 0.99), r.threadCpu * 1e5 / r.wallMs, r.processCpu * 1e5 / r.wallMs);
}

// The dialog while a path is typed into it, a key every 30 ms, and its file
// read: the longest the dialog's event loop went without running a 1 ms timer.
void typedPath(const QString &path)
{
    kivo::UploadDialog d(kivo::UploadChoice(), nullptr);
    d.show();
    QCoreApplication::processEvents();
    double last = bench::nowMs(), longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = bench::nowMs();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    const double start = bench::nowMs();
    for (int i = 1; i <= path.size(); ++i) {
        d.file->setText(path.left(i));
        const double until = bench::nowMs() + 30;
        while (bench::nowMs() < until)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    while (!d.about->text().contains(QStringLiteral("Zeilen")) && bench::nowMs() - start < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("path of a %.0f MiB file typed into \"Datei senden\": longest hold of the event loop %.1f ms (%s)\n",
        double(QFileInfo(path).size()) / 1048576.0, longest, qPrintable(d.about->text()));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (bench::arg(argc, argv, "dialog-only", 0) != 0) {
        // Just under the limit: the whole file is read and planned.
        QFile f(dir.filePath("sixteen-megabytes.txt"));
        f.open(QIODevice::WriteOnly);
        const QByteArray line = QByteArray(63, 'a') + "\n";
        for (size_t n = 0; n + size_t(line.size()) <= kivo::upload::kMaxFileBytes; n += size_t(line.size()))
            f.write(line);
        f.close();
        for (int run = 0; run < 3; ++run)
            typedPath(f.fileName());
        return 0;
    }
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    TForm1 w;
    w.show();
    QCoreApplication::processEvents();
    w.Open->click();
    const SlowBoard::Options quiet { 0, 0, "" }; // takes everything, answers with its echo only
    const auto file = [&](const QString &name, const std::string &content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content.data(), qint64(content.size()));
        return f.fileName();
    };

    for (int run = 0; run < 3; ++run) {
        // 40 lines of 49 characters and CR: 2 000 bytes, a pause before each but the first.
        std::string chars;
        for (int l = 0; l < 40; ++l)
            chars += std::string(49, char('a' + l % 26)) + "\n";
        const Result a = upload(w, pty, file("chars.txt", chars), 2, 0, QString(), quiet);
        paced("2000 characters at 2 ms", a, 1999 * 2.0, std::vector<double>(2000, 2.0));

        // 100 lines of 9 characters and CR; 20 ms after each line end.
        std::string lines;
        for (int l = 0; l < 100; ++l)
            lines += "line " + std::to_string(1000 + l) + "\n";
        std::vector<double> wanted(1000, 0);
        for (size_t i = 10; i < wanted.size(); i += 10)
            wanted[i] = 20;
        const Result b = upload(w, pty, file("lines.txt", lines), 0, 20, QString(), quiet);
        paced("100 lines at 20 ms after each", b, 99 * 20.0, wanted);

        // The prompt comes 20 ms after each CR; the next line waits for it.
        const Result c = upload(w, pty, file("prompted.txt", lines), 0, 0, ">", { 0, 20, ">" });
        std::vector<double> delays;
        size_t k = 0;
        for (double p : c.prompts) {
            while (k < c.arrivals.size() && c.arrivals[k] <= p)
                ++k;
            if (k < c.arrivals.size())
                delays.push_back(c.arrivals[k] - p);
        }
        std::printf("%-34s %5zu prompts  prompt to next byte median %.2f ms  p99 %.2f ms  max %.2f ms  "
                    "CPU window thread %4.1f %%\n",
            "100 lines, waiting for \">\"", delays.size(), quantile(delays, 0.5), quantile(delays, 0.99),
            quantile(delays, 1.0), c.threadCpu * 1e5 / c.wallMs);

        // Each byte on its echo: the board's own time is 1 ms a byte and
        // 20 ms after each CR.
        const SlowBoard::Options board { 1, 20, ">", 8 };
        const Result e = upload(w, pty, file("echoed.txt", lines), 0, 0, ">", board, true);
        const double own = double(e.arrivals.size()) * board.takeMs + 100 * board.busyMs;
        const double onLine = e.arrivals.back() - e.arrivals.front();
        std::printf("%-34s %5zu bytes  on the line %8.1f ms  the board's own %7.1f ms  over by %5.1f %% "
                    "(%.2f ms a byte)  CPU window thread %4.1f %%\n",
            "100 lines, each byte on its echo", e.arrivals.size(), onLine, own, (onLine / own - 1) * 100,
            (onLine - own) / double(e.arrivals.size()), e.threadCpu * 1e5 / e.wallMs);
    }
    w.CloseClick();
    return 0;
}
