// Small helpers the benchmark programs share.
#pragma once

#include "support/Measure.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

using usage::cpuSeconds;
using usage::cpuSecondsOf;
using usage::peakRssMb;
using usage::rssMb;
using usage::threadCpuSeconds;

// Text lines of 60 letters with CR LF, ending in "END!" so a reader knows it has all.
inline QByteArray makeText(size_t bytes)
{
    QByteArray text;
    text.reserve(qsizetype(bytes));
    int col = 0;
    while (size_t(text.size()) + 4 < bytes) {
        if (col == 60) {
            text.append("\r\n");
            col = 0;
        } else {
            text.append(char('A' + (text.size() % 26)));
            ++col;
        }
    }
    text.append("END!");
    return text;
}

inline double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes data into fd from a process of its own, so that the writing costs
// the measured process nothing: at bytesPerSecond, or with 0 as fast as fd
// takes it. Wait with waitpid.
inline pid_t startFeeder(int fd, const char *data, size_t size, double bytesPerSecond = 0)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const double t0 = nowMs();
    size_t done = 0;
    while (done < size) {
        size_t may = size - done;
        if (bytesPerSecond > 0) {
            const double due = bytesPerSecond * (nowMs() - t0) / 1000 - double(done);
            if (due < 1) {
                ::usleep(1000);
                continue;
            }
            may = std::min(may, size_t(due));
        }
        const ssize_t n = ::write(fd, data + done, std::min<size_t>(may, 65536));
        if (n > 0) {
            done += size_t(n);
        } else {
            pollfd p { fd, POLLOUT, 0 };
            ::poll(&p, 1, 100);
        }
    }
    ::_exit(0);
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

// Prints a table: a title, a header row and rows, columns padded.
inline void table(const std::string &title, const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> w;
    for (const auto &r : rows)
        for (size_t i = 0; i < r.size(); ++i) {
            if (w.size() <= i)
                w.push_back(0);
            w[i] = std::max(w[i], r[i].size());
        }
    std::printf("\n%s\n", title.c_str());
    for (size_t k = 0; k < rows.size(); ++k) {
        std::string line = "|";
        for (size_t i = 0; i < rows[k].size(); ++i)
            line += " " + rows[k][i] + std::string(w[i] - rows[k][i].size(), ' ') + " |";
        std::printf("%s\n", line.c_str());
        if (k == 0) {
            std::string sep = "|";
            for (const size_t width : w)
                sep += std::string(width + 2, '-') + "|";
            std::printf("%s\n", sep.c_str());
        }
    }
    std::fflush(stdout);
}

inline std::string fmt(double v, int decimals = 2)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// Value of "--name=value" among the arguments, or fallback.
inline double arg(int argc, char **argv, const std::string &name, double fallback)
{
    const std::string key = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(key, 0) == 0)
            return std::stod(std::string(argv[i]).substr(key.size()));
    return fallback;
}

} // namespace bench
