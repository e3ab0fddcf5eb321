// Digits typed into the byte field, key by key: the time from the key event
// until the window has laid out and painted the field again, while the field
// grows to 20 000 digits in one line.
#include "BenchUtil.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QKeyEvent>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int digits = int(bench::arg(argc, argv, "digits", 20000));
    const int marks = std::max(1, digits / 10000);
    const int window = int(bench::arg(argc, argv, "window", 1000));
    TForm1 w;
    w.show();
    QApplication::setActiveWindow(&w);
    w.MemoBinOut->setFocus();
    QCoreApplication::processEvents();

    std::vector<double> lat;
    lat.reserve(size_t(digits));
    std::vector<std::vector<std::string>> rows { { "digits", "keys measured", "typing s", "median ms",
        "99th percentile ms", "max ms" } };
    double since = bench::nowMs();
    for (int i = 1; i <= digits; ++i) {
        const int d = i % 10;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + d, Qt::NoModifier, QString(QChar('0' + d)));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + d, Qt::NoModifier, QString(QChar('0' + d)));
        const double t = bench::nowMs();
        QApplication::sendEvent(w.MemoBinOut, &press);
        QApplication::sendEvent(w.MemoBinOut, &release);
        // The repaint the key asked for, and whatever else it posted.
        QCoreApplication::processEvents();
        lat.push_back(bench::nowMs() - t);
        if (i % (digits / marks) == 0 || i == digits) {
            const std::vector<double> last(
                lat.end() - std::min<std::ptrdiff_t>(std::ptrdiff_t(lat.size()), window), lat.end());
            rows.push_back(
                { std::to_string(i), std::to_string(last.size()), bench::fmt((bench::nowMs() - since) / 1000.0, 1),
                    bench::fmt(bench::median(last), 3), bench::fmt(bench::percentile(last, 99), 3),
                    bench::fmt(*std::max_element(last.begin(), last.end()), 3) });
            since = bench::nowMs();
        }
    }
    bench::table("byte field: key event to repainted field, the last keys before each mark (typing s: since the "
                 "mark before)",
        rows);
    if (w.MemoBinOut->toPlainText().size() != digits + 1)
        std::fprintf(stderr, "the field holds %lld characters, not %d\n",
            static_cast<long long>(w.MemoBinOut->toPlainText().size()), digits + 1);
    return 0;
}
