// The receive views' memory budget: text at full speed through the window's
// views in the tick's pieces, three times as much as the budget holds. The
// cost per MB with lines dropped against the same without a budget, the
// longest piece (the one that drops), and the memory at the end, each run in
// a process of its own.
#include "BenchUtil.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QProcess>

namespace {

struct Result {
    double cpuPerMb, longestMs, rssMb, heldMb;
};

Result measure(bool bounded, double budgetMb)
{
    TForm1 w;
    w.show();
    QCoreApplication::processEvents();
    const auto budget = uint64_t(budgetMb * 1024 * 1024);
    w.receiveBudget().setBudget(bounded ? budget : uint64_t(1) << 40);
    std::vector<uint8_t> piece;
    for (int col = 0; piece.size() < size_t(64) * 1024;) {
        if (col == 60) {
            piece.push_back('\r');
            piece.push_back('\n');
            col = 0;
        } else {
            piece.push_back(uint8_t('A' + piece.size() % 26));
            ++col;
        }
    }
    const double mb = 3 * budgetMb / 2.25; // both views hold about 2.25 bytes a byte
    double longest = 0;
    const double cpu0 = bench::cpuSeconds();
    for (size_t done = 0; done < size_t(mb * 1e6); done += piece.size()) {
        const double t0 = bench::nowMs();
        w.MemoBinIn->receive(w.BinLine, piece.data(), piece.size());
        w.MemoTextIn->receive(w.TextLine, piece.data(), piece.size());
        w.receiveBudget().keep(*w.MemoTextIn, w.TextLine, *w.MemoBinIn, w.BinLine);
        longest = std::max(longest, bench::nowMs() - t0);
        if (done % (piece.size() * 16) == 0)
            QCoreApplication::processEvents();
    }
    const double cpu = bench::cpuSeconds() - cpu0;
    return { cpu / mb, longest, bench::rssMb(),
        double(w.MemoTextIn->memoryHeld() + w.MemoBinIn->memoryHeld()) / (1024 * 1024) };
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const double budgetMb = bench::arg(argc, argv, "budget", 256);
    if (argc > 1 && std::string(argv[1]) == "--child") {
        const Result r = measure(std::string(argv[2]) == "bounded", budgetMb);
        std::printf("%f %f %f %f\n", r.cpuPerMb, r.longestMs, r.rssMb, r.heldMb);
        return 0;
    }
    std::vector<std::vector<std::string>> rows { { "views", "CPU s per MB", "longest piece ms", "RSS MB at the end",
        "held MB at the end" } };
    for (const char *which : { "unbounded", "bounded" }) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), { "--child", which, QString("--budget=%1").arg(budgetMb) });
        p.waitForFinished(-1);
        const QStringList v = QString::fromUtf8(p.readAllStandardOutput()).split(' ');
        rows.push_back({ which, bench::fmt(v.value(0).toDouble(), 4), bench::fmt(v.value(1).toDouble(), 1),
            bench::fmt(v.value(2).toDouble(), 0), bench::fmt(v.value(3).toDouble(), 0) });
    }
    bench::table("budget: " + bench::fmt(budgetMb, 0) + " MiB, three times that fed in 64 KB pieces", rows);
    return 0;
}
