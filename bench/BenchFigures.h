// What every benchmark prints the same way: the load of the shared machine, medians, and the order in
// which the sides of a round take their turns.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The load averages over 1, 5 and 15 minutes, as the kernel gives them.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0;
    double five = 0;
    double fifteen = 0;
    if (!(in >> one >> five >> fifteen))
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

inline void printLoad(const char* when)
{
    std::printf("load average (1, 5, 15 min) %s: %s\n", when, loadAverage().c_str());
    std::fflush(stdout);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The side that takes the k-th turn in a round: the order rotates from round to round, so no side always
// runs first (on a cold cache) or last.
inline int sideAt(int round, int turn, int sides)
{
    return (round + turn) % sides;
}

} // namespace bench
