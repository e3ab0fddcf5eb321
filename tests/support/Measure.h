// What this process, or another, has used: CPU time and resident memory.
// For the benchmarks' figures and the tests' order-of-magnitude bounds.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace usage {

namespace detail {

inline double seconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace detail

// CPU seconds of this process so far, user and system.
inline double cpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return detail::seconds(u);
}

// CPU seconds of the calling thread alone.
inline double threadCpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_THREAD, &u);
    return detail::seconds(u);
}

// Resident set size in MB.
inline double rssMb()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Peak resident set size of this process so far, in MB.
inline double peakRssMb()
{
    std::ifstream f("/proc/self/status");
    std::string key;
    double kb = 0;
    while (f >> key)
        if (key == "VmHWM:") {
            f >> kb;
            break;
        }
    return kb / 1024.0;
}

// CPU seconds another process has used so far.
inline double cpuSecondsOf(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= all.size(); ++i)
        if (i == all.size() || all[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(all[i]);
        }
    if (fields.size() < 13)
        return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace usage
